/*
 * Builds the views behind alerts, action sheets and page sheets. AlertSheetView::create puts one
 * rounded card on a dimmed backdrop. The card holds optional title and message labels and one
 * button row per action, and an action sheet moves cancel actions onto a second card.
 * layoutSubviews stacks the rows and places the cards: at the bottom for a sheet, or centred for
 * an alert. addTransitionAnimations fades and moves them, a button reports its action's index
 * through `choose`, and a backdrop tap on a sheet calls `dismiss`. PageSheetView shows a done
 * button, an icon holding a name's first character, the name and a detail line, and show() fills
 * them in.
 */
#include "platform/uikit/detail/SheetViews.h"

#include <algorithm>

#include "platform/uikit/Layer.h"
#include "platform/uikit/SystemSheets.h"
#include "platform/uikit/detail/TransitionAnimation.h"

namespace uikit::detail {

namespace {
// Alert cards are at most 270 wide and sheets at most 420; kMargin keeps a sheet's cards off the
// window edges and apart, and kPadding surrounds the header text.
constexpr double kAlertWidth = 270;
constexpr double kSheetMaxWidth = 420;
constexpr double kMargin = 8;
constexpr double kPadding = 16;
// Row heights: 44 for each alert button, 57 for each sheet button.
constexpr double kAlertRow = 44;
constexpr double kSheetRow = 57;
constexpr double kCornerRadius = 13;

// Resolved against the traits: a dark interface gets a dark grey card, any other style a
// near-white one.
UIColor cardColor() {
  return UIColor::dynamic([](const UITraitCollection& traits) {
    return traits.userInterfaceStyle == UIUserInterfaceStyle::Dark ? UIColor::white(0.17) : UIColor::white(0.98);
  });
}

UIColor separatorColor() { return UIColor(0.24, 0.24, 0.26, 0.29); }

// Clipping cuts the rectangular rows and separators to the rounded corners.
std::shared_ptr<UIView> makeCard() {
  auto card = UIView::create();
  card->setBackgroundColor(cardColor());
  card->layer()->setCornerRadius(kCornerRadius);
  card->setClipsToBounds(true);
  return card;
}

// Zero lines lets the text wrap onto as many lines as its width needs, which heightOf measures.
std::shared_ptr<UILabel> makeLabel(const std::string& text, UIFont font) {
  auto label = std::make_shared<UILabel>();
  label->setText(text);
  label->setFont(font);
  label->setNumberOfLines(0);
  label->textAlignment = NSTextAlignment::Center;
  label->textColor = UIColor::labelColor();
  return label;
}

/// Height a label needs at `width`; none for an absent one.
double heightOf(const std::shared_ptr<UILabel>& label, double width) {
  return label ? label->sizeThatFits({width, 0}).height : 0;
}
}  // namespace

std::shared_ptr<AlertSheetView> AlertSheetView::create(const std::optional<std::string>& title,
                                                       const std::optional<std::string>& message,
                                                       const std::vector<UIAlertAction>& actions,
                                                       UIAlertControllerStyle style) {
  auto view = std::make_shared<AlertSheetView>();
  // Only ActionSheet gives a sheet; every other style is laid out as an alert.
  view->sheet_ = style == UIAlertControllerStyle::ActionSheet;
  // The backdrop dims the window and takes every touch, so nothing below answers while it shows.
  view->setBackgroundColor(UIColor(0, 0, 0, 0.4));
  view->card_ = makeCard();
  view->addSubview(view->card_);
  const double titleSize = view->sheet_ ? 13 : 17;
  // An empty title or message counts as missing, so it adds no label and no header padding.
  if (title && !title->empty()) {
    view->title_ = makeLabel(*title, UIFont::boldSystemFont(titleSize));
    view->card_->addSubview(view->title_);
  }
  if (message && !message->empty()) {
    view->message_ = makeLabel(*message, UIFont::systemFont(13));
    view->card_->addSubview(view->message_);
  }
  // The index each button reports is its position in `actions`, which is also its position in
  // rows_ and in buttonForAction.
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto& action = actions[i];
    const bool cancel = action.style == UIAlertActionStyle::Cancel;
    Row row;
    // Only an action sheet gives cancel actions their own card; in an alert they stay in the main
    // card and differ only by the bold font. Every cancel action shares the one cancel card made
    // for the first.
    row.cancelCard = cancel && view->sheet_;
    if (row.cancelCard && !view->cancelCard_) {
      view->cancelCard_ = makeCard();
      view->addSubview(view->cancelCard_);
    }
    auto& holder = row.cancelCard ? view->cancelCard_ : view->card_;
    row.button = UIButton::create();
    const double size = view->sheet_ ? 20 : 17;
    // The font comes first: the title label takes its size when the title is set.
    row.button->titleLabel()->setFont(cancel ? UIFont::boldSystemFont(size) : UIFont::systemFont(size));
    row.button->setTitle(action.title, UIControlStateNormal);
    row.button->setTitleColor(action.style == UIAlertActionStyle::Destructive ? UIColor(1, 0.23, 0.19, 1)
                                                                             : UIColor::systemBlueColor(),
                              UIControlStateNormal);
    row.button->addTarget<AlertSheetView>(view, "chooseAction:", UIControlEventTouchUpInside,
                                          [i](AlertSheetView& sheet, UIControl&) {
                                            if (sheet.choose) sheet.choose(i);
                                          });
    // The separator goes in before the button, so the button lies above it in the subview order.
    row.separator = UIView::create();
    row.separator->setBackgroundColor(separatorColor());
    holder->addSubview(row.separator);
    holder->addSubview(row.button);
    view->rows_.push_back(std::move(row));
  }
  return view;
}

// `animate` runs away-to-home when appearing and home-to-away when leaving. The backdrop's opacity
// carries the cards with it, since they are its subviews.
void AlertSheetView::addTransitionAnimations(bool appearing, double duration) {
  auto animate = [&](CALayer& layer, const char* keyPath, AnimationValue away, AnimationValue home) {
    addTransitionAnimation(layer, keyPath, appearing ? away : home, appearing ? home : away, appearing, duration);
  };
  animate(*layer(), "opacity", 0.0, 1.0);
  const CATransform3D home = CATransform3D::identity();
  if (sheet_) {
    // Far enough down that the cards start (or end) below the window, wherever layout puts them.
    const CATransform3D below = CATransform3D::makeTranslation(0, bounds().size.height, 0);
    for (const auto& card : {card_, cancelCard_})
      if (card) animate(*card->layer(), "transform", below, home);
  } else if (appearing) {
    // An alert grows in from 110% only as it appears; when it leaves it just fades.
    animate(*card_->layer(), "transform", CATransform3D::makeScale(1.1, 1.1, 1), home);
  }
}

std::shared_ptr<UIButton> AlertSheetView::buttonForAction(std::size_t index) const {
  // An index past the last row gives null rather than failing.
  return index < rows_.size() ? rows_[index].button : nullptr;
}

void AlertSheetView::layoutSubviews() {
  UIView::layoutSubviews();
  const CGRect b = bounds();
  const UIEdgeInsets safe = safeAreaInsets();
  // For a 375-wide window a sheet is min(420, 359) = 359 wide and an alert min(270, 335) = 270.
  // Text width is clamped at zero for very narrow bounds.
  const double width = sheet_ ? std::min(kSheetMaxWidth, b.width() - 2 * kMargin) : std::min(kAlertWidth, b.width() - 40);
  const double textWidth = std::max(0.0, width - 2 * kPadding);
  const double row = sheet_ ? kSheetRow : kAlertRow;
  // The header: title and message, padded; none when both are missing.
  double y = 0;
  const double titleHeight = heightOf(title_, textWidth), messageHeight = heightOf(message_, textWidth);
  if (title_ || message_) {
    y = kPadding;
    if (title_) title_->setFrame({kPadding, y, textWidth, titleHeight});
    // The 4-point gap appears only when both the title and the message are present.
    y += titleHeight + (title_ && message_ ? 4 : 0);
    if (message_) message_->setFrame({kPadding, y, textWidth, messageHeight});
    y += messageHeight + kPadding;
  }
  double cancelY = 0;
  // Only a card with no header (y still 0) hides its first separator, and the cancel card never
  // has a header.
  bool firstInCard = y == 0, firstInCancel = true;
  for (auto& r : rows_) {
    // `at` and `first` refer to the running height of whichever card the row belongs to. After the
    // loop y is the main card's height and cancelY the cancel card's: with a 60-point header, two
    // rows and a cancel row, y = 174 and cancelY = 57.
    double& at = r.cancelCard ? cancelY : y;
    bool& first = r.cancelCard ? firstInCancel : firstInCard;
    // Rows are parted by hairlines; the first row of a card without a header needs none.
    r.separator->setHidden(first);
    r.separator->setFrame({0, at, width, 0.5});
    r.button->setFrame({0, at, width, row});
    at += row;
    first = false;
  }
  const double x = b.minX() + (b.width() - width) / 2;
  if (sheet_) {
    // The cancel card sits lowest, with the main card kMargin above it. For a height of 800 and a
    // bottom safe inset of 34: bottom = 766, cancel card 709 to 766, main card ending at 701.
    double bottom = b.maxY() - std::max(kMargin, safe.bottom);
    if (cancelCard_) {
      cancelCard_->setFrame({x, bottom - cancelY, width, cancelY});
      bottom -= cancelY + kMargin;
    }
    card_->setFrame({x, bottom - y, width, y});
  } else {
    // An alert is centred vertically as well.
    card_->setFrame({x, b.minY() + (b.height() - y) / 2, width, y});
  }
}

bool AlertSheetView::handleUnclaimedTap(UIView& origin) {
  // Only a tap on the backdrop itself leaves an action sheet; taps on a card's text do nothing.
  if (&origin != this || !sheet_) return &origin == this;
  if (dismiss) dismiss();
  return true;
}

std::shared_ptr<PageSheetView> PageSheetView::create() {
  auto view = std::make_shared<PageSheetView>();
  view->setBackgroundColor(cardColor());
  view->layer()->setCornerRadius(10);
  view->done_ = UIButton::create();
  view->done_->titleLabel()->setFont(UIFont::boldSystemFont(17));
  view->done_->setTitle("Done", UIControlStateNormal);
  view->done_->setTitleColor(UIColor::systemBlueColor(), UIControlStateNormal);
  view->done_->addTarget<PageSheetView>(view, "done:", UIControlEventTouchUpInside, [](PageSheetView& sheet, UIControl&) {
    if (sheet.done) sheet.done();
  });
  view->icon_ = UIView::create();
  view->icon_->setBackgroundColor(UIColor::systemBlueColor());
  view->icon_->layer()->setCornerRadius(22);
  // The initial is drawn in white inside the blue icon.
  view->initial_ = makeLabel("", UIFont::boldSystemFont(48));
  view->initial_->textColor = UIColor::whiteColor();
  view->icon_->addSubview(view->initial_);
  view->name_ = makeLabel("", UIFont::boldSystemFont(24));
  view->detail_ = makeLabel("", UIFont::systemFont(15));
  view->detail_->textColor = UIColor::grayColor();
  for (const auto& v : std::initializer_list<std::shared_ptr<UIView>>{view->done_, view->icon_, view->name_, view->detail_})
    view->addSubview(v);
  return view;
}

void PageSheetView::show(const std::string& name, const std::string& detail) {
  name_->setText(name);
  detail_->setText(detail);
  // The icon shows the name's first character (a whole UTF-8 sequence).
  std::size_t length = name.empty() ? 0 : 1;
  while (length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) ++length;
  // For "Émile" the first byte 0xC3 is followed by the continuation byte 0x89 (10xxxxxx), so
  // length becomes 2 and the initial is "É".
  initial_->setText(name.substr(0, length));
  // New text can change the label heights, which layoutSubviews works out.
  setNeedsLayout();
}

void PageSheetView::layoutSubviews() {
  UIView::layoutSubviews();
  const CGRect b = bounds();
  // The done button is 72 wide and 80 from the right edge, which leaves an 8-point margin.
  done_->setFrame({b.maxX() - 80, b.minY() + 8, 72, 44});
  constexpr double kIcon = 100;
  icon_->setFrame({b.minX() + (b.width() - kIcon) / 2, b.minY() + 80, kIcon, kIcon});
  // The initial fills the icon, in the icon's own coordinates.
  initial_->setFrame({0, 0, kIcon, kIcon});
  const double width = std::max(0.0, b.width() - 2 * kPadding);
  // The name starts 20 points below the icon, and the detail 6 points below the name.
  double y = b.minY() + 80 + kIcon + 20;
  const double nameHeight = heightOf(name_, width);
  name_->setFrame({b.minX() + kPadding, y, width, nameHeight});
  y += nameHeight + 6;
  detail_->setFrame({b.minX() + kPadding, y, width, heightOf(detail_, width)});
}

}  // namespace uikit::detail
