#pragma once
// The app's main screen: the catalogue's filter lists with their switches and download buttons,
// the row that leads to the user's whitelist, and the promoted apps. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/ListCell.h"
#include "app/screens/TutorialViewController.h"
#include "TovelCommon/CloudConfig.h"
#include "platform/uikit/Label.h"
#include "platform/foundation/Date.h"
#include "platform/uikit/SystemSheets.h"
#include "platform/uikit/StackView.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/ViewController.h"

namespace foundation {
class FolderWatch;
}

namespace tovel {
class GlobalProgressBar;
}

namespace fendrel {

/// The bundle identifier of the browser extension whose state the screen checks.
inline constexpr const char* kExtensionBundleIdentifier = "com.morvit.Fendrel.Quellbox";

/// "Sep 13, 2020 at 12:26 PM": a medium date and a short time in the local time zone.
std::string formatListDate(const foundation::Date& date);

class FirstViewController : public uikit::UIViewController,
                            public uikit::UITableViewDataSource,
                            public uikit::UITableViewDelegate,
                            public ListCellDelegate,
                            public uikit::SKStoreProductViewControllerDelegate {
 public:
  enum Section : long { kListsSection = 0, kWhitelistSection = 1, kAppsSection = 2 };
  static constexpr double kEstimatedRowHeight = 76.0;

  /// What the archive calls: a screen with its tutorial and menu bar items.
  static std::shared_ptr<FirstViewController> createFromArchive();
  std::string className() const override { return "FirstViewController"; }

  std::weak_ptr<uikit::UITableView> tableView;
  std::weak_ptr<uikit::UIActivityIndicatorView> spinner;
  std::weak_ptr<uikit::UIBarButtonItem> moreBarButton;
  std::weak_ptr<uikit::UIBarButtonItem> tutorialBarButton;
  std::weak_ptr<uikit::UIStackView> logoStack;
  std::weak_ptr<uikit::UIStackView> busyStack;
  /// The line under the title that says what blocks now (in the logo stack).
  std::weak_ptr<uikit::UILabel> subtitleLabel;
  /// Shown in place of the lists while no configuration came and every host failed.
  std::shared_ptr<uikit::UILabel> configurationFailureLabel;
  /// The striped bar under the navigation bar, made on first use.
  std::shared_ptr<tovel::GlobalProgressBar> progressBar();
  bool gotData = false;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  /// A configuration was applied (`remote`: it came from the network): the table shows its rows.
  void configRefreshed(bool remote);
  void willForeground();
  /// Every configuration host failed and no configuration is known: the screen stops its spinners
  /// and says what failed; `hosts` are the hosts with their failures.
  void configurationFailed(const std::vector<tovel::CloudConfigHostStatus>& hosts);
  /// Says under the title what the browser blocks with now: the lists its rules were last compiled
  /// from (by any program on the device root) and the extension's state.
  void updateSubtitle();
  void busyOn();
  void busyOff();
  /// The shared settings changed on disk (this program or another on the device root): the
  /// lists' switches follow the stored enabled set and show whether the browser has it, and the
  /// subtitle what the browser has.
  void settingsChanged();
  /// Applies what is stored but not in the browser's rules (the enabled lists, the whitelist):
  /// queues the compilation the compile service finds needed. At each appearance, and each time
  /// the `fendrel` commands at work on the device root are done.
  void applyWhatWaits();
  /// Asks the browser whether the extension is on and warns when it is off. Nothing before the
  /// tutorial was shown, or while the screen presents another controller.
  void checkContentBlockerState();
  /// Asks the browser whether the extension is on, for the subtitle (another program may have
  /// switched it) and, with `bannerWhenOff`, for the warning when it is off.
  void askExtensionState(bool bannerWhenOff = false);
  /// The warning that the extension is off, with a button that opens the tutorial.
  void showNotActivatedBanner();
  void tryToRateOnce();
  void showTutorial();
  void showMoreMenu();
  void rateFromMenu();
  void shareFromMenu();
  void learnMoreFromMenu();
  /// Presents the tutorial from this screen, marking it as shown.
  void presentTutorial(TutorialViewController::LaunchContext context);

  /// The newest "modifiedAt" of the catalogue's lists; none without lists.
  static std::optional<foundation::Date> newestListDate();

  long numberOfSectionsInTableView(uikit::UITableView& table) override;
  long numberOfRowsInSection(uikit::UITableView& table, long section) override;
  std::shared_ptr<uikit::UITableViewCell> cellForRowAtIndexPath(uikit::UITableView& table,
                                                                const uikit::NSIndexPath& path) override;
  std::optional<std::string> titleForHeaderInSection(uikit::UITableView& table, long section) override;
  std::optional<std::string> titleForFooterInSection(uikit::UITableView& table, long section) override;
  double heightForRowAtIndexPath(uikit::UITableView& table, const uikit::NSIndexPath& path) override;
  void didSelectRowAtIndexPath(uikit::UITableView& table, const uikit::NSIndexPath& path) override;
  void scrollViewWillBeginDragging(uikit::UIScrollView& scrollView) override;
  void productViewControllerDidFinish(uikit::SKStoreProductViewController& controller) override;

 private:
  FirstViewController() = default;
  std::shared_ptr<FirstViewController> self();
  /// What the screen does each time it appears or the app returns to the foreground.
  void cameIntoView();
  void tryToRate();
  void openApp(const uikit::NSIndexPath& path, const CloudObject& app);
  /// Names, once each, what keeps the commands' ends from reaching the app: a program that holds
  /// the lock of the commands at work exclusively (the commands cannot mark their work), or a
  /// command at work that is stopped. Said as a watch problem, a few seconds after a change of the
  /// settings.
  void nameWhatHoldsTheSettings();
  /// The busy strip says which program the browser's reload waits for, while it waits for one
  /// that holds the browser's rules, and that the rules are compiling otherwise.
  void reloadWaitChanged(const foundation::Notification& notification);

  std::shared_ptr<tovel::GlobalProgressBar> progressBar_;
  std::shared_ptr<uikit::UIBarButtonItem> ownedMoreItem_;
  std::shared_ptr<uikit::UIBarButtonItem> ownedTutorialItem_;
  bool triedToRateOnce_ = false;
  /// The browser's switch for the extension as last heard; none until the browser answered.
  std::optional<bool> extensionEnabled_;
  /// Every configuration host failed while no configuration was known.
  bool catalogueFailed_ = false;
  /// A compilation runs, as the busy notifications last said: the one that ends posts busy-off
  /// while the compile queue still counts it, so the queue cannot tell.
  bool compiling_ = false;
  bool observing_ = false;
  /// The watches of what other programs change (the settings, the browser's switch, the end of
  /// their work), for as long as the screen lives.
  std::vector<std::shared_ptr<foundation::FolderWatch>> watches_;
  /// The holders of the commands' lock last named.
  std::string namedSettingsHolders_;
  /// The busy strip's own text ("Compiling the rules..."), kept while it names a program waited for.
  std::optional<std::string> compilingText_;
};

/// Shows the warning banner that the browser extension is off; its "Tutorial" button runs
/// `openTutorial`. The banner is shown even when the screen that asked is gone.
void showExtensionDisabledBanner(std::function<void()> openTutorial);

/// Hides any banner shown, animated.
void hideGlobalBanners();

/// Presents the share sheet for the app from `source`, anchored on `anchor`.
void presentAppShareSheet(uikit::UIViewController& source, const std::shared_ptr<uikit::UIBarButtonItem>& anchor);

void registerFirstViewControllerArchiveClasses();

}  // namespace fendrel
