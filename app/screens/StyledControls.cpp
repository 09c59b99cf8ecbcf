/*
 * Gives the app its shared look and storyboard support: the display name, the accent colour,
 * bordered rate buttons, rounded icon views and a navigation controller whose bar uses the accent
 * colour. Buttons made from an archive get their shape in initFromArchive and their colours at
 * their first layout, because the tint is known only then. registerScreenArchiveClasses lets
 * storyboards create these classes and set the activity indicator button's attributes by name.
 * useBrowserExtensionState sends each query for the extension's state to the browser's content
 * blocker manager.
 */
#include "app/screens/StyledControls.h"

#include "app/screens/ListCell.h"
#include "app/screens/WhitelistViewController.h"
#include "platform/foundation/NeverDestroyed.h"

#include "app/screens/ActivityIndicatorButton.h"
#include "app/screens/FirstViewController.h"
#include "app/screens/TutorialViewController.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Archive.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/SystemSheets.h"

RUNTIME_CLASS(fendrel::NavigationController, uikit::UINavigationController, "Fendrel.NavigationController");
RUNTIME_CLASS(fendrel::RateButton, uikit::UIButton, "Fendrel.RateButton");
RUNTIME_CLASS(fendrel::RateInvertedButton, fendrel::RateButton, "Fendrel.RateInvertedButton");

namespace fendrel {

using namespace uikit;

// Built on the first call and never destroyed, so the returned reference stays valid through the
// process's exit.
const std::string& appName() {
  static const foundation::NeverDestroyed<std::string> name(
      localizedString("CFBundleDisplayName", "InfoPlist", "Sky Vane"));
  return *name;
}

// A function-local static, built once on the first call; C++11 makes that first build thread-safe.
const UIColor& accentColor() {
  static const UIColor color{1.0, 56.0 / 255.0, 36.0 / 255.0, 1.0};
  return color;
}

// Rounding and border width are set here; the border's colour waits for the first layout, when the
// tint is known.
std::shared_ptr<RateButton> RateButton::createFromArchive() {
  auto button = std::shared_ptr<RateButton>(new RateButton());
  button->initFromArchive();
  return button;
}

// Clearing the flag is what lets the first layoutSubviews colour the border.
void RateButton::initFromArchive() {
  otDoneBorderColor = false;
  layer()->setCornerRadius(7.5);
  layer()->setBorderWidth(1.0);
}

// The border takes the tint of the first layout only. A tint changed later leaves the border as it
// was.
void RateButton::layoutSubviews() {
  UIButton::layoutSubviews();
  if (otDoneBorderColor) return;
  layer()->setBorderColor(tintColor());
  otDoneBorderColor = true;
}

// The inverted flag is cleared before initFromArchive, so the first layout of this subclass does
// both steps.
std::shared_ptr<RateInvertedButton> RateInvertedButton::createFromArchive() {
  auto button = std::shared_ptr<RateInvertedButton>(new RateInvertedButton());
  button->otDoneInvert = false;
  button->initFromArchive();
  return button;
}

// The order matters. The base layout runs first, so the border takes the original tint. The fill
// then takes that same tint, and only after that does the tint turn white. The result is a white
// title on a tint-coloured fill with a matching border, done once.
void RateInvertedButton::layoutSubviews() {
  RateButton::layoutSubviews();
  if (otDoneInvert) return;
  layer()->setBackgroundColor(tintColor());
  setTintColor(UIColor::whiteColor());
  otDoneInvert = true;
}

void IconImageView::awakeFromNib() {
  UIImageView::awakeFromNib();
  layer()->setCornerRadius(12.0);
  setClipsToBounds(true);
}

// With a null root, the stack stays empty.
std::shared_ptr<NavigationController> NavigationController::create(std::shared_ptr<UIViewController> root) {
  auto nav = std::make_shared<NavigationController>();
  if (root) nav->setViewControllers({root}, false);
  return nav;
}

void NavigationController::viewDidLoad() {
  UINavigationController::viewDidLoad();
  auto& bar = navigationBar();
  bar->setTintColor(UIColor::whiteColor());
  // Before version 13 only the bar's tint is set. The appearance objects need 13, and
  // compactScrollEdgeAppearance needs 15.
  if (!UIDevice::current().isAtLeast(13)) return;
  UINavigationBarAppearance appearance;
  appearance.configureWithOpaqueBackground();
  appearance.backgroundColor = accentColor();
  appearance.titleTextAttributes[NSForegroundColorAttributeName] = UIColor::whiteColor();
  bar->standardAppearance = appearance;
  bar->scrollEdgeAppearance = appearance;
  bar->compactAppearance = appearance;
  if (UIDevice::current().isAtLeast(15)) bar->compactScrollEdgeAppearance = appearance;
}

// The other screens' registrations run on every call. The isRegistered check below guards only the
// classes of this file, so repeated calls do not register them twice.
void registerScreenArchiveClasses() {
  using R = ClassRegistry;
  registerCellArchiveClasses();
  registerWhitelistArchiveClasses();
  registerTutorialArchiveClasses();
  registerFirstViewControllerArchiveClasses();
  if (R::isRegistered("RateButton")) return;
  R::registerClass("RateButton", "UIButton", [] { return RateButton::createFromArchive(); });
  R::registerClass("RateInvertedButton", "RateButton", [] { return RateInvertedButton::createFromArchive(); });
  R::registerClass("IconImageView", "UIImageView", [] { return std::make_shared<IconImageView>(); });
  R::registerClass("NavigationController", "UINavigationController",
                   [] { return std::make_shared<NavigationController>(); });

  // The activity indicator button and the attributes a storyboard may set on it.
  using B = ActivityIndicatorButton;
  R::registerClass("ActivityIndicatorButton", "UIControl", [] { return B::create(); });
  // The converters are wrapped in std::function, so each registerTyped call gets one uniform
  // converter type.
  auto color = std::function<std::optional<UIColor>(const foundation::Value&)>(colorFromArchive);
  auto number = std::function<std::optional<double>(const foundation::Value&)>(numberFromArchive);
  const char* cls = "ActivityIndicatorButton";
  // For each attribute, the converter turns the archived value into the type. The lambda then
  // applies it, through a setter where the button has one and into the field otherwise.
  R::registerTyped<B, UIColor>(cls, "normalTrackColor", color, [](B& b, const UIColor& c) { b.setNormalTrackColor(c); });
  R::registerTyped<B, UIColor>(cls, "normalForegroundColor", color,
                               [](B& b, const UIColor& c) { b.setNormalForegroundColor(c); });
  R::registerTyped<B, UIColor>(cls, "hitAnimationColor", color, [](B& b, const UIColor& c) { b.hitAnimationColor = c; });
  R::registerTyped<B, UIColor>(cls, "shadowColor", color, [](B& b, const UIColor& c) { b.shadowColor = c; });
  R::registerTyped<B, double>(cls, "hitAnimationDistance", number, [](B& b, const double& d) { b.hitAnimationDistance = d; });
  R::registerTyped<B, double>(cls, "hitAnimationDuration", number, [](B& b, const double& d) { b.hitAnimationDuration = d; });
  R::registerTyped<B, double>(cls, "progressBarWidth", number, [](B& b, const double& w) { b.setProgressBarWidth(w); });
  R::registerTyped<B, double>(cls, "trackWidth", number, [](B& b, const double& w) { b.setTrackWidth(w); });
  R::registerTyped<B, double>(cls, "minimumImagePadding", number,
                              [](B& b, const double& p) { b.setMinimumImagePadding(p); });
  // Returns false when the object is not this button or the value yields no image. The registry
  // then knows the attribute was not applied.
  R::registerProperty(cls, "image", [](NSObject& o, const foundation::Value& v, const ArchiveContext& c) {
    auto* button = dynamic_cast<B*>(&o);
    auto image = imageFromArchive(v, c);
    if (!button || !image) return false;
    button->setImage(image);
    return true;
  });
}

// Installs the query that ContentBlockerState calls; the completion is handed on to the browser's
// manager unchanged.
void useBrowserExtensionState() {
  ContentBlockerState::setQuery([](const std::string& identifier, ContentBlockerState::Completion completion) {
    browser::ContentBlockerManager::getStateOfContentBlocker(identifier, std::move(completion));
  });
}

}  // namespace fendrel
