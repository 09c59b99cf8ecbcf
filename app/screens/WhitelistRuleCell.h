#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/Label.h"
#include "platform/uikit/TableView.h"

namespace fendrel {

/// A row of the whitelist: the rule's site as a person reads it and, for a stored entry that stands for no
/// site, a line under it in red that says it whitelists nothing and why, with the site in grey,
/// so that such an entry does not pass for a working rule. Main thread only.
class WhitelistRuleCell : public uikit::UITableViewCell {
 public:
  explicit WhitelistRuleCell(std::string reuseIdentifier = {});
  std::string className() const override { return "WhitelistRuleCell"; }

  /// Shows `url` (the text the row shows for the site); with `unusableReason`, marks the row as an entry that whitelists nothing.
  void setRule(const std::string& url, const std::optional<std::string>& unusableReason);
  /// The line that says why the entry whitelists nothing; hidden for a working rule.
  const std::shared_ptr<uikit::UILabel>& reasonLabel() const { return reasonLabel_; }
  /// The height of a row marked with `reason` in a table `width` wide: the reason wraps to as
  /// many lines as it needs.
  static double heightForUnusableRule(const std::string& reason, double width);

  void prepareForReuse() override;
  void layoutSubviews() override;

 private:
  std::shared_ptr<uikit::UILabel> reasonLabel_;
};

void registerWhitelistRuleCellArchiveClass();

}  // namespace fendrel
