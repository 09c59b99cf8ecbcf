#include "app/AppLaunch.h"

#include "app/cli/DeviceSetup.h"
#include "app/cli/StartChecks.h"
#include "app/core/Singleton.h"
#include "TovelCommon/CloudConfig.h"
#include "app/screens/AppDelegate.h"
#include "app/screens/StyledControls.h"
#include "platform/browser/WebPageWindow.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/uikit/desktop/DesktopServices.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MemoryPressureWatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SystemTimeZoneWatch.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Archive.h"
#include "platform/uikit/SystemSheets.h"
#include "platform/uikit/Window.h"

namespace fendrel {

foundation::Result<void> launchApp(AppDelegate& delegate, FirstScreen firstScreen) {
  foundation::Bundle::setMainBundleName(cli::kAppBundleName);
  auto prepared = cli::prepareDevice();
  if (!prepared) return prepared.error();
  foundation::Bundle::resetMain();
  cli::removeAbandonedWrites();
  registerScreenArchiveClasses();
  useBrowserExtensionState();
  // No store exists here: the product sheet loads at once and shows what it was given.
  uikit::SKStoreProductViewController::setLoader([](uikit::SKStoreProductViewController& sheet) {
    std::weak_ptr<uikit::UIViewController> weak = sheet.shared_from_this();
    dispatch::DispatchQueue::main()->async([weak] {
      if (auto alive = std::dynamic_pointer_cast<uikit::SKStoreProductViewController>(weak.lock()))
        (void)alive->answerLoad(true);
    });
  });

  // A change of the system's time zone while the app runs is announced, as the platform does.
  (void)foundation::SystemTimeZoneWatch::start();
  // Memory running short on the machine is the app's memory warning.
  (void)foundation::MemoryPressureWatch::start([] {
    foundation::NotificationCenter::defaultCenter().post(uikit::UIApplicationDidReceiveMemoryWarningNotification);
  });
  delegate.didFinishLaunchingWithOptions({});
  // With no configuration host set, the built-in ones are placeholders: nothing is asked of them,
  // and the app shows what an earlier run fetched.
  if (cli::onlyBuiltInConfigurationHosts()) {
    Singleton& singleton = Singleton::shared();
    auto cached = tovel::CloudConfig::createFromCache(singleton.userDefs());
    const bool known = cached->lastSource().has_value();
    singleton.setCloudConfig(std::move(cached));
    // The configuration's own start would have applied its analytics setting.
    if (known) singleton.applyAnalyticsEnabled(tovel::CloudConfigSource::Local);
  }

  auto board = uikit::UIStoryboard::storyboardWithName("Main");
  if (!board) return board.error();
  auto first = (*board)->instantiateInitialViewController();
  if (!first) return first.error();
  delegate.window = uikit::UIWindow::create(uikit::UIScreen::main().bounds());
  auto show = [window = delegate.window, root = *first] {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  };
  if (firstScreen == FirstScreen::Now) {
    show();
    uikit::UIApplication::shared().finishLaunching();
    return {};
  }
  // Once: the registration is dropped by its first delivery. The block runs as an operation of
  // the main queue, so every observer of the notification has had it first.
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto token = std::make_shared<foundation::NotificationCenter::ObserverToken>();
  *token = center.addObserver(uikit::UIWindowDidBecomeVisibleNotification, foundation::OperationQueue::main(),
                              [token, show = std::move(show)](const foundation::Notification&) {
                                if (*token == 0) return;
                                foundation::NotificationCenter::defaultCenter().removeObserver(*token);
                                *token = 0;
                                show();
                              });
  // The launch ends here, before the window is on the screen: the window's own events (focus,
  // minimising, hiding) move the state on from active.
  uikit::UIApplication::shared().finishLaunching();
  return {};
}

void useDesktopServices(void* appWindow) {
  uikit::useDesktopShareServices();
  uikit::SFSafariViewController::setPageShower(
      [appWindow](const std::string& url, std::function<void()> close) -> foundation::Result<std::function<void()>> {
        browser::WebPageWindow::Options options;
        options.transientFor = appWindow;
        if (appWindow) {
          // The page takes the app window's size, as the sheet it stands for covers the screen.
          const auto size = uikit::UIScreen::main().bounds().size;
          options.width = static_cast<int>(size.width);
          options.height = static_cast<int>(size.height);
        }
        auto window = browser::WebPageWindow::open(url, foundation::DeviceRoot::browserPath(), std::move(close), options);
        if (!window) return window.error();
        // The sheet takes the page away when it goes: the window closes then.
        auto held = std::make_shared<std::unique_ptr<browser::WebPageWindow>>(std::move(*window));
        return std::function<void()>([held] { held->reset(); });
      });
}

}  // namespace fendrel
