/*
 * Implements system-style controllers. An alert records one choice, dismisses itself, and only
 * then runs that action's handler. The activity sheet joins its items' text and hands it to a
 * registered share service; mail, by default, opens a percent-encoded mailto address. The store
 * sheet queues load requests that answerLoad answers in order, and the Safari sheet asks a page
 * shower to open its URL once the sheet is up. There is also a review request counter and a
 * recorded content-blocker query. The process-wide hooks (services, loader, page shower, query)
 * live in never-destroyed statics that callers replace. The alert and activity sheets show through
 * AlertSheetView, whose callbacks reach their controller through weak pointers.
 */
#include "platform/uikit/SystemSheets.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Log.h"
#include "platform/uikit/UIKitError.h"
#include "platform/uikit/detail/SheetViews.h"

RUNTIME_CLASS(uikit::UIAlertController, uikit::UIViewController, "UIAlertController");
RUNTIME_CLASS(uikit::UIActivityViewController, uikit::UIViewController, "UIActivityViewController");
RUNTIME_CLASS(uikit::SKStoreProductViewController, uikit::UIViewController, "SKStoreProductViewController");
RUNTIME_CLASS(uikit::SFSafariViewController, uikit::UIViewController, "SFSafariViewController");

namespace uikit {

std::shared_ptr<UIAlertController> UIAlertController::create(std::optional<std::string> title,
                                                             std::optional<std::string> message,
                                                             UIAlertControllerStyle style) {
  auto alert = std::make_shared<UIAlertController>();
  alert->alertTitle = std::move(title);
  alert->message = std::move(message);
  alert->preferredStyle = style;
  return alert;
}

std::optional<UIPopoverPresentationController>& UIAlertController::popoverPresentationController() {
  // The popover is made on first request, and only on the Pad idiom; on any other idiom the result
  // stays empty.
  if (UIDevice::current().userInterfaceIdiom == UIUserInterfaceIdiom::Pad && !popover_) popover_.emplace();
  return popover_;
}

// Declared for tests in tests/SystemSheetsTesting.h.
bool chooseAlertActionForTesting(UIAlertController& alert, const std::string& title);

// Chooses the first action with that title; false when none has it or chooseActionAtIndex refuses.
bool chooseAlertActionForTesting(UIAlertController& alert, const std::string& title) {
  const auto& actions = alert.actions();
  auto it = std::find_if(actions.begin(), actions.end(), [&](const UIAlertAction& a) { return a.title == title; });
  if (it == actions.end()) return false;
  return alert.chooseActionAtIndex(static_cast<std::size_t>(it - actions.begin()));
}

// The first Cancel action wins; without one, Escape and a backdrop tap do nothing.
std::optional<std::size_t> UIAlertController::cancelActionIndex() const {
  for (std::size_t i = 0; i < actions_.size(); ++i)
    if (actions_[i].style == UIAlertActionStyle::Cancel) return i;
  return std::nullopt;
}

bool UIAlertController::accessibilityPerformEscape() {
  auto cancel = cancelActionIndex();
  if (!cancel) return false;
  // Before any choice, Escape chooses the cancel action. False when the handler has already run
  // (nothing pending) or cancel is already the pending choice.
  if (!chosen_) return chooseActionAtIndex(*cancel);
  // Escape while the alert leaves: the person took the choice back before anything came of it.
  if (!pendingAction_ || *pendingAction_ == *cancel) return false;
  pendingAction_ = *cancel;
  return true;
}

void UIAlertController::loadView() {
  auto view = detail::AlertSheetView::create(alertTitle, message, actions_, preferredStyle);
  // The view's callbacks hold the controller weakly, so they do not tie the controller's lifetime
  // to its view.
  std::weak_ptr<UIAlertController> weak = std::static_pointer_cast<UIAlertController>(shared_from_this());
  view->choose = [weak](std::size_t index) {
    if (auto alert = weak.lock()) alert->chooseActionAtIndex(index);
  };
  view->dismiss = [weak] {
    if (auto alert = weak.lock()) alert->accessibilityPerformEscape();
  };
  setView(view);
}

bool UIAlertController::chooseActionAtIndex(std::size_t index) {
  // Only a presented alert that is not already leaving takes a choice: a second click during the
  // dismissal would run a second handler.
  if (index >= actions_.size() || chosen_) return false;
  // chosen_ is never cleared here, so a controller takes at most one choice.
  chosen_ = true;
  pendingAction_ = index;
  // The strong `self` in the completion keeps the controller alive until its handler runs, even if
  // nothing else holds it after dismissal.
  auto self = std::static_pointer_cast<UIAlertController>(shared_from_this());
  if (!presentingViewController()) {
    runChosenAction();
    return true;
  }
  // The handler runs once the alert is gone: a sheet it presents would otherwise be refused while
  // the alert is still on the screen, coming up or leaving.
  dismissViewControllerAnimated(true, [self] { self->runChosenAction(); });
  return true;
}

void UIAlertController::runChosenAction() {
  if (!pendingAction_) return;
  // The action is copied and the pending index cleared before the handler runs, so a handler that
  // reaches this again finds nothing to run.
  UIAlertAction action = actions_[*pendingAction_];
  pendingAction_.reset();
  if (action.handler) action.handler(action);
}

std::optional<UIPopoverPresentationController>& UIActivityViewController::popoverPresentationController() {
  if (UIDevice::current().userInterfaceIdiom == UIUserInterfaceIdiom::Pad && !popover_) popover_.emplace();
  return popover_;
}

namespace {
// Reports success once the URL opener accepts the mailto address, and a ShareFailed error
// otherwise.
UIActivityService mailService() {
  return {UIActivityTypeMail, "Mail", [](const std::string& text, UIActivityService::Done done) {
            const std::string address = mailtoAddressWithBody(text);
            UIApplication::shared().openURL(address, {}, [done = std::move(done)](bool opened) {
              if (opened) {
                done(std::nullopt);
                return;
              }
              done(makeUIKitError(UIKitError::ShareFailed,
                                  "no mail program took the message: the desktop's opener (xdg-open) failed or is missing"));
            });
          }};
}

std::vector<UIActivityService>& shareServices() {
  // Starts with the mail service only; setServices replaces the list for every controller.
  static foundation::NeverDestroyed<std::vector<UIActivityService>> services(
      std::vector<UIActivityService>{mailService()});
  return *services;
}

/// An item's text: text as it is, a URL as its address; none for anything else.
std::optional<std::string> itemText(const std::any& item) {
  // A null const char* gives no text, and any type other than these three, such as an int, gives
  // none.
  if (auto* text = std::any_cast<std::string>(&item)) return *text;
  if (auto* text = std::any_cast<const char*>(&item)) return *text ? std::optional<std::string>(*text) : std::nullopt;
  if (auto* url = std::any_cast<foundation::URL>(&item)) return url->absoluteString();
  return std::nullopt;
}
}  // namespace

// Each byte outside the ASCII unreserved set becomes %XY in upper-case hex, taken from its high
// and low nibbles: "a b" gives "mailto:?body=a%20b", and the UTF-8 bytes of "é" give "%C3%A9".
std::string mailtoAddressWithBody(const std::string& body) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string address = "mailto:?body=";
  for (unsigned char c : body) {
    // ASCII only: the locale's idea of a letter would let other bytes through unencoded.
    const bool unreserved = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 0xF];
    }
  }
  return address;
}

// Returns a copy, so changing it does not change the registered services.
std::vector<UIActivityService> UIActivityViewController::services() { return shareServices(); }

void UIActivityViewController::setServices(std::vector<UIActivityService> services) {
  shareServices() = std::move(services);
}

void UIActivityViewController::resetServices() { shareServices() = {mailService()}; }

bool UIActivityViewController::isExcluded(const std::string& activityType) const {
  return std::find(excludedActivityTypes.begin(), excludedActivityTypes.end(), activityType) !=
         excludedActivityTypes.end();
}

// Keeps the order of the registered services, without the excluded ones.
std::vector<std::string> UIActivityViewController::offeredActivityTypes() const {
  std::vector<std::string> types;
  for (const auto& service : shareServices())
    if (!isExcluded(service.activityType)) types.push_back(service.activityType);
  return types;
}

// Each provider is told the activity type before its item is asked for. Null providers, items that
// give no text and empty texts are skipped. Items "Hi" and a URL give "Hi", a newline, then the
// URL's address.
std::string UIActivityViewController::textForActivity(const std::string& activityType) {
  std::string text;
  for (auto& item : activityItems) {
    std::optional<std::string> line;
    if (auto* provider = std::any_cast<std::shared_ptr<UIActivityItemProvider>>(&item)) {
      if (!*provider) continue;
      (*provider)->activityType = activityType;
      line = itemText((*provider)->item());
    } else {
      line = itemText(item);
    }
    if (!line || line->empty()) continue;
    if (!text.empty()) text += '\n';
    text += *line;
  }
  return text;
}

// Runs only once: a second call returns false, which makes perform and complete refuse after the
// sheet has ended.
bool UIActivityViewController::end() {
  if (ended_) return false;
  ended_ = true;
  if (presentingViewController()) dismissViewControllerAnimated(true);
  return true;
}

void UIActivityViewController::finish(std::optional<std::string> activityType, bool completed,
                                      std::optional<foundation::Error> error) {
  // Passes no returned items.
  if (completionWithItemsHandler) completionWithItemsHandler(std::move(activityType), completed, {}, std::move(error));
}

bool UIActivityViewController::perform(const std::string& activityType) {
  if (ended_ || isExcluded(activityType)) return false;
  const auto& services = shareServices();
  auto service = std::find_if(services.begin(), services.end(),
                              [&](const UIActivityService& s) { return s.activityType == activityType; });
  // Refuses an ended sheet, an excluded type, an unregistered type and a service with no perform
  // function.
  if (service == services.end() || !service->perform) return false;
  // The callable and text are taken out before the sheet ends, so the call does not depend on the
  // shared list staying as it is.
  auto perform = service->perform;
  const std::string text = textForActivity(activityType);
  auto self = std::static_pointer_cast<UIActivityViewController>(shared_from_this());
  end();
  // The captured `self` keeps the controller alive until the service answers. An error is logged
  // and reported as not completed.
  perform(text, [self, activityType](std::optional<foundation::Error> error) {
    if (error) UIKitLog::write(error->localizedDescription());
    const bool done = !error;
    self->finish(activityType, done, std::move(error));
  });
  return true;
}

bool UIActivityViewController::complete(std::optional<std::string> activityType, bool completed) {
  if (activityType && isExcluded(*activityType)) return false;
  // `keep` holds the controller alive through the dismissal and the handler.
  auto keep = shared_from_this();
  // For a completed activity the providers are still asked for their items under its type; the
  // text itself is dropped.
  if (activityType && completed && !ended_) (void)textForActivity(*activityType);
  if (!end()) return false;
  finish(std::move(activityType), completed, std::nullopt);
  return true;
}

namespace {
SKStoreProductViewController::Loader& storeLoader() {
  static foundation::NeverDestroyed<SKStoreProductViewController::Loader> loader;
  return *loader;
}
}  // namespace

void SKStoreProductViewController::setLoader(Loader loader) { storeLoader() = std::move(loader); }

// Each call queues its parameters and completion, and answerLoad answers them oldest first. The
// sheet shows the newest request if its view is already loaded.
void SKStoreProductViewController::loadProductWithParameters(
    foundation::Dictionary parameters, std::function<void(bool, std::optional<foundation::Error>)> completion) {
  requests_.push_back(std::move(parameters));
  pending_.push_back(std::move(completion));
  if (isViewLoaded()) showProduct();
  if (auto& loader = storeLoader()) loader(*this);
}

// Shows the newest request's item identifier; with no title the name is "App", and with no
// identifier the detail is empty.
void SKStoreProductViewController::showProduct() {
  auto* sheet = dynamic_cast<detail::PageSheetView*>(view().get());
  if (!sheet) return;
  std::string identifier;
  if (!requests_.empty())
    if (auto id = requests_.back()[SKStoreProductParameterITunesItemIdentifier].asString()) identifier = *id;
  sheet->show(title.empty() ? "App" : title, identifier.empty() ? "" : "Product " + identifier);
}

void SKStoreProductViewController::loadView() {
  auto view = detail::PageSheetView::create();
  std::weak_ptr<SKStoreProductViewController> weak =
      std::static_pointer_cast<SKStoreProductViewController>(shared_from_this());
  view->done = [weak] {
    if (auto sheet = weak.lock()) sheet->finish();
  };
  setView(view);
  // Called after setView so the sheet shows any request made before the view loaded.
  showProduct();
}

bool SKStoreProductViewController::accessibilityPerformEscape() {
  // Always claimed: a delegate hears of it, or else a presented sheet dismisses itself.
  finish();
  return true;
}

namespace {
SFSafariViewController::PageShower& pageShower() {
  static foundation::NeverDestroyed<SFSafariViewController::PageShower> shower;
  return *shower;
}
}  // namespace

void SFSafariViewController::setPageShower(PageShower shower) { pageShower() = std::move(shower); }

// A page still shown when the controller is destroyed is taken away too.
SFSafariViewController::~SFSafariViewController() { takePageAway(); }

void SFSafariViewController::loadView() {
  auto view = detail::PageSheetView::create();
  // The message says whether a page shower is registered.
  view->show(url_, pageShower() ? "Opening the page..." : "Pages are shown only in a window on the desktop");
  std::weak_ptr<UIViewController> weak = shared_from_this();
  view->done = [weak] {
    if (auto sheet = weak.lock()) sheet->accessibilityPerformEscape();
  };
  setView(view);
}

void SFSafariViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  // The page comes once, when the sheet is first up: the sheet stays under it as its place in
  // the app, and takes it away when it goes.
  if (pageAsked_ || !pageShower()) return;
  pageAsked_ = true;
  std::weak_ptr<UIViewController> weak = shared_from_this();
  // The shower gets the URL and a callback that closes the sheet when the page goes away on its
  // own. On failure the error is logged and shown in the sheet, and pageAsked_ stays set, so no
  // second attempt is made.
  auto shown = pageShower()(url_, [weak] {
    if (auto sheet = weak.lock()) sheet->accessibilityPerformEscape();
  });
  auto* sheetView = dynamic_cast<detail::PageSheetView*>(viewIfLoaded().get());
  if (!shown) {
    UIKitLog::write("cannot show " + url_ + ": " + shown.error().localizedDescription());
    if (sheetView) sheetView->show(url_, "Cannot show the page: " + shown.error().localizedDescription());
    return;
  }
  takeAway_ = std::move(*shown);
  if (sheetView) sheetView->show(url_, "Shown in a window of its own");
}

void SFSafariViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  // The page goes as soon as the sheet starts to leave.
  takePageAway();
}

void SFSafariViewController::takePageAway() {
  // Moved out and cleared before it runs, so a later call, such as the destructor's, finds nothing
  // to run a second time.
  auto takeAway = std::move(takeAway_);
  takeAway_ = nullptr;
  if (takeAway) takeAway();
}

namespace {
/// Alerts and action sheets come and go with their sheet's own look.
void animateSheet(UIViewController& controller, bool presenting, double duration) {
  // Only a loaded AlertSheetView is animated; any other view appears without these animations.
  if (auto* sheet = dynamic_cast<detail::AlertSheetView*>(controller.viewIfLoaded().get()))
    sheet->addTransitionAnimations(presenting, duration);
}
}  // namespace

void UIAlertController::addPresentationAnimations(bool presenting, double duration) {
  animateSheet(*this, presenting, duration);
}

void UIActivityViewController::addPresentationAnimations(bool presenting, double duration) {
  animateSheet(*this, presenting, duration);
}

// Builds one default row per registered service that is not excluded, then a Cancel row, with a
// matching list of activity types in which Cancel has none. Services [mail, excluded] give rows
// [Mail, Cancel] and types [mail, none]. The rows are fixed here, so later service changes do not
// reach a loaded view.
void UIActivityViewController::loadView() {
  std::vector<UIAlertAction> actions;
  std::vector<std::optional<std::string>> types;
  for (const auto& service : shareServices()) {
    if (isExcluded(service.activityType)) continue;
    actions.push_back({service.title, UIAlertActionStyle::Default, {}});
    types.emplace_back(service.activityType);
  }
  actions.push_back({"Cancel", UIAlertActionStyle::Cancel, {}});
  types.emplace_back();
  auto view = detail::AlertSheetView::create(std::nullopt, std::nullopt, actions, UIAlertControllerStyle::ActionSheet);
  std::weak_ptr<UIActivityViewController> weak = std::static_pointer_cast<UIActivityViewController>(shared_from_this());
  view->choose = [weak, types](std::size_t index) {
    auto sheet = weak.lock();
    if (!sheet || index >= types.size()) return;
    if (types[index]) {
      sheet->perform(*types[index]);
    } else {
      // Cancel ends the sheet as not completed, with no activity type.
      sheet->complete(std::nullopt, false);
    }
  };
  view->dismiss = [weak] {
    if (auto sheet = weak.lock()) sheet->accessibilityPerformEscape();
  };
  setView(view);
}

bool SFSafariViewController::accessibilityPerformEscape() {
  // Not presented: nothing to dismiss, and Escape is not claimed.
  if (!presentingViewController()) return false;
  dismissViewControllerAnimated(true);
  return true;
}

bool SKStoreProductViewController::answerLoad(bool loaded, std::optional<foundation::Error> error) {
  // Answers the oldest pending load; false when none waits. The completion is removed before it
  // runs, so it may queue another load.
  if (pending_.empty()) return false;
  auto completion = std::move(pending_.front());
  pending_.erase(pending_.begin());
  if (completion) completion(loaded, std::move(error));
  return true;
}

// A delegate is left to dismiss the sheet itself; with no delegate the sheet dismisses itself if
// presented.
void SKStoreProductViewController::finish() {
  if (auto d = delegate.lock()) d->productViewControllerDidFinish(*this);
  else if (presentingViewController()) dismissViewControllerAnimated(true);
}

namespace {
int reviewRequests = 0;

// The mutex guards the asked identifiers, the queue of waiting completions (oldest first) and the
// replacement query.
struct RecordingQuery {
  std::mutex mutex;
  std::vector<std::string> asked;
  std::deque<ContentBlockerState::Completion> waiting;
  ContentBlockerState::Query replacement;
};

RecordingQuery& recording() {
  static foundation::NeverDestroyed<RecordingQuery> query;
  return *query;
}
}  // namespace

void SKStoreReviewController::requestReview() { reviewRequests++; }
int SKStoreReviewController::requestCount() { return reviewRequests; }
void SKStoreReviewController::resetCount() { reviewRequests = 0; }

void ContentBlockerState::getStateOfContentBlocker(const std::string& identifier, Completion completion) {
  auto& r = recording();
  Query replacement;
  {
    std::lock_guard lock(r.mutex);
    replacement = r.replacement;
    if (!replacement) {
      r.asked.push_back(identifier);
      r.waiting.push_back(std::move(completion));
      return;
    }
  }
  // The replacement runs outside the lock, so it may call back into these functions without
  // blocking on the mutex.
  replacement(identifier, std::move(completion));
}

void ContentBlockerState::setQuery(Query query) {
  std::lock_guard lock(recording().mutex);
  recording().replacement = std::move(query);
}

// Returns a copy, taken under the lock.
std::vector<std::string> ContentBlockerState::requests() {
  std::lock_guard lock(recording().mutex);
  return recording().asked;
}

bool ContentBlockerState::answer(std::optional<bool> enabled, std::optional<foundation::Error> error) {
  Completion completion;
  {
    std::lock_guard lock(recording().mutex);
    if (recording().waiting.empty()) return false;
    completion = std::move(recording().waiting.front());
    recording().waiting.pop_front();
  }
  // The oldest waiting completion runs asynchronously on the global queue, outside the lock.
  if (completion)
    dispatch::DispatchQueue::global()->async(
        [completion = std::move(completion), enabled, error = std::move(error)] { completion(enabled, error); });
  return true;
}

void ContentBlockerState::reset() {
  std::lock_guard lock(recording().mutex);
  recording().asked.clear();
  // Waiting completions are dropped unanswered.
  recording().waiting.clear();
  recording().replacement = nullptr;
}

}  // namespace uikit
