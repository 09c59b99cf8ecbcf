/*
 * Shows the stored whitelist in two sections, enabled rules first, by reading the whole list from
 * Singleton on each data-source call and filtering it by the enabled flag. Selecting a row or
 * tapping Add fills the one shared entry screen, which is made lazily and keeps this controller as
 * its weak delegate, and then pushes it. Deleting a row removes that rule from the store and
 * reloads both sections. Settings notifications and a watch of the shared settings reload the
 * table only when the stored rules differ from the last copy seen.
 */
#include "app/screens/WhitelistViewController.h"

#include <algorithm>

#include "app/core/SharedAux.h"
#include "app/core/Singleton.h"
#include "app/core/WhitelistSite.h"
#include "app/screens/GlobalBanner.h"
#include "app/screens/WhitelistRuleCell.h"
#include "app/screens/WhitelistSiteText.h"
#include "platform/foundation/FolderWatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaultsWatch.h"
#include "platform/uikit/Archive.h"
#include "platform/uikit/Log.h"
#include "platform/uikit/NavigationController.h"

// A runtime class of the app's own image: traced as the app's, and named "Fendrel.WhitelistViewController".
RUNTIME_CLASS(fendrel::WhitelistViewController, uikit::UIViewController, "Fendrel.WhitelistViewController");

namespace fendrel {

namespace {
constexpr int kRowAnimationAutomatic = 100;
constexpr double kEstimatedRowHeight = 20.0;

/// Why a stored rule whitelists nothing, by the whitelist's rule; none for a working rule.
std::optional<std::string> unusableReason(const WhitelistElement& rule) {
  // A rule whitelists nothing exactly when the whitelist's own parser refuses its text; the
  // parser's error is the reason shown.
  auto site = parseWhitelistSite(rule.url);
  if (site) return std::nullopt;
  return site.error().localizedDescription();
}
}  // namespace

std::shared_ptr<WhitelistEntryViewController> WhitelistViewController::whitelistEntryViewController() {
  // Only a successful load is kept. A failed load returns null without caching, so the next tap
  // tries again and logs again.
  if (entry_) return entry_;
  auto board = uikit::UIStoryboard::storyboardWithName("Shared");
  if (!board) {
    uikit::UIKitLog::write("cannot load the whitelist entry screen: " + board.error().localizedDescription());
    return nullptr;
  }
  auto made = (*board)->instantiateViewControllerWithIdentifier("WhitelistEntry");
  auto entry = made ? std::dynamic_pointer_cast<WhitelistEntryViewController>(*made) : nullptr;
  if (!entry) {
    uikit::UIKitLog::write("cannot load the whitelist entry screen: the storyboard Shared has no WhitelistEntry of "
                           "that class");
    return nullptr;
  }
  // shared_from_this requires this controller to be owned by a shared_ptr, as the registry's
  // factory makes it; the entry screen holds only a weak link back.
  entry->delegate = std::static_pointer_cast<WhitelistViewController>(shared_from_this());
  entry_ = std::move(entry);
  return entry_;
}

void WhitelistViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  if (!editBarButton) {
    editBarButton = std::make_shared<uikit::UIBarButtonItem>();
    editBarButton->title = "Add";
    editBarButton->accessibilityLabel = "Add rule";
    // The action holds only a weak reference, so a tap after the controller is gone does nothing.
    auto self = std::static_pointer_cast<WhitelistViewController>(shared_from_this());
    editBarButton->target = self;
    editBarButton->selector = "addTap:";
    editBarButton->action = [weak = std::weak_ptr<WhitelistViewController>(self)](uikit::UIBarButtonItem&) {
      if (auto alive = weak.lock()) alive->addTap();
    };
    navigationItem.rightBarButtonItems = {editBarButton};
  }
  if (auto table = tableView.lock()) table->estimatedRowHeight = kEstimatedRowHeight;
  // This is the baseline for settingsChanged, so the first notification reloads only if the store
  // differs from what the table was loaded with.
  shownWhitelist_ = Singleton::shared().whitelist();
  // This guard keeps a second viewDidLoad from adding a second observer and a second watch.
  if (!observing_) {
    observing_ = true;
    // The settings are shared by every program on the device root: a rule the command line adds
    // or removes while this screen is open shows here too.
    auto weak = std::weak_ptr<WhitelistViewController>(std::static_pointer_cast<WhitelistViewController>(shared_from_this()));
    foundation::NotificationCenter::defaultCenter().addObserver(
        weak, foundation::NSUserDefaultsDidChangeNotification,
        [](WhitelistViewController& s, const foundation::Notification&) { s.settingsChanged(); });
    // The watch is kept only when it starts; without it, the screen relies on the notification
    // alone.
    if (auto watch = foundation::UserDefaultsWatch::start(*Singleton::shared().userDefs())) settingsWatch_ = *watch;
  }
}

void WhitelistViewController::settingsChanged() {
  // Every change of the settings is announced, most of them not the whitelist's: the rows are
  // reloaded only when the stored rules differ, so that a swipe or a selection stays otherwise.
  auto stored = Singleton::shared().whitelist();
  // WhitelistElement equality decides this, so a change to a rule's site or enabled flag triggers
  // a reload.
  if (stored == shownWhitelist_) return;
  shownWhitelist_ = std::move(stored);
  if (auto table = tableView.lock()) table->reloadData();
}

void WhitelistViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // This is set only by selecting a row; when the entry screen pops back, that row's highlight
  // fades out.
  if (!lastSelectedIndexPath) return;
  if (auto table = tableView.lock()) table->deselectRowAtIndexPath(*lastSelectedIndexPath, true);
}

std::vector<WhitelistElement> WhitelistViewController::rules(long section) const {
  std::vector<WhitelistElement> out;
  // Section 0 takes the enabled rules and every other section the disabled ones, each in stored
  // order. Stored [a on, b off, c on] gives section 0 = [a, c] and section 1 = [b], so row 1 of
  // section 0 is c.
  for (auto& rule : Singleton::shared().whitelist())
    if (rule.enabled == (section == 0)) out.push_back(std::move(rule));
  return out;
}

long WhitelistViewController::numberOfSectionsInTableView(uikit::UITableView&) { return 2; }

long WhitelistViewController::numberOfRowsInSection(uikit::UITableView&, long section) {
  return static_cast<long>(rules(section).size());
}

std::shared_ptr<uikit::UITableViewCell> WhitelistViewController::cellForRowAtIndexPath(
    uikit::UITableView& table, const uikit::NSIndexPath& path) {
  auto cell = std::dynamic_pointer_cast<WhitelistRuleCell>(table.dequeueReusableCell(kRuleCellIdentifier, path));
  // The dequeue can give nothing or a cell of another class; a fresh cell then stands in.
  if (!cell) cell = std::make_shared<WhitelistRuleCell>(kRuleCellIdentifier);
  auto section = rules(path.section);
  // The store is re-read per call and may have changed since the row count was taken, so a row
  // past the end is left blank.
  if (path.row >= 0 && static_cast<std::size_t>(path.row) < section.size()) {
    const auto& rule = section[static_cast<std::size_t>(path.row)];
    // The row shows the readable form of the site, while the reason is judged on the stored text.
    cell->setRule(shownWhitelistSite(rule.url), unusableReason(rule));
  }
  return cell;
}

std::optional<std::string> WhitelistViewController::titleForHeaderInSection(uikit::UITableView&, long section) {
  return section == 0 ? "Enabled rules" : "Disabled rules";
}

double WhitelistViewController::heightForRowAtIndexPath(uikit::UITableView& table, const uikit::NSIndexPath& path) {
  auto section = rules(path.section);
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= section.size()) return uikit::UITableViewAutomaticDimension;
  // A stored entry that stands for no site has the reason under it, on as many lines as it takes.
  auto reason = unusableReason(section[static_cast<std::size_t>(path.row)]);
  if (!reason) return uikit::UITableViewAutomaticDimension;
  // A marked row is never shorter than the table's standard row height, even for a one-line
  // reason.
  return std::max(table.rowHeight, WhitelistRuleCell::heightForUnusableRule(*reason, table.bounds().size.width));
}

void WhitelistViewController::didSelectRowAtIndexPath(uikit::UITableView&, const uikit::NSIndexPath& path) {
  auto section = rules(path.section);
  auto entry = whitelistEntryViewController();
  if (!entry || path.row < 0 || static_cast<std::size_t>(path.row) >= section.size()) return;
  // The entry screen receives a copy of the rule, and configure must run after it is set so the
  // fields show this rule.
  entry->whitelistElement = section[static_cast<std::size_t>(path.row)];
  entry->configure();
  if (auto* navigation = navigationController()) navigation->pushViewController(entry, true);
  lastSelectedIndexPath = path;
}

// Reset before configure, so the shared entry screen drops whatever rule it edited last and opens
// empty.
void WhitelistViewController::addTap() {
  auto entry = whitelistEntryViewController();
  if (!entry) return;
  entry->whitelistElement.reset();
  entry->configure();
  if (auto* navigation = navigationController()) navigation->pushViewController(entry, true);
}

bool WhitelistViewController::canEditRowAtIndexPath(uikit::UITableView&, const uikit::NSIndexPath& path) {
  return path.row >= 0 && static_cast<std::size_t>(path.row) < rules(path.section).size();
}

void WhitelistViewController::commitEditingStyle(uikit::UITableView& table, EditingStyle style,
                                                 const uikit::NSIndexPath& path) {
  if (style != EditingStyle::Delete) return;
  auto section = rules(path.section);
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= section.size()) return;
  // The stored position, not the row: the sections split the stored list.
  Singleton& singleton = Singleton::shared();
  // The store is handed the element itself, not the row index, because the two sections are
  // filtered views of one stored list.
  if (auto removed = singleton.removeWhitelistElement(section[static_cast<std::size_t>(path.row)]); !removed) {
    // The rule is still stored, so its row stays.
    showWhitelistChangeFailed("Cannot remove the rule", removed.error());
  } else {
    // Applied now, as a list's switch is: a window closed on this screen finishes it.
    SharedAux::shared().recompileIfWhitelistChanged();
  }
  // Both sections are reloaded even on failure, so a row swiped for delete returns to its normal
  // state.
  table.reloadSections({0, 1}, kRowAnimationAutomatic);
}

void registerWhitelistArchiveClasses() {
  using R = uikit::ClassRegistry;
  using C = WhitelistViewController;
  // The entry screen and cell classes are registered before this class's guard, so each gets
  // registered even when this class already was; each has its own guard against registering twice.
  registerWhitelistEntryArchiveClasses();
  registerWhitelistRuleCellArchiveClass();
  if (R::isRegistered("WhitelistViewController")) return;
  R::registerClass("WhitelistViewController", "UIViewController", [] { return std::make_shared<C>(); });
  R::registerOutlet<C, uikit::UITableView>("WhitelistViewController", "tableView", [](C& c, auto v) {
    c.tableView = v;
  });
}

}  // namespace fendrel
