/*
 * Draws one whitelist row: the site goes in the base cell's text label, and a red reason label,
 * added to the content view, starts hidden. setRule greys the site and shows or hides the reason;
 * layoutSubviews places both labels only while the reason shows. heightForUnusableRule measures
 * the same text with the same font and margins, so the row height fits what layout draws.
 */
#include "app/screens/WhitelistRuleCell.h"

#include <algorithm>

#include "platform/uikit/Archive.h"

namespace fendrel {

namespace {

/// The row's margins and the site's line, as the plain rows lay them out.
constexpr double kSideMargin = 16;
constexpr double kVerticalMargin = 8;
constexpr double kSiteLineHeight = 24;
constexpr double kReasonFontSize = 13;

// Both setRule and the height measure build the line here, so the measured height matches the
// shown text.
std::string reasonText(const std::string& reason) { return "Whitelists nothing: " + reason + "."; }

}  // namespace

WhitelistRuleCell::WhitelistRuleCell(std::string reuseIdentifier)
    : UITableViewCell(std::move(reuseIdentifier)), reasonLabel_(std::make_shared<uikit::UILabel>()) {
  reasonLabel_->setFont(uikit::UIFont::systemFont(kReasonFontSize));
  reasonLabel_->textColor = uikit::UIColor::redColor();
  reasonLabel_->setNumberOfLines(0);
  // Touches on the reason go to the row instead of stopping at the label.
  reasonLabel_->setUserInteractionEnabled(false);
  reasonLabel_->setHidden(true);
  contentView()->addSubview(reasonLabel_);
}

void WhitelistRuleCell::setRule(const std::string& url, const std::optional<std::string>& unusableReason) {
  textLabel()->setText(url);
  textLabel()->textColor = unusableReason ? uikit::UIColor::grayColor() : uikit::UIColor::labelColor();
  reasonLabel_->setText(unusableReason ? reasonText(*unusableReason) : "");
  reasonLabel_->setHidden(!unusableReason);
  setNeedsLayout();
}

double WhitelistRuleCell::heightForUnusableRule(const std::string& reason, double width) {
  auto measure = std::make_shared<uikit::UILabel>();
  measure->setFont(uikit::UIFont::systemFont(kReasonFontSize));
  measure->setNumberOfLines(0);
  measure->setText(reasonText(reason));
  // These are the same side margins as layoutSubviews. Width 320 gives 288 for the text, and a
  // reason measuring 32 high makes the row 8 + 24 + 32 + 8 = 72.
  const double textWidth = std::max(0.0, width - 2 * kSideMargin);
  const double reasonHeight = measure->sizeThatFits({textWidth, 10000}).height;
  return kVerticalMargin + kSiteLineHeight + reasonHeight + kVerticalMargin;
}

void WhitelistRuleCell::prepareForReuse() {
  UITableViewCell::prepareForReuse();
  setRule("", std::nullopt);
}

void WhitelistRuleCell::layoutSubviews() {
  UITableViewCell::layoutSubviews();
  // A working rule keeps the base cell's own layout; only a marked row is laid out by hand.
  if (reasonLabel_->isHidden()) return;
  const uikit::CGRect b = bounds();
  const double width = std::max(0.0, b.size.width - 2 * kSideMargin);
  textLabel()->setFrame({kSideMargin, kVerticalMargin, width, kSiteLineHeight});
  const double top = kVerticalMargin + kSiteLineHeight;
  reasonLabel_->setFrame({kSideMargin, top, width, std::max(0.0, b.size.height - top - kVerticalMargin)});
}

void registerWhitelistRuleCellArchiveClass() {
  using R = uikit::ClassRegistry;
  if (R::isRegistered("WhitelistRuleCell")) return;
  R::registerClass("WhitelistRuleCell", "UITableViewCell", [] { return std::make_shared<WhitelistRuleCell>(); });
}

}  // namespace fendrel
