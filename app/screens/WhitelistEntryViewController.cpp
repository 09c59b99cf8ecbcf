#include "app/screens/WhitelistEntryViewController.h"

#include "app/core/SharedAux.h"
#include "app/core/Singleton.h"
#include "app/core/WhitelistSite.h"
#include "app/screens/GlobalBanner.h"
#include "app/screens/StyledControls.h"
#include "app/screens/WhitelistSiteText.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Archive.h"
#include "platform/uikit/Log.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/SystemSheets.h"
#include "platform/uikit/TableView.h"

// A runtime class of the app's own image: traced as the app's, and named "Fendrel.WhitelistEntryViewController".
RUNTIME_CLASS(fendrel::WhitelistEntryViewController, uikit::UIViewController, "Fendrel.WhitelistEntryViewController");

namespace fendrel {

namespace {

/// reloadSections' automatic row animation.
constexpr int kRowAnimationAutomatic = 100;

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

/// The rule's reason as a sentence under the field.
std::string refusalSentence(const foundation::Error& error) {
  std::string sentence = error.localizedDescription();
  if (!sentence.empty() && sentence.front() >= 'a' && sentence.front() <= 'z') {
    sentence.front() = static_cast<char>(sentence.front() - 'a' + 'A');
  }
  return sentence + ".";
}

/// What is presented over `controller`'s screen: presentations go to its outermost container.
std::shared_ptr<uikit::UIViewController> presentedOver(const uikit::UIViewController& controller) {
  std::shared_ptr<uikit::UIViewController> outer;
  for (auto parent = controller.parentViewController(); parent; parent = parent->parentViewController()) outer = parent;
  return outer ? outer->presentedViewController() : controller.presentedViewController();
}

}  // namespace

void WhitelistEntryViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  wasViewDidLoad = true;
  auto self = std::static_pointer_cast<WhitelistEntryViewController>(shared_from_this());
  if (!saveBarButton) {
    saveBarButton = std::make_shared<uikit::UIBarButtonItem>();
    saveBarButton->title = "Save";
    saveBarButton->target = self;
    saveBarButton->selector = "saveTap:";
    saveBarButton->action = [weak = std::weak_ptr<WhitelistEntryViewController>(self)](uikit::UIBarButtonItem&) {
      if (auto alive = weak.lock()) alive->saveTap();
    };
    navigationItem.rightBarButtonItems = {saveBarButton};
  }
  if (auto field = websiteTextField.lock()) {
    field->addTarget<WhitelistEntryViewController>(self, "websiteTextChanged:", uikit::UIControlEventEditingChanged,
                     [](WhitelistEntryViewController& c, uikit::UIControl&) { c.websiteTextChanged(); });
    field->addTarget<WhitelistEntryViewController>(self, "websiteEnterPressed:", uikit::UIControlEventEditingDidEndOnExit,
                     [](WhitelistEntryViewController& c, uikit::UIControl&) { c.websiteEnterPressed(); });
  }
  fill();
}

void WhitelistEntryViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Adding or editing, the site is what the person came to type.
  if (auto field = websiteTextField.lock()) field->becomeFirstResponder();
}

void WhitelistEntryViewController::configure() {
  if (!wasViewDidLoad) return;
  fill();
}

void WhitelistEntryViewController::fill() {
  auto field = websiteTextField.lock();
  auto toggle = enabledSwitch.lock();
  if (whitelistElement && whitelistElement->index >= 0) {
    mode = Mode::Edit;
    title = "Edit rule";
    if (field) field->setText(shownWhitelistSite(whitelistElement->url));
    if (toggle) toggle->setOn(whitelistElement->enabled);
  } else {
    mode = Mode::Add;
    title = "Add rule";
    if (field) field->setText("");
    if (toggle) toggle->setOn(true);
  }
  navigationItem.title = title;
  showRefusal("");
  if (saveBarButton) saveBarButton->enabled = field && !isBlank(field->text());
}

void WhitelistEntryViewController::showRefusal(const std::string& sentence) {
  if (auto label = websiteErrorLabel.lock()) {
    label->setText(sentence);
    label->setHidden(sentence.empty());
  }
}

void WhitelistEntryViewController::websiteTextChanged() {
  auto field = websiteTextField.lock();
  if (!field) return;
  // The refusal was about the text before this change.
  showRefusal("");
  if (saveBarButton) saveBarButton->enabled = !isBlank(field->text());
  // The bar shows an item's state when it lays out next.
  if (auto* navigation = navigationController()) navigation->navigationBar()->setNeedsLayout();
}

void WhitelistEntryViewController::websiteEnterPressed() {
  // Return is how a typed entry is finished: it saves as Save does. Text the rule refuses keeps
  // the field in editing, with the reason under it, for the site to be mended.
  if (saveBarButton && saveBarButton->enabled) {
    save();
    return;
  }
  if (auto field = websiteTextField.lock()) field->resignFirstResponder();
}

bool WhitelistEntryViewController::hasUnsavedChanges() const {
  auto field = websiteTextField.lock();
  auto toggle = enabledSwitch.lock();
  if (!field) return false;
  if (mode == Mode::Add || !whitelistElement) return !isBlank(field->text());
  return field->text() != shownWhitelistSite(whitelistElement->url) ||
         (toggle && toggle->isOn() != whitelistElement->enabled);
}

bool WhitelistEntryViewController::accessibilityPerformEscape() {
  auto* navigation = navigationController();
  if (!navigation || navigation->topViewController().get() != this || presentedViewController()) return false;
  if (!hasUnsavedChanges()) {
    navigation->popViewControllerAnimated(true);
    return true;
  }
  std::weak_ptr<WhitelistEntryViewController> weak =
      std::static_pointer_cast<WhitelistEntryViewController>(shared_from_this());
  return askToDiscard([weak] {
    auto entry = weak.lock();
    if (auto* list = entry ? entry->navigationController() : nullptr) list->popViewControllerAnimated(true);
  });
}

bool WhitelistEntryViewController::windowShouldClose(std::function<void()> close) {
  if (!hasUnsavedChanges()) return true;
  // The question that is up (asked by Escape) now decides the window's end. One on its way out
  // was answered already: a new question follows it.
  if (auto question = question_.lock();
      question && question == presentedOver(*this) && question->isAppeared() && discard_) {
    *discard_ = std::move(close);
    return false;
  }
  // Should something else be in front of the entry, the window stays as it is: nothing typed is
  // lost, and a close once that has gone asks.
  (void)askToDiscard(std::move(close));
  return false;
}

bool WhitelistEntryViewController::askToDiscard(std::function<void()> discard) {
  // A question may follow one of its own on the way out: it comes up once that one has gone.
  if (auto presented = presentedOver(*this); presented && presented != question_.lock()) return false;
  // Keys go to the question, not to the field under it; "Keep Editing" gives the field them back.
  if (auto field = websiteTextField.lock()) field->resignFirstResponder();
  auto ask = uikit::UIAlertController::create(
      mode == Mode::Add ? "Discard this rule?" : "Discard your changes?",
      mode == Mode::Add ? "The site you typed is not saved." : "The changes to this rule are not saved.",
      uikit::UIAlertControllerStyle::Alert);
  std::weak_ptr<WhitelistEntryViewController> weak =
      std::static_pointer_cast<WhitelistEntryViewController>(shared_from_this());
  std::weak_ptr<uikit::UIAlertController> weakAsk = ask;
  auto target = std::make_shared<std::function<void()>>(std::move(discard));
  ask->addAction({"Keep Editing", uikit::UIAlertActionStyle::Cancel, [weak, weakAsk](const uikit::UIAlertAction&) {
                    auto entry = weak.lock();
                    // A newer question has the keys now.
                    if (!entry || entry->question_.lock() != weakAsk.lock()) return;
                    if (auto field = entry->websiteTextField.lock()) field->becomeFirstResponder();
                  }});
  ask->addAction({"Discard", uikit::UIAlertActionStyle::Destructive, [target](const uikit::UIAlertAction&) {
                    if (*target) (*target)();
                  }});
  question_ = ask;
  discard_ = std::move(target);
  presentViewController(ask, true);
  return true;
}

void WhitelistEntryViewController::save() {
  auto field = websiteTextField.lock();
  auto toggle = enabledSwitch.lock();
  // Blank text would whitelist nothing; Save is off for it, and a save asked for anyway stores
  // nothing.
  if (auto list = delegate.lock(); list && field && toggle && !isBlank(field->text())) {
    auto site = parseWhitelistSite(field->text());
    if (!site) {
      // Nothing is stored, and nothing typed is lost: the text stays for the user to mend.
      showRefusal(refusalSentence(site.error()));
      return;
    }
    Singleton& singleton = Singleton::shared();
    auto saved = mode == Mode::Edit && whitelistElement
                     ? singleton.updateWhitelistElement(*whitelistElement, *site, toggle->isOn())
                     : singleton.addWhitelistElement(*site, toggle->isOn());
    if (!saved) {
      // The stored list is as it was: the editor stays open with what was typed, so that nothing
      // typed is lost and the user can try again.
      showWhitelistChangeFailed("Cannot save the rule", saved.error());
      return;
    }
    // Applied now, as a list's switch is: a window closed on this screen or just after finishes it.
    SharedAux::shared().recompileIfWhitelistChanged();
    if (auto table = list->whitelistTableView()) table->reloadSections({0, 1}, kRowAnimationAutomatic);
  }
  if (auto* navigation = navigationController()) navigation->popViewControllerAnimated(true);
}

bool whitelistEntryLetsTheWindowClose(std::function<void()> close) {
  // The entry screen is the top of a navigation controller when it is shown: look at each
  // window's, the presented ones' too. One just saved and leaving is no longer the top.
  for (const auto& window : uikit::UIApplication::shared().windows()) {
    for (auto c = window->rootViewController(); c; c = c->presentedViewController()) {
      auto* navigation = dynamic_cast<uikit::UINavigationController*>(c.get());
      auto entry = navigation ? std::dynamic_pointer_cast<WhitelistEntryViewController>(navigation->topViewController())
                              : nullptr;
      if (entry) return entry->windowShouldClose(std::move(close));
    }
  }
  return true;
}

void registerWhitelistEntryArchiveClasses() {
  using R = uikit::ClassRegistry;
  using C = WhitelistEntryViewController;
  if (R::isRegistered("WhitelistEntryViewController")) return;
  R::registerClass("WhitelistEntryViewController", "UIViewController", [] { return std::make_shared<C>(); });
  R::registerOutlet<C, uikit::UITextField>("WhitelistEntryViewController", "websiteTextField",
                                           [](C& c, auto v) { c.websiteTextField = v; });
  R::registerOutlet<C, uikit::UISwitch>("WhitelistEntryViewController", "enabledSwitch",
                                        [](C& c, auto v) { c.enabledSwitch = v; });
  R::registerOutlet<C, uikit::UILabel>("WhitelistEntryViewController", "websiteErrorLabel",
                                       [](C& c, auto v) { c.websiteErrorLabel = v; });
}

void showWhitelistChangeFailed(const std::string& title, const foundation::Error& error) {
  Singleton& singleton = Singleton::shared();
  uikit::UIKitLog::write(title + ": " + singleton.whitelistFailureReason(error));
  std::string advice;
  if (error.is(Singleton::kErrorDomain, static_cast<std::int64_t>(Singleton::Error::noWhitelistEntry))) {
    advice = "This rule is no longer in the whitelist. Go back to the list and try again.";
  } else if (error.is(foundation::kCocoaErrorDomain,
                      static_cast<std::int64_t>(foundation::CocoaError::PropertyListWriteInvalid))) {
    advice = "This site's name cannot be stored. Type it again with letters, digits, dots and dashes only.";
  } else {
    // Every other failure is the settings file or its lock that could not be written.
    advice = "Nothing was changed: " + appName() +
             " could not write its settings. Check that the disk has free space, then try again.";
  }
  GlobalBanner::show(GlobalBanner::BannerType::error, title, advice);
}

}  // namespace fendrel
