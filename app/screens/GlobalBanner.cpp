/*
 * Shows the app's messages as card banners through the shared banner queue, builds the sheet that
 * shares the app, and opens addresses with a warning when nothing opens them. show hands the queue
 * a configuration from config() and a factory that builds the card with makeCardView only when the
 * queue needs the view. On the card, the button runs the caller's handler and then hides the
 * banner. Both makeShareSheet overloads build the same sheet in makeShareSheetItems and differ
 * only in how its popover is anchored. openAddressOrExplain sends an empty address and an open
 * that the system refused through one closure that explains the failure.
 */
#include "app/screens/GlobalBanner.h"

#include <string_view>

#include "MessageBanners/MessageBanners.h"
#include "MessageBanners/MessageView.h"
#include "app/core/Singleton.h"
#include "app/screens/StyledControls.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/Log.h"
#include "platform/uikit/Window.h"

namespace fendrel {

namespace {

// The time a banner stays when show is given no duration.
constexpr double kDefaultBannerSeconds = 5.0;

// Builds one card. The handler is moved into the button's tap closure, so each card owns its copy,
// and an empty handler is skipped on tap.
std::shared_ptr<MessageBanners::MessageView> makeCardView(GlobalBanner::BannerType type,
                                                          const std::optional<std::string>& title,
                                                          const std::optional<std::string>& body,
                                                          const std::optional<std::string>& iconText,
                                                          const std::optional<std::string>& buttonTitle,
                                                          std::function<void()> handler) {
  using MessageBanners::MessageView;
  // The card layout ships with the banner library; a broken installation is reported there.
  auto view = MessageView::viewFromNib(MessageView::Layout::CardView);
  view->configureTheme(GlobalBanner::theme(type), MessageBanners::IconStyle::Light);
  // A layout without a button gets neither a title nor hiding; there is nothing to set.
  if (const auto& button = view->button()) {
    if (buttonTitle) {
      button->setTitle(*buttonTitle, uikit::UIControlStateNormal);
      // The tap first runs the handler and then asks the shared queue to hide the banner, so the
      // caller's action runs before the card goes.
      view->buttonTapHandler = [handler = std::move(handler)](uikit::UIButton&) {
        if (handler) handler();
        MessageBanners::MessageBanners::sharedInstance()->hide(true);
      };
    } else {
      button->setHidden(true);
    }
  }
  // Missing texts show as empty ones.
  const std::string titleText = title.value_or("");
  const std::string bodyText = body.value_or("");
  // The three-text form is used only when icon text was given; otherwise the card is filled from
  // title and body alone.
  if (iconText) {
    view->configureContent(titleText, bodyText, *iconText);
  } else {
    view->configureContent(titleText, bodyText);
  }
  // The card sizes itself to its texts at the width the banner gives it.
  return view;
}

/// A share service's error as the banner's text: its reason, without the "cannot share" the
/// title already says, as a sentence that ends with what to do.
std::string shareFailureSentence(const std::string& activityType, const foundation::Error& error) {
  // Example: "cannot share: mail is not configured" loses its prefix, is capitalised to "Mail is
  // not configured" and, for a non-mail service, ends as "Mail is not configured. Try another way
  // to share.". Only an ASCII lowercase first letter is raised. A reason that is empty, or was
  // only the prefix, becomes "The share did not go through".
  std::string reason = error.localizedDescription();
  constexpr std::string_view kPrefix = "cannot share: ";
  if (reason.starts_with(kPrefix)) reason.erase(0, kPrefix.size());
  if (!reason.empty() && reason.front() >= 'a' && reason.front() <= 'z')
    reason.front() = static_cast<char>(reason.front() - 'a' + 'A');
  if (reason.empty()) reason = "The share did not go through";
  // Only the mail service gets advice about a default mail program.
  if (activityType == uikit::UIActivityTypeMail)
    return reason + ". Set up a mail program as the desktop's default one, or share another way.";
  return reason + ". Try another way to share.";
}

std::shared_ptr<uikit::UIActivityViewController> makeShareSheetItems() {
  Singleton& singleton = Singleton::shared();
  // The items are, in order, the share text followed by a blank line and the app's name, then the
  // app's address, each wrapped in an ActivityItem.
  const std::string text = singleton.shareText() + "\n\n" + appName();
  std::vector<std::any> items{
      std::shared_ptr<uikit::UIActivityItemProvider>(std::make_shared<ActivityItem>(text)),
      std::shared_ptr<uikit::UIActivityItemProvider>(std::make_shared<ActivityItem>(singleton.shareAppUrl())),
  };
  auto sheet = std::make_shared<uikit::UIActivityViewController>(std::move(items));
  // These services are never offered in the sheet.
  sheet->excludedActivityTypes = {uikit::UIActivityTypePrint, uikit::UIActivityTypeAssignToContact,
                                  uikit::UIActivityTypeSaveToCameraRoll, uikit::UIActivityTypeAirDrop};
  // A failure that carries an error shows a warning and logs nothing. A cancelled share, or one
  // with no service, ends silently. Only a completed share with a service is logged.
  sheet->completionWithItemsHandler = [](std::optional<std::string> activityType, bool completed,
                                         std::vector<std::any>, std::optional<foundation::Error> error) {
    // The sheet is gone by now: a share that failed would otherwise end without a word.
    if (activityType && !completed && error) {
      GlobalBanner::show(GlobalBanner::BannerType::warning, "Cannot share the app", shareFailureSentence(*activityType, *error));
      return;
    }
    if (!activityType || !completed) return;
    Singleton::shared().analytics()->log("shareDone", {{"activityType", *activityType}}, tovel::Once::No);
  };
  return sheet;
}

}  // namespace

// A duration with no seconds stays until it is hidden.
MessageBanners::Duration BannerDuration::toDuration() const {
  return seconds_ ? MessageBanners::Duration::seconds(*seconds_) : MessageBanners::Duration::forever();
}

// The warning case breaks out of the switch and takes the Warning theme after it.
MessageBanners::Theme GlobalBanner::theme(BannerType type) {
  switch (type) {
    case BannerType::error:
      return MessageBanners::Theme::Error;
    case BannerType::success:
      return MessageBanners::Theme::Success;
    case BannerType::warning:
      break;
  }
  return MessageBanners::Theme::Warning;
}

MessageBanners::Config GlobalBanner::config(std::optional<BannerDuration> duration,
                                            std::optional<uikit::UIStatusBarStyle> statusBarStyle) {
  MessageBanners::Config config;
  // Banners are presented in a window at the normal window level, so they appear over the whole
  // app and not inside one screen.
  config.presentationContext = MessageBanners::PresentationContext::window(uikit::UIWindowLevelNormal);
  // Without a duration, the banner stays kDefaultBannerSeconds (5).
  config.duration = duration ? duration->toDuration() : MessageBanners::Duration::seconds(kDefaultBannerSeconds);
  config.preferredStatusBarStyle = statusBarStyle;
  return config;
}

void GlobalBanner::show(BannerType type, const std::optional<std::string>& title,
                        const std::optional<std::string>& body, const std::optional<std::string>& iconText,
                        std::optional<BannerDuration> duration, std::optional<uikit::UIStatusBarStyle> statusBarStyle,
                        const std::optional<std::string>& buttonTitle, std::function<void()> handler) {
  // The card is built lazily, inside the queue's factory. The closure copies the optionals by
  // value, so the caller's strings need not outlive this call.
  MessageBanners::MessageBanners::sharedInstance()->show(
      config(duration, statusBarStyle),
      [=, handler = std::move(handler)]() -> std::shared_ptr<uikit::UIView> {
        return makeCardView(type, title, body, iconText, buttonTitle, handler);
      });
}

std::shared_ptr<uikit::UIActivityViewController> makeShareSheet(const std::shared_ptr<uikit::UIView>& anchor) {
  auto sheet = makeShareSheetItems();
  // A popover controller is anchored only when the sheet has one and an anchor was given; the
  // arrow then points at the whole of the anchor's bounds.
  if (auto& popover = sheet->popoverPresentationController(); popover && anchor) {
    popover->sourceView = anchor;
    popover->sourceRect = anchor->bounds();
  }
  return sheet;
}

std::shared_ptr<uikit::UIActivityViewController> makeShareSheet(const std::shared_ptr<uikit::UIBarButtonItem>& anchor) {
  auto sheet = makeShareSheetItems();
  // For a bar button anchor only the item is set; a null anchor is stored as given.
  if (auto& popover = sheet->popoverPresentationController()) popover->barButtonItem = anchor;
  return sheet;
}

void openAddressOrExplain(const std::string& address, const std::string& what, const std::string& instead) {
  // One closure serves both as openURL's completion and as the direct path for an empty address; a
  // successful open returns without a word.
  auto explain = [address, what, instead](bool opened) {
    if (opened) return;
    // The address itself means little to a person: it goes to the log.
    if (!address.empty()) uikit::UIKitLog::write("cannot open " + what + ": nothing opens " + address);
    // The body is chosen in this order: the caller's instead text, then the empty-address text,
    // then the text for an address nothing opens. For example, an empty address with no instead
    // text reads "No address is configured for it.".
    std::string body = !instead.empty()    ? instead
                       : address.empty() ? std::string("No address is configured for it.")
                                         : std::string("No program on this computer opens its address.");
    GlobalBanner::show(GlobalBanner::BannerType::warning, "Cannot open " + what, body);
  };
  if (address.empty()) {
    explain(false);
    return;
  }
  // The address is opened with no options, and explain runs with whether it opened.
  uikit::UIApplication::shared().openURL(address, {}, explain);
}

}  // namespace fendrel
