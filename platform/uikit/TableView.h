#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/Label.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/detail/ReusePool.h"

namespace uikit {

struct NSIndexPath {
  long section = 0;
  long row = 0;
  friend bool operator==(const NSIndexPath&, const NSIndexPath&) = default;
  friend auto operator<=>(const NSIndexPath&, const NSIndexPath&) = default;
};

/// A row of a table: a content view with a text label, reused by identifier.
class UITableViewCell : public UIView {
 public:
  explicit UITableViewCell(std::string reuseIdentifier = {});
  std::string className() const override { return "UITableViewCell"; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string identifier) { reuseIdentifier_ = std::move(identifier); }
  const std::shared_ptr<UIView>& contentView();
  const std::shared_ptr<UILabel>& textLabel();
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated);
  /// Shows or hides the grey of a selected row (the table shows it while the keyboard works it).
  void setSelectionShown(bool shown);
  /// Called when the table takes the cell out of its reuse pool for another row.
  virtual void prepareForReuse() {}
  void layoutSubviews() override;

 private:
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> content_;
  std::shared_ptr<UILabel> textLabel_;
  bool selected_ = false;
  bool selectionShown_ = false;
  std::optional<UIColor> unselectedBackground_;
};

/// The header of a section showing a title.
class UITableViewHeaderFooterView : public UIView {
 public:
  UITableViewHeaderFooterView();
  /// A footer's look: small regular grey text on no background.
  static std::shared_ptr<UITableViewHeaderFooterView> footer();
  std::string className() const override { return "UITableViewHeaderFooterView"; }
  const std::shared_ptr<UILabel>& textLabel() const { return textLabel_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<UILabel> textLabel_;
};

class UITableView;
class UIButton;

enum class UITableViewCellEditingStyle : int { None = 0, Delete = 1, Insert = 2 };

class UITableViewDataSource {
 public:
  virtual ~UITableViewDataSource() = default;
  virtual long numberOfSectionsInTableView(UITableView& /*table*/) { return 1; }
  virtual long numberOfRowsInSection(UITableView& table, long section) = 0;
  virtual std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table, const NSIndexPath& path) = 0;
  virtual std::optional<std::string> titleForHeaderInSection(UITableView& /*table*/, long /*section*/) {
    return std::nullopt;
  }
  virtual std::optional<std::string> titleForFooterInSection(UITableView& /*table*/, long /*section*/) {
    return std::nullopt;
  }
  /// Whether the row can be deleted by a swipe or the Delete key; none can by default.
  virtual bool canEditRowAtIndexPath(UITableView& /*table*/, const NSIndexPath& /*path*/) { return false; }
  /// The user deleted (or inserted) the row; the data source changes its data and reloads.
  virtual void commitEditingStyle(UITableView& /*table*/, UITableViewCellEditingStyle /*style*/,
                                  const NSIndexPath& /*path*/) {}
};

class UITableViewDelegate : public UIScrollViewDelegate {
 public:
  /// UITableViewAutomaticDimension (-1): the table's rowHeight.
  virtual double heightForRowAtIndexPath(UITableView& /*table*/, const NSIndexPath& /*path*/) { return -1; }
  virtual void didSelectRowAtIndexPath(UITableView& /*table*/, const NSIndexPath& /*path*/) {}
  /// A view for the section's header in place of its title (null: the title, if any).
  virtual std::shared_ptr<UIView> viewForHeaderInSection(UITableView& /*table*/, long /*section*/) { return nullptr; }
  /// UITableViewAutomaticDimension (-1): 28 points for a header, none without one.
  virtual double heightForHeaderInSection(UITableView& /*table*/, long /*section*/) { return -1; }
};
inline constexpr double UITableViewAutomaticDimension = -1;

/// Rows in sections, shown by cells made for the visible rows only; cells that scroll out go to
/// a pool by reuse identifier and come back, after prepareForReuse, for other rows.
///
/// Rows the data source lets edit are deleted as on the desktop: a drag to the left on the row
/// reveals its Delete button (a drag across most of the row deletes at once), and so does the
/// Delete or Backspace key on the selected row; a click on the button, or Space or Return,
/// deletes. Either way the data source's commitEditingStyle does the deleting.
class UITableView : public UIScrollView {
 public:
  std::string className() const override { return "UITableView"; }
  std::weak_ptr<UITableViewDataSource> dataSource;
  std::weak_ptr<UITableViewDelegate> tableDelegate;
  double rowHeight = 44;
  double estimatedRowHeight = 44;

  using CellFactory = std::function<std::shared_ptr<UITableViewCell>()>;
  /// Cells for `identifier` are made by `factory` (a class or a storyboard prototype).
  void registerCell(const std::string& identifier, CellFactory factory);
  bool hasCellFor(const std::string& identifier) const { return reuse_.hasFactory(identifier); }
  /// A cell from the pool (after prepareForReuse) or a new one; null (logged) for an identifier
  /// nobody registered.
  std::shared_ptr<UITableViewCell> dequeueReusableCell(const std::string& identifier, const NSIndexPath& path);

  void reloadData();
  /// Row animations are not drawn; the sections reload at once.
  void reloadSections(const std::vector<long>& sections, int rowAnimation = 0);
  void reloadRows(const std::vector<NSIndexPath>& paths, int rowAnimation = 0);
  long numberOfSections() const { return static_cast<long>(rows_.size()); }
  long numberOfRowsInSection(long section) const;
  /// The cell showing `path`, or null when that row is not visible.
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const NSIndexPath& path) const;
  std::vector<NSIndexPath> indexPathsForVisibleRows() const;
  CGRect rectForRowAtIndexPath(const NSIndexPath& path) const;
  std::optional<NSIndexPath> indexPathForSelectedRow() const { return selected_; }
  void selectRowAtIndexPath(const NSIndexPath& path, bool animated);
  void deselectRowAtIndexPath(const NSIndexPath& path, bool animated);
  std::optional<std::string> headerTitle(long section) const;
  /// The view heading `section` (its title or the delegate's view), or null when it has none.
  std::shared_ptr<UIView> headerViewForSection(long section) const;
  CGRect rectForHeaderInSection(long section) const;
  std::optional<std::string> footerTitle(long section) const;
  /// The view showing `section`'s footer title below its rows, or null when it has none.
  std::shared_ptr<UIView> footerViewForSection(long section) const;
  CGRect rectForFooterInSection(long section) const;
  /// Headers above their rows and titled footers below them, in points.
  static constexpr double kDefaultHeaderHeight = 28;
  static constexpr double kDefaultFooterHeight = 28;

  bool handleUnclaimedTap(UIView& origin) override;
  void layoutSubviews() override;

  /// Asks the data source to delete `path` when it lets the row be edited; false otherwise.
  bool deleteRow(const NSIndexPath& path);
  /// The row whose Delete button a swipe revealed, if any.
  std::optional<NSIndexPath> swipedRow() const { return swiped_; }
  /// The Delete button of the swiped row (null when no row is swiped).
  std::shared_ptr<UIButton> swipeDeleteButton() const { return swiped_ ? deleteButton_ : nullptr; }
  /// Puts the swiped row back.
  void closeSwipe();
  /// Reveals the Delete button of `path` as a swipe leaves it, scrolling the row into view;
  /// false when the data source does not let the row be edited.
  bool revealDeleteButton(const NSIndexPath& path);
  /// Selects the row `step` rows after (negative: before) the selected one, across sections,
  /// and scrolls it into view. With none selected, the selection starts at the first row wholly
  /// in view (a step of one row either way selects that row; a longer one goes from it). False
  /// when there is no row.
  bool moveSelection(long step);
  /// Whether the selected row shows grey: while the keyboard's focus is on the table, so that
  /// the row the arrows reach can be seen.
  void setShowsSelection(bool shows);

 protected:
  /// Rows that scrolled into view get their cells (reused from the pool), rows that left give
  /// theirs back.
  void contentOffsetDidChange() override;
  bool panTakenByContent(int state, CGPoint start, CGPoint translation) override;

 private:
  /// The row at `point` (content coordinates), if a row lies there.
  std::optional<NSIndexPath> rowAtPoint(CGPoint point) const;
  /// Whether `path` is a row the data source lets edit.
  bool isEditableRow(const NSIndexPath& path);
  /// Shows the row's content pushed `shift` points to the left over its Delete button.
  void showSwipe(const NSIndexPath& path, CGFloat shift);
  void layoutVisibleRows();
  double heightFor(const NSIndexPath& path);
  /// Gives each footer the height its text takes wrapped at the table's width (the default
  /// height at least), and the content the height of all sections.
  void measureFooters();
  /// The width the footers were measured at; they are measured again when it changes.
  double footersMeasuredAt_ = -1;
  detail::ReusePool<UITableViewCell> reuse_;
  detail::OnScreenCells<UITableViewCell, NSIndexPath> visible_;
  std::vector<std::vector<double>> rows_;  // heights by section and row
  std::vector<std::optional<std::string>> headers_;
  std::vector<std::shared_ptr<UIView>> headerViews_;  // by section; null for none
  std::vector<double> headerHeights_;
  std::vector<std::optional<std::string>> footers_;
  std::vector<std::shared_ptr<UIView>> footerViews_;  // by section; null for none
  std::vector<double> footerHeights_;
  std::optional<NSIndexPath> selected_;
  std::optional<NSIndexPath> swiped_;
  bool showsSelection_ = false;
  std::shared_ptr<UIButton> deleteButton_;
  bool reloading_ = false;
  // Set by the first reload: until then the first layout asks the data source.
  bool loaded_ = false;
};

}  // namespace uikit
