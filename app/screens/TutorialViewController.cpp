/*
 * Shows the tutorial as a walkthrough of pages built from the "Tutorial" storyboard, and logs its
 * opening and closing to analytics. viewDidLoad builds the pages and registers itself as the
 * walkthrough's delegate. From then on, each page change updates the status bar, the page dots and
 * the skip button. The skip button's look depends on the OS version: from 13 on it is a plain
 * "Done" shown only on the last page. The last page's settings button opens the settings and posts
 * a close notification, which the tutorial observes, so the page needs no pointer to its
 * controller. Picture views decode their files asynchronously. The registration at the end
 * connects storyboard outlets and properties to these classes.
 */
#include "app/screens/TutorialViewController.h"

#include <algorithm>
#include <cstdlib>

#include "app/core/Singleton.h"
#include "app/screens/FirstViewController.h"
#include "app/screens/GlobalBanner.h"
#include "TovelCommon/Analytics.h"
#include "TovelCommon/ImageUtilities.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Archive.h"
#include "platform/uikit/Log.h"

RUNTIME_CLASS(fendrel::TutorialViewController, walkthrough::WalkthroughViewController, "Fendrel.TutorialViewController");
RUNTIME_CLASS(fendrel::TutorialLastPageViewController, walkthrough::WalkthroughPageViewController,
              "Fendrel.TutorialLastPageViewController");

namespace fendrel {

namespace {
// The settings button on the last page posts this name and the tutorial's observer listens for it.
constexpr const char* kCloseNotification = "tutorialClose";
constexpr double kSkipContainerCornerRadius = 7.5;
constexpr double kSettingsButtonCornerRadius = 10.0;

/// A page or outlet the tutorial cannot work without: the interface files are broken.
[[noreturn]] void missingResource(const std::string& what) {
  // Logged before the abort, so the log shows which resource was missing.
  uikit::UIKitLog::write("the tutorial's interface files lack " + what);
  std::abort();
}
}  // namespace

// These strings are the values analytics receives. The empty string after the switch covers a
// value outside the enumeration.
const char* TutorialViewController::rawValue(LaunchContext context) {
  switch (context) {
    case LaunchContext::navigationButton: return "navigationButton";
    case LaunchContext::transientButton: return "transientButton";
    case LaunchContext::onLaunch: return "onLaunch";
  }
  return "";
}

// A null Value when no launch context was set.
foundation::Value TutorialViewController::launchContextValue() const {
  return launchContext ? foundation::Value(rawValue(*launchContext)) : foundation::Value();
}

// Only the first non-null button's title is kept. A null button leaves the flag clear, so a later
// real button still has its title saved. A later replacement keeps the first text.
void TutorialViewController::setSkipButton(std::shared_ptr<uikit::UIButton> button) {
  skipButton_ = std::move(button);
  if (savedOriginalText_ || !skipButton_) return;
  savedOriginalText_ = true;
  skipButtonOriginalText_ = skipButton_->titleLabel()->text();
}

void TutorialViewController::viewDidLoad() {
  WalkthroughViewController::viewDidLoad();
  auto board = uikit::UIStoryboard::storyboardWithName(kPagesStoryboard);
  if (!board) missingResource(std::string("the storyboard ") + kPagesStoryboard);
  // Pages are named "Tutorial0" up to "Tutorial" plus pageCount − 1; with the default 6 that is
  // Tutorial0 to Tutorial5. A missing page aborts.
  for (std::int64_t i = 0; i < pageCount; ++i) {
    const std::string identifier = "Tutorial" + std::to_string(i);
    auto page = (*board)->instantiateViewControllerWithIdentifier(identifier);
    if (!page) missingResource("the page " + identifier);
    add(*page);
  }
  Singleton::shared().analytics()->log("tutorialOpened", {{"launchContext", launchContextValue()}});

  // shared_from_this needs the controller to be owned by a shared_ptr, as the registry's
  // make_shared factory does.
  auto self = std::static_pointer_cast<TutorialViewController>(shared_from_this());
  delegate = self;
  // The button's own tint is saved before the version-13 branch below may replace it.
  if (!skipButton_ || !skipButtonContainerView) missingResource("the skip button or its container");
  defaultTintColor = skipButton_->tintColor();
  skipButtonContainerView->layer()->setCornerRadius(kSkipContainerCornerRadius);
  // The flag keeps a second viewDidLoad from adding a second observer. The observer holds the
  // tutorial weakly, so a destroyed tutorial is not called.
  if (!observingClose_) {
    observingClose_ = true;
    foundation::NotificationCenter::defaultCenter().addObserver(
        std::weak_ptr<TutorialViewController>(self), kCloseNotification,
        [](TutorialViewController& tutorial, const foundation::Notification&) { tutorial.closeTap(); });
  }
  skipButton_->addTarget<TutorialViewController>(self, "closeTap:", uikit::UIControlEventTouchUpInside,
                                                 [](TutorialViewController& t, uikit::UIControl&) { t.closeTap(); });
  if (uikit::UIDevice::current().isAtLeast(13)) {
    // The sheet presentation already shows where to swipe the tutorial away; the button is only
    // shown on the last page, as a plain "Done".
    skipButtonContainerView->setHidden(true);
    // Without its coloured container the button's title would be white on the white last page:
    // it takes the container's colour instead.
    if (auto background = skipButtonContainerView->backgroundColor()) skipButton_->setTintColor(*background);
    // This must come after the line above, which reads the container's colour. In the other order
    // the button would take the clear colour as its tint.
    skipButtonContainerView->setBackgroundColor(uikit::UIColor::clearColor());
    skipButton_->setBackgroundColor(uikit::UIColor::clearColor());
    skipButton_->setTitle("Done", uikit::UIControlStateNormal);
  }
  // Colours the dots for the starting page, before any page change.
  updatePageDots();
}

void TutorialViewController::closeTap() {
  // A close reaches only the tutorial on screen; one already gone has nothing to dismiss.
  if (presentingViewController()) dismissViewControllerAnimated(true);
}

// Returning false when nothing presented the tutorial reports the escape as not handled.
bool TutorialViewController::accessibilityPerformEscape() {
  if (!presentingViewController()) return false;
  closeTap();
  return true;
}

// The status bar update makes the system ask preferredStatusBarStyle for the new page. Flashing
// the indicators shows that the last page scrolls.
void TutorialViewController::walkthroughPageDidChange(std::int64_t) {
  setNeedsStatusBarAppearanceUpdate();
  auto last = std::dynamic_pointer_cast<TutorialLastPageViewController>(currentViewController());
  if (last) {
    if (auto scroll = last->scrollView.lock()) scroll->flashScrollIndicators();
  }
  updateSkipButton(last != nullptr);
  updatePageDots();
}

// With lightPages {2, 4}, page 2 gets a white current dot and 45%-alpha white dots for the others.
// Page 0 gets near-black dots.
void TutorialViewController::updatePageDots() {
  if (!pageControl) return;
  // Dark pages get light dots, light pages dark ones, so the current page always shows.
  const auto page = currentPage();
  const bool light = std::find(lightPages.begin(), lightPages.end(), page) != lightPages.end();
  pageControl->currentPageIndicatorTintColor = light ? uikit::UIColor::whiteColor() : uikit::UIColor::white(0.11);
  pageControl->pageIndicatorTintColor = light ? uikit::UIColor::white(1, 0.45) : uikit::UIColor::white(0.11, 0.25);
}

// From version 13 on, the title is already "Done", so only the container's visibility changes.
// Before that, the title switches between "Done" and the saved original, or the empty string when
// none was saved.
void TutorialViewController::updateSkipButton(bool lastPage) {
  if (uikit::UIDevice::current().isAtLeast(13)) {
    if (skipButtonContainerView) skipButtonContainerView->setHidden(!lastPage);
    return;
  }
  if (!skipButton_) return;
  if (lastPage) {
    skipButton_->setTitle("Done", uikit::UIControlStateNormal);
  } else {
    skipButton_->setTitle(skipButtonOriginalText_.value_or(""), uikit::UIControlStateNormal);
  }
}

uikit::UIStatusBarStyle TutorialViewController::preferredStatusBarStyle() const {
  // currentPage is not const, hence the cast.
  auto page = const_cast<TutorialViewController*>(this)->currentPage();
  const bool light = std::find(lightPages.begin(), lightPages.end(), page) != lightPages.end();
  return light ? uikit::UIStatusBarStyle::LightContent : uikit::UIStatusBarStyle::Default;
}

// Records the page the tutorial was left on.
void TutorialViewController::viewDidDisappear(bool animated) {
  WalkthroughViewController::viewDidDisappear(animated);
  Singleton::shared().analytics()->log("tutorialClosed",
                                       {{"launchContext", launchContextValue()}, {"onPage", currentPage()}});
}

// With no button set, the page stays without an action; the outlet is weak, so the button may also
// be gone.
void TutorialLastPageViewController::viewDidLoad() {
  WalkthroughPageViewController::viewDidLoad();
  auto button = settingsButton.lock();
  if (!button) return;
  button->layer()->setCornerRadius(kSettingsButtonCornerRadius);
  button->addTarget<TutorialLastPageViewController>(
      std::static_pointer_cast<TutorialLastPageViewController>(shared_from_this()), "settingsTap:",
      uikit::UIControlEventTouchUpInside, [](TutorialLastPageViewController& page, uikit::UIControl&) {
        page.settingsTap();
      });
}

void TutorialLastPageViewController::settingsTap() {
  // The desktop has no settings screen for the browser's extensions: the browser's own tool
  // switches them on, and the banner says how when the address opens nothing.
  openAddressOrExplain(Singleton::shared().settingsUrl().absoluteString(), "the settings",
                       std::string("Switch the extension on with the command: fendrel-browser set-enabled ") +
                           kExtensionBundleIdentifier + " on");
  // Posted after the address is opened. The tutorial's observer then dismisses it, and only if it
  // is presented.
  foundation::NotificationCenter::defaultCenter().post(kCloseNotification);
}

void TutorialPictureView::awakeFromNib() {
  UIImageView::awakeFromNib();
  // The @2x file is tried first and the plain name second. With no bundle or no name, there is no
  // path.
  std::optional<std::string> path;
  if (bundle && !pictureName.empty()) {
    path = bundle->path(pictureName + "@2x", "png");
    if (!path) path = bundle->path(pictureName, "png");
  }
  // A picture of the bundle takes a few hundred kilobytes; read by the rule for files at fixed names.
  constexpr std::uint64_t kMaxPictureLength = 64 * 1024 * 1024;
  // With no path, an empty success result is built only so that both branches have one type; the
  // check below returns on a missing path before it is used.
  auto data = path ? foundation::FileManager::defaultManager().readRegularFile(*path, kMaxPictureLength)
                   : foundation::Result<foundation::Data>(foundation::Data());
  if (!path || !data) {
    // The error text is added only when a path existed, since only then did a read fail.
    uikit::UIKitLog::write("the tutorial's picture '" + pictureName + "' is missing" +
                           (path ? ": " + data.error().localizedDescription() : std::string()));
    return;
  }
  // Held weakly, so a decode still running does not keep a discarded view alive.
  std::weak_ptr<TutorialPictureView> weak = std::static_pointer_cast<TutorialPictureView>(shared_from_this());
  // Decoded on the shared thumbnail queue; the image is set on the main queue, into the view
  // only while it still exists.
  tovel::downsample(std::move(*data), frame().size, [weak](std::shared_ptr<uikit::UIImage> image) {
    if (auto view = weak.lock()) view->setImage(std::move(image));
  });
}

// The walkthrough's classes are registered first, on every call. The guard protects only the
// tutorial's own registrations.
void registerTutorialArchiveClasses() {
  using R = uikit::ClassRegistry;
  using T = TutorialViewController;
  using L = TutorialLastPageViewController;
  walkthrough::registerWalkthroughClasses();
  if (R::isRegistered("TutorialViewController")) return;
  R::registerClass("TutorialViewController", "WalkthroughViewController", [] { return std::make_shared<T>(); });
  R::registerOutlet<T, uikit::UIView>("TutorialViewController", "skipButtonContainerView",
                                      [](T& t, std::shared_ptr<uikit::UIView> v) { t.skipButtonContainerView = v; });
  R::registerOutlet<T, uikit::UIButton>("TutorialViewController", "skipButton",
                                        [](T& t, std::shared_ptr<uikit::UIButton> b) { t.setSkipButton(b); });
  R::registerClass("TutorialPictureView", "UIImageView", [] { return std::make_shared<TutorialPictureView>(); });
  // Fails on a wrong object, a non-string value or an empty name. The bundle comes from the
  // archive that is being loaded.
  R::registerProperty("TutorialPictureView", "picture",
                      [](uikit::NSObject& o, const foundation::Value& v, const uikit::ArchiveContext& c) {
                        auto* view = dynamic_cast<TutorialPictureView*>(&o);
                        auto name = v.asString();
                        if (!view || !name || name->empty()) return false;
                        view->pictureName = *name;
                        view->bundle = c.bundle;
                        return true;
                      });
  R::registerClass("TutorialLastPageViewController", "WalkthroughPageViewController",
                   [] { return std::make_shared<L>(); });
  // The page holds these outlets weakly, so its view hierarchy keeps them alive.
  R::registerOutlet<L, uikit::UIScrollView>("TutorialLastPageViewController", "scrollView",
                                            [](L& l, std::shared_ptr<uikit::UIScrollView> s) { l.scrollView = s; });
  R::registerOutlet<L, uikit::UIButton>("TutorialLastPageViewController", "settingsButton",
                                        [](L& l, std::shared_ptr<uikit::UIButton> b) { l.settingsButton = b; });
}

}  // namespace fendrel
