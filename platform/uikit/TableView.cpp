/*
 * Lays out a table's sections top to bottom (header, rows, footer), makes cells only for the rows
 * in view and recycles the rest through a reuse pool, and keeps one selected row and at most one
 * swiped row. reloadData asks the data source and delegate for counts, titles, views and heights
 * and stores them; measureFooters sizes the footers to the width and sets contentSize;
 * layoutVisibleRows then places headers, footers and cells for the current bounds. Every geometry
 * query walks the per-section arrays rows_, headerHeights_ and footerHeights_, which reloadData
 * fills together, one entry per section. Scrolling closes an open swipe and lays the rows out
 * again.
 */
#include "platform/uikit/TableView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/uikit/Button.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/Log.h"
#include "platform/uikit/TextMeasurer.h"

RUNTIME_CLASS(uikit::UITableView, uikit::UIScrollView, "UITableView");
RUNTIME_CLASS(uikit::UITableViewCell, uikit::UIView, "UITableViewCell");

namespace uikit {

namespace {
/// The width of a swiped row's Delete button, and how far a drag must go for the row to stay
/// open on it when let go.
constexpr CGFloat kDeleteButtonWidth = 80;
/// A drag across more than this share of the row deletes it when let go, without the button.
constexpr double kFullSwipeShare = 0.6;
}  // namespace

UITableViewCell::UITableViewCell(std::string reuseIdentifier) : reuseIdentifier_(std::move(reuseIdentifier)) {}

// Made on first use at the cell's size, at index 0, so any subview added later, such as the
// table's Delete button, draws above the content.
const std::shared_ptr<UIView>& UITableViewCell::contentView() {
  if (!content_) {
    content_ = UIView::create(bounds());
    content_->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
    insertSubview(content_, 0);
  }
  return content_;
}

// Made on first use inside the content view, which it creates if needed, so the label moves with
// the content when the row is swiped.
const std::shared_ptr<UILabel>& UITableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = std::make_shared<UILabel>();
    contentView()->addSubview(textLabel_);
  }
  return textLabel_;
}

// Only records the state; the grey look is set apart by setSelectionShown, so a row can be
// selected without showing it.
void UITableViewCell::setSelected(bool selected, bool /*animated*/) { selected_ = selected; }

void UITableViewCell::setSelectionShown(bool shown) {
  // Without this return, showing twice would store the grey as the unselected background and the
  // row's own colour would be lost.
  if (shown == selectionShown_) return;
  selectionShown_ = shown;
  // Grey behind the content, as the platform's default selection shows.
  if (shown) {
    unselectedBackground_ = backgroundColor();
    setBackgroundColor(UIColor::white(0.85));
  } else {
    setBackgroundColor(unselectedBackground_);
  }
}

void UITableViewCell::layoutSubviews() {
  UIView::layoutSubviews();
  // A swiped row's content stays pushed aside until the table puts it back.
  if (content_) content_->setFrame({content_->frame().origin.x, 0, bounds().size.width, bounds().size.height});
  if (textLabel_) {
    CGRect b = bounds();
    // The label is inset 16 points on each side; in a cell narrower than 32 points its width stays
    // at 0 rather than going negative.
    textLabel_->setFrame({16, 0, std::max<CGFloat>(0, b.size.width - 32), b.size.height});
  }
}

UITableViewHeaderFooterView::UITableViewHeaderFooterView() : textLabel_(std::make_shared<UILabel>()) {
  setBackgroundColor(UIColor::white(0.95));
  textLabel_->setFont(UIFont::boldSystemFont(15));
  textLabel_->textColor = UIColor::darkGrayColor();
  textLabel_->setUserInteractionEnabled(false);
  addSubview(textLabel_);
}

// Starts from a header's look, then drops the background and uses a smaller, lighter font.
std::shared_ptr<UITableViewHeaderFooterView> UITableViewHeaderFooterView::footer() {
  auto view = std::make_shared<UITableViewHeaderFooterView>();
  view->setBackgroundColor(std::nullopt);
  view->textLabel_->setFont(UIFont::systemFont(13));
  view->textLabel_->textColor = UIColor::grayColor();
  // A footer says a sentence: it wraps in a narrow table rather than lose its end.
  view->textLabel_->setNumberOfLines(0);
  return view;
}

void UITableViewHeaderFooterView::layoutSubviews() {
  UIView::layoutSubviews();
  CGRect b = bounds();
  textLabel_->setFrame({16, 0, std::max<CGFloat>(0, b.size.width - 32), b.size.height});
}

void UITableView::registerCell(const std::string& identifier, CellFactory factory) {
  reuse_.registerFactory(identifier, std::move(factory));
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCell(const std::string& identifier,
                                                                  const NSIndexPath& /*path*/) {
  // A null cell is possible; it is logged only when no factory was registered for the identifier,
  // since that cannot be mended by waiting for cells to come back.
  auto cell = reuse_.dequeue(identifier);
  if (!cell && !reuse_.hasFactory(identifier)) {
    UIKitLog::write("unable to dequeue a cell with identifier " + identifier +
                    " - must register a nib or a class for the identifier");
  }
  return cell;
}

long UITableView::numberOfRowsInSection(long section) const {
  // A section outside the table counts as having no rows rather than failing.
  return section >= 0 && section < numberOfSections() ? static_cast<long>(rows_[section].size()) : 0;
}

// A negative height means "not given": the delegate's value wins, then rowHeight, then
// estimatedRowHeight. With the delegate at -1, rowHeight -1 and estimatedRowHeight 44, the row is
// 44 high.
double UITableView::heightFor(const NSIndexPath& path) {
  double h = -1;
  if (auto d = tableDelegate.lock()) h = d->heightForRowAtIndexPath(*this, path);
  if (h < 0) h = rowHeight >= 0 ? rowHeight : estimatedRowHeight;
  return h;
}

void UITableView::reloadData() {
  // Runs first, while visible_ still maps the swiped row to its cell, so that cell's content is
  // put back before the cell goes to the pool.
  closeSwipe();
  auto source = dataSource.lock();
  // loaded_ is set only when a data source is there, so layoutSubviews keeps trying to load until
  // one is.
  if (source) loaded_ = true;
  visible_.recycleAll(reuse_);
  rows_.clear();
  headers_.clear();
  for (auto& header : headerViews_)
    if (header) header->removeFromSuperview();
  for (auto& footer : footerViews_)
    if (footer) footer->removeFromSuperview();
  headerViews_.clear();
  headerHeights_.clear();
  footers_.clear();
  footerViews_.clear();
  footerHeights_.clear();
  // With no data source everything stays cleared and the table is empty.
  if (!source) return;
  auto delegate = tableDelegate.lock();
  long sections = std::max(0L, source->numberOfSectionsInTableView(*this));
  for (long s = 0; s < sections; ++s) {
    long count = std::max(0L, source->numberOfRowsInSection(*this, s));
    rows_.emplace_back();
    // Row heights are asked for once here and kept; layout and rect queries use these stored
    // values until the next reload.
    for (long r = 0; r < count; ++r) rows_.back().push_back(heightFor({s, r}));
    headers_.push_back(source->titleForHeaderInSection(*this, s));
    std::shared_ptr<UIView> header = delegate ? delegate->viewForHeaderInSection(*this, s) : nullptr;
    // A section title with no delegate view still gets a header, drawn with the title.
    if (!header && headers_.back()) {
      auto titled = std::make_shared<UITableViewHeaderFooterView>();
      titled->textLabel()->setText(*headers_.back());
      header = titled;
    }
    double height = delegate ? delegate->heightForHeaderInSection(*this, s) : -1;
    // The negated test also catches NaN; a missing height is the default header height when there
    // is a view, and 0 when there is none.
    if (!(height >= 0)) height = header ? kDefaultHeaderHeight : 0;
    // A header of zero height is not kept as a view, so it is never added to the table.
    headerViews_.push_back(height > 0 ? header : nullptr);
    headerHeights_.push_back(height);
    footers_.push_back(source->titleForFooterInSection(*this, s));
    std::shared_ptr<UITableViewHeaderFooterView> footer;
    if (footers_.back()) {
      footer = UITableViewHeaderFooterView::footer();
      footer->textLabel()->setText(*footers_.back());
    }
    footerViews_.push_back(footer);
    // A first height only; measureFooters below fits it to the text.
    footerHeights_.push_back(footer ? kDefaultFooterHeight : 0);
  }
  measureFooters();
  layoutVisibleRows();
}

// Each footer's height is the larger of the default and its measured text plus padding: text
// measuring 33.2 points high needs ceil(33.2) + 10 = 44. The width is recorded so layoutSubviews
// measures again only when the width changes.
void UITableView::measureFooters() {
  // Room above and below a footer's lines, as the default height leaves around one line.
  constexpr double kFooterPadding = 10;
  const double width = bounds().size.width;
  footersMeasuredAt_ = width;
  for (std::size_t s = 0; s < footerViews_.size() && s < footerHeights_.size(); ++s) {
    auto* footer = dynamic_cast<UITableViewHeaderFooterView*>(footerViews_[s].get());
    if (!footer) continue;
    const auto& label = *footer->textLabel();
    double height = kDefaultFooterHeight;
    // The label keeps 16 points on each side.
    if (width > 32 && !label.text().empty()) {
      const CGSize needed = TextMeasurer::current()->measure(label.text(), label.font(), width - 32, 0);
      if (std::isfinite(needed.height)) height = std::max(height, std::ceil(needed.height) + kFooterPadding);
    }
    footerHeights_[s] = height;
  }
  double total = 0;
  for (std::size_t s = 0; s < rows_.size(); ++s) {
    // headerHeights_ and footerHeights_ have one entry per section of rows_, since reloadData
    // pushes all three together.
    total += headerHeights_[s] + footerHeights_[s];
    for (double h : rows_[s]) total += h;
  }
  contentSize = {width, total};
}

// The sections and animation are ignored: the whole table is reloaded.
void UITableView::reloadSections(const std::vector<long>& /*sections*/, int /*rowAnimation*/) { reloadData(); }

void UITableView::reloadRows(const std::vector<NSIndexPath>& paths, int /*rowAnimation*/) {
  // The named rows' cells go to the pool, so the layout asks the data source for fresh cells;
  // their stored heights are not asked for again.
  visible_.recycle(paths, reuse_);
  layoutVisibleRows();
}

// Adds up heights from the top: with a 28-point header and 44-point rows, row (0, 1) starts at 28
// + 44 = 72. A path that is not in the table gives an empty rect.
CGRect UITableView::rectForRowAtIndexPath(const NSIndexPath& path) const {
  double y = 0;
  for (long s = 0; s < numberOfSections(); ++s) {
    y += headerHeights_[s];
    for (long r = 0; r < numberOfRowsInSection(s); ++r) {
      if (s == path.section && r == path.row) return {0, y, bounds().size.width, rows_[s][r]};
      y += rows_[s][r];
    }
    y += footerHeights_[s];
  }
  return {};
}

CGRect UITableView::rectForHeaderInSection(long section) const {
  double y = 0;
  for (long s = 0; s < numberOfSections(); ++s) {
    if (s == section) return {0, y, bounds().size.width, headerHeights_[s]};
    y += headerHeights_[s];
    for (double h : rows_[s]) y += h;
    y += footerHeights_[s];
  }
  return {};
}

// A footer starts after its section's header and all its rows.
CGRect UITableView::rectForFooterInSection(long section) const {
  double y = 0;
  for (long s = 0; s < numberOfSections(); ++s) {
    y += headerHeights_[s];
    for (double h : rows_[s]) y += h;
    if (s == section) return {0, y, bounds().size.width, footerHeights_[s]};
    y += footerHeights_[s];
  }
  return {};
}

std::shared_ptr<UIView> UITableView::footerViewForSection(long section) const {
  // A section out of range gives null rather than failing.
  return section >= 0 && section < static_cast<long>(footerViews_.size()) ? footerViews_[section] : nullptr;
}

std::optional<std::string> UITableView::footerTitle(long section) const {
  return section >= 0 && section < static_cast<long>(footers_.size()) ? footers_[section] : std::nullopt;
}

std::shared_ptr<UIView> UITableView::headerViewForSection(long section) const {
  return section >= 0 && section < static_cast<long>(headerViews_.size()) ? headerViews_[section] : nullptr;
}

void UITableView::layoutVisibleRows() {
  auto source = dataSource.lock();
  // reloading_ makes a call that arrives during this pass return at once instead of running a
  // second pass inside the first.
  if (!source || reloading_) return;
  reloading_ = true;
  CGRect b = bounds();
  // The rows in view, with their frames.
  std::vector<std::pair<NSIndexPath, CGRect>> shown;
  // A strip is in view when it overlaps the shown part of the content; one that only touches the
  // top or bottom edge is not.
  auto inView = [&](double top, double h) { return top + h > b.origin.y && top < b.origin.y + b.size.height; };
  // A section's header and footer are in view like rows, or out of the table.
  auto place = [&](const std::shared_ptr<UIView>& view, double top, double h) {
    if (!view) return;
    if (inView(top, h)) {
      view->setFrame({0, top, b.size.width, h});
      if (view->superviewPointer() != this) addSubview(view);
    } else if (view->superviewPointer() == this) {
      view->removeFromSuperview();
    }
  };
  double y = 0;
  for (long s = 0; s < numberOfSections(); ++s) {
    place(headerViews_[s], y, headerHeights_[s]);
    y += headerHeights_[s];
    for (long r = 0; r < numberOfRowsInSection(s); ++r) {
      double h = rows_[s][r];
      if (inView(y, h)) shown.push_back({{s, r}, {0, y, b.size.width, h}});
      y += h;
    }
    place(footerViews_[s], y, footerHeights_[s]);
    y += footerHeights_[s];
  }
  // Cells that left the view go to the pool first, so the rows coming in can reuse them.
  visible_.recycleAllBut(shown, reuse_);
  for (auto& [path, frame] : shown) {
    // A cell already showing this row is kept; only rows new to the view cost a data-source call,
    // and a row for which none comes back is skipped.
    auto cell = cellForRowAtIndexPath(path);
    if (!cell) cell = source->cellForRowAtIndexPath(*this, path);
    if (!cell) continue;
    cell->setFrame(frame);
    // Selection is applied on every pass because a reused cell may still carry another row's
    // state.
    cell->setSelected(selected_ && *selected_ == path, false);
    cell->setSelectionShown(showsSelection_ && selected_ && *selected_ == path);
    if (cell->superviewPointer() != this) addSubview(cell);
    visible_.put(path, cell);
  }
  reloading_ = false;
}

void UITableView::contentOffsetDidChange() {
  closeSwipe();
  // With no rows there is nothing to place.
  if (!rows_.empty()) layoutVisibleRows();
}

void UITableView::layoutSubviews() {
  // Rows are as wide as the table: a table made wider or narrower has no sideways scrolling.
  contentSize.width = bounds().size.width;
  UIScrollView::layoutSubviews();
  // A table shows its data from its first layout on, without waiting for a reload.
  if (!loaded_ && !dataSource.expired()) reloadData();
  // A footer's lines follow the width.
  if (loaded_ && bounds().size.width != footersMeasuredAt_) measureFooters();
  // Runs after any reload or footer measuring above, so cells are placed with the current heights.
  if (!rows_.empty()) layoutVisibleRows();
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const NSIndexPath& path) const {
  return visible_.find(path);
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const {
  return visible_.paths();
}

// The path is stored even when its row is not in view; layoutVisibleRows gives the cell its
// selection when the row comes in.
void UITableView::selectRowAtIndexPath(const NSIndexPath& path, bool animated) {
  if (selected_)
    if (auto old = cellForRowAtIndexPath(*selected_)) {
      old->setSelected(false, animated);
      old->setSelectionShown(false);
    }
  selected_ = path;
  if (auto cell = cellForRowAtIndexPath(path)) {
    cell->setSelected(true, animated);
    cell->setSelectionShown(showsSelection_);
  }
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath& path, bool animated) {
  // Only the selected row can be deselected; any other path does nothing.
  if (!selected_ || !(*selected_ == path)) return;
  selected_.reset();
  if (auto cell = cellForRowAtIndexPath(path)) {
    cell->setSelected(false, animated);
    cell->setSelectionShown(false);
  }
}

void UITableView::setShowsSelection(bool shows) {
  showsSelection_ = shows;
  if (selected_)
    if (auto cell = cellForRowAtIndexPath(*selected_)) cell->setSelectionShown(shows);
}

std::optional<std::string> UITableView::headerTitle(long section) const {
  return section >= 0 && section < static_cast<long>(headers_.size()) ? headers_[section] : std::nullopt;
}

std::optional<NSIndexPath> UITableView::rowAtPoint(CGPoint point) const {
  // Compares only y against the cells in view, in content coordinates; a point beside or outside
  // the shown rows finds none.
  for (const auto& [path, cell] : visible_.all()) {
    const CGRect f = cell->frame();
    if (point.y >= f.origin.y && point.y < f.origin.y + f.size.height) return path;
  }
  return std::nullopt;
}

bool UITableView::isEditableRow(const NSIndexPath& path) {
  auto source = dataSource.lock();
  // The data source is asked only for a path inside the table.
  return source && path.section >= 0 && path.section < numberOfSections() && path.row >= 0 &&
         path.row < numberOfRowsInSection(path.section) && source->canEditRowAtIndexPath(*this, path);
}

bool UITableView::deleteRow(const NSIndexPath& path) {
  auto source = dataSource.lock();
  if (!source || !isEditableRow(path)) return false;
  closeSwipe();
  // The data source does the deletion; the table's row counts are read afterwards.
  source->commitEditingStyle(*this, UITableViewCellEditingStyle::Delete, path);
  // The selection stays at its place, which the next row now takes; past the section's end it
  // goes to the section's last row, or away with the section's rows.
  if (selected_ && selected_->section == path.section) {
    const long rowsLeft = numberOfRowsInSection(path.section);
    if (rowsLeft == 0) selected_.reset();
    else if (selected_->row >= rowsLeft) selectRowAtIndexPath({path.section, rowsLeft - 1}, false);
    else selectRowAtIndexPath(*selected_, false);
  }
  return true;
}

// Moves the content left by the shift and fills the uncovered strip with the Delete button: in a
// 320-point row a shift of 80 puts the content at x -80 and the button at x 240, 80 wide.
void UITableView::showSwipe(const NSIndexPath& path, CGFloat shift) {
  auto cell = cellForRowAtIndexPath(path);
  if (!cell) return;
  const CGRect b = cell->bounds();
  shift = std::clamp<CGFloat>(shift, 0, b.size.width);
  cell->contentView()->setFrame({-shift, 0, b.size.width, b.size.height});
  // One Delete button serves the whole table, made on first use; its action deletes whichever row
  // swiped_ names when it is tapped.
  if (!deleteButton_) {
    deleteButton_ = UIButton::create();
    deleteButton_->setTitle("Delete", UIControlStateNormal);
    deleteButton_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    deleteButton_->setBackgroundColor(UIColor{1, 59.0 / 255, 48.0 / 255, 1});
    deleteButton_->accessibilityLabel = "Delete";
    auto self = std::static_pointer_cast<UITableView>(shared_from_this());
    deleteButton_->addTarget<UITableView>(self, "deleteTapped:", UIControlEventTouchUpInside,
                                          [](UITableView& table, UIControl&) {
                                            if (auto row = table.swiped_) table.deleteRow(*row);
                                          });
  }
  deleteButton_->setFrame({b.size.width - shift, 0, shift, b.size.height});
  if (deleteButton_->superviewPointer() != cell.get()) cell->addSubview(deleteButton_);
}

bool UITableView::revealDeleteButton(const NSIndexPath& path) {
  if (!isEditableRow(path)) return false;
  // Asking again for the open row keeps it open.
  if (swiped_ && *swiped_ == path) return true;
  closeSwipe();
  // Scrolling closes a swipe: the row comes into view first.
  scrollRectToVisible(rectForRowAtIndexPath(path), false);
  if (!cellForRowAtIndexPath(path)) return false;
  swiped_ = path;
  showSwipe(path, kDeleteButtonWidth);
  return true;
}

void UITableView::closeSwipe() {
  if (!swiped_) return;
  // The content is put back only if the row is still in view; the button is taken off in any case.
  if (auto cell = cellForRowAtIndexPath(*swiped_)) cell->contentView()->setFrame(cell->bounds());
  if (deleteButton_) deleteButton_->removeFromSuperview();
  swiped_.reset();
}

bool UITableView::panTakenByContent(int state, CGPoint start, CGPoint translation) {
  const auto phase = static_cast<UIGestureRecognizerState>(state);
  // Returning false leaves the pan to the scroll view.
  if (phase == UIGestureRecognizerState::Began) {
    // Only a drag that goes left more than it goes up or down swipes a row.
    if (translation.x >= 0 || std::abs(translation.x) <= std::abs(translation.y)) return false;
    auto path = rowAtPoint(start);
    auto source = dataSource.lock();
    if (!path || !source || !source->canEditRowAtIndexPath(*this, *path)) return false;
    // Another row's open swipe closes before this row takes over.
    if (swiped_ && !(*swiped_ == *path)) closeSwipe();
    swiped_ = path;
  }
  // A pan that did not begin on an editable row stays the scroll view's to the end.
  if (!swiped_) return false;
  const NSIndexPath path = *swiped_;
  const CGFloat shift = -translation.x;
  if (phase == UIGestureRecognizerState::Began || phase == UIGestureRecognizerState::Changed) {
    showSwipe(path, shift);
    return true;
  }
  const CGFloat width = bounds().size.width;
  // When let go, a drag over 60% of the table deletes the row (over 192 points of 320), one of at
  // least half the button width (40) opens it on the button, and anything shorter, or a cancelled
  // pan, closes it.
  if (phase == UIGestureRecognizerState::Ended && shift > width * kFullSwipeShare) {
    deleteRow(path);
  } else if (phase == UIGestureRecognizerState::Ended && shift >= kDeleteButtonWidth / 2) {
    showSwipe(path, kDeleteButtonWidth);
  } else {
    closeSwipe();
  }
  return true;
}

bool UITableView::moveSelection(long step) {
  // All rows in order across sections, so a step can cross into the next section.
  std::vector<NSIndexPath> all;
  for (long s = 0; s < numberOfSections(); ++s)
    for (long r = 0; r < numberOfRowsInSection(s); ++r) all.push_back({s, r});
  if (all.empty()) return false;
  const long last = static_cast<long>(all.size()) - 1;
  long index = 0;
  auto it = selected_ ? std::find(all.begin(), all.end(), *selected_) : all.end();
  if (it != all.end()) {
    // A step past either end stops at the first or last row: from index 3, a step of -5 goes to 0.
    index = std::clamp<long>(static_cast<long>(it - all.begin()) + step, 0, last);
  } else {
    // Nothing selected yet: the selection starts where the person is looking, at the first row
    // wholly in view (else the first one partly in view), not at the top of a scrolled list.
    const double top = contentOffset().y, bottom = top + bounds().size.height;
    long start = -1, partly = -1;
    for (long i = 0; i <= last && start < 0; ++i) {
      const CGRect row = rectForRowAtIndexPath(all[static_cast<std::size_t>(i)]);
      if (row.maxY() <= top || row.minY() >= bottom) continue;
      if (partly < 0) partly = i;
      if (row.minY() >= top && row.maxY() <= bottom) start = i;
    }
    if (start < 0) start = std::max(partly, 0L);
    // One row either way shows the selection there; longer moves (Home, End) go from there.
    index = std::labs(step) <= 1 ? start : std::clamp<long>(start + step, 0, last);
  }
  const NSIndexPath path = all[static_cast<std::size_t>(index)];
  // Keep the section's header in view above the first row.
  CGRect rect = rectForRowAtIndexPath(path);
  // Only a section's first row takes its header into the rect that must be in view.
  if (path.row == 0) {
    CGRect header = rectForHeaderInSection(path.section);
    rect = {rect.origin.x, header.origin.y, rect.size.width, rect.origin.y + rect.size.height - header.origin.y};
  }
  scrollRectToVisible(rect, false);
  selectRowAtIndexPath(path, false);
  return true;
}

bool UITableView::handleUnclaimedTap(UIView& origin) {
  // A tap anywhere else puts a swiped row back, and does nothing more.
  if (swiped_) {
    closeSwipe();
    return true;
  }
  for (auto& [path, cell] : visible_.all()) {
    if (origin.isDescendantOfView(cell.get())) {
      // A copy, so the path stays valid if the delegate's call changes the cells in view.
      NSIndexPath p = path;
      selectRowAtIndexPath(p, false);
      if (auto d = tableDelegate.lock()) d->didSelectRowAtIndexPath(*this, p);
      return true;
    }
  }
  // A tap outside every cell in view is left unclaimed.
  return false;
}

}  // namespace uikit
