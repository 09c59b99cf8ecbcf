/*
 * Provides the main screen's table cells: ListCell for a filter list and AppCell for a promoted
 * app, plus their registration with the archive. A ListCell reads its ListElement through a weak
 * pointer. configure fills the labels and makes the cell the element's cell delegate; after that,
 * the element's callbacks and the "listElementProgressUpdate" notification both lead to
 * progressUpdate. progressUpdate draws the switch, the applying spinner, the download button and
 * the spoken text from the element's state and from the enabled set that SharedAux records as
 * applied. Switch flips and spoken toggles go through setEnabled to the element, inside a trace
 * span when one is bound.
 */
#include "app/screens/ListCell.h"

#include <cmath>

#include "app/core/SharedAux.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSpan.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Accessibility.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Archive.h"
#include "platform/uikit/LayoutConstraint.h"

// A runtime class of the app's own image: traced as the app's, and named "Fendrel.ListCell".
RUNTIME_CLASS(fendrel::ListCell, uikit::UITableViewCell, "Fendrel.ListCell");

namespace fendrel {

using uikit::UIColor;

std::string listStateAccessibilityText(const ListElementState& state, SwitchApplied applied) {
  using Case = ListElementState::Case;
  // With the switch applied the text reads "(enabled, double tap to toggle)"; the waiting phrase
  // is inserted only when it is not applied.
  const std::string waiting = applied == SwitchApplied::Yes ? "" : " not applied yet,";
  switch (state.kind()) {
    case Case::NotDownloaded: return "(not downloaded yet)";
    case Case::PreparingForDownload: return "(preparing for download)";
    case Case::DownloadedDisabled: return "(disabled," + waiting + " double tap to toggle)";
    case Case::DownloadedEnabled: return "(enabled," + waiting + " double tap to toggle)";
    case Case::Downloading: {
      // The state carries a fraction; people hear a whole percentage, never more than 100.
      double percent = std::round(static_cast<double>(state.percent()) * 100.0);
      if (!(percent >= 0)) percent = 0;  // also NaN
      if (percent > 100) percent = 100;
      return "(downloading " + std::to_string(static_cast<int>(percent)) + "%)";
    }
  }
  // Reached only for a kind outside the switch; such a state reads as empty text.
  return {};
}

SwitchApplied listSwitchApplied(const std::string& listID, bool enabled) {
  // Applied means membership in the applied set matches the switch. A list that is enabled and in
  // the set is Yes, enabled but not in the set is No, and disabled and absent is Yes.
  return SharedAux::shared().appliedEnabledIDs().contains(listID) == enabled ? SwitchApplied::Yes : SwitchApplied::No;
}

namespace {

/// Whether the element's switch is shown and its position not yet in the browser.
bool switchWaits(const ListElement& element) {
  using Case = ListElementState::Case;
  const auto kind = element.state().kind();
  // A list that is not downloaded shows no switch, so it never waits.
  if (kind != Case::DownloadedDisabled && kind != Case::DownloadedEnabled) return false;
  return listSwitchApplied(element.obj().objectId(), kind == Case::DownloadedEnabled) == SwitchApplied::No;
}

}  // namespace

// The constructor is private, so the cell is made with new rather than make_shared. It must be
// owned by a shared_ptr for the shared_from_this calls in awakeFromNib and configure.
std::shared_ptr<ListCell> ListCell::createFromArchive() {
  std::shared_ptr<ListCell> cell(new ListCell());
  // The centre holds the cell weakly and drops the registration once the cell is gone.
  foundation::NotificationCenter::defaultCenter().addObserver(
      std::weak_ptr<ListCell>(cell), kProgressUpdateNotification,
      [](ListCell& self, const foundation::Notification&) { self.listElementProgressUpdate(); });
  return cell;
}

void ListCell::awakeFromNib() {
  UITableViewCell::awakeFromNib();
  // Outlets are weak; an outlet the archive did not connect is skipped.
  if (auto button = downloadButton.lock()) button->setStyle(ActivityIndicatorButtonStyle::outline);
  if (auto toggle = enabledSwitch.lock()) {
    // The switch's action is bound to the cell's shared pointer and calls switchFlipped on each
    // value change.
    toggle->addTarget<ListCell>(std::static_pointer_cast<ListCell>(shared_from_this()), "switchFlipped:",
                      uikit::UIControlEventValueChanged, [](ListCell& self, uikit::UIControl&) { self.switchFlipped(); });
  }
}

void ListCell::prepareForReuse() {
  UITableViewCell::prepareForReuse();
  if (auto icon = iconImageView.lock()) icon->setImage(nullptr);
  if (auto spinner = iconSpinner.lock()) spinner->startAnimating();
}

void ListCell::configure() {
  auto element = list.lock();
  if (!element) return;
  if (auto label = titleLabel.lock()) label->setText(element->name());
  if (auto label = countLabel.lock()) label->setText(std::to_string(element->count()) + " entries");
  if (auto label = descLabel.lock()) label->setText(element->desc());
  // Registering as the element's cell delegate lets the element call listElementProgressUpdate on
  // this cell when its state changes.
  element->setCellDelegate(std::static_pointer_cast<ListCell>(shared_from_this()));
  listElementProgressUpdate();
  // Lays out at once, so the new texts take their sizes before the cell is shown.
  layoutIfNeeded();
}

// The element's callback and the posted notification both end here.
void ListCell::listElementProgressUpdate() { progressUpdate(); }

void ListCell::progressUpdate() {
  auto element = list.lock();
  if (!element) return;
  using Case = ListElementState::Case;
  const ListElementState state = element->state();
  const bool downloaded = state.kind() == Case::DownloadedDisabled || state.kind() == Case::DownloadedEnabled;
  // A position the browser does not have yet is drawn faded, never as applied.
  const bool waits = switchWaits(*element);
  if (auto toggle = enabledSwitch.lock()) {
    toggle->setOn(state.kind() == Case::DownloadedEnabled);
    // Example: a downloaded list waiting for the browser shows its switch at 0.45 and an applied
    // one at 1.0. A list that is not downloaded hides the switch at 0 and shows the button
    // instead, because of the opposite alpha below.
    toggle->setAlpha(downloaded ? (waits ? kWaitingSwitchAlpha : 1.0) : 0.0);
  }
  if (auto spinner = applyingSpinner.lock()) {
    // A waiting switch turns the spinner only while SharedAux reports a compilation in flight;
    // otherwise it stays faded with the spinner stopped.
    if (waits && SharedAux::shared().compilationInFlight()) {
      spinner->startAnimating();
    } else {
      spinner->stopAnimating();
    }
  }
  if (auto button = downloadButton.lock()) {
    button->setAlpha(downloaded ? 0.0 : 1.0);
    // Downloading shows the fraction as a percentage ring and preparing shows a spinning ring,
    // each without the button's image. Every other state keeps the image with an inactive ring.
    button->changeActivityState([&](ActivityIndicatorButton::State& look) {
      switch (state.kind()) {
        case Case::Downloading:
          look.image = nullptr;
          look.progressBarStyle = ActivityIndicatorButtonProgressBarStyle::percentage(state.percent());
          break;
        case Case::PreparingForDownload:
          look.image = nullptr;
          look.progressBarStyle = ActivityIndicatorButtonProgressBarStyle::spinning();
          break;
        default: look.progressBarStyle = ActivityIndicatorButtonProgressBarStyle::inactive(); break;
      }
    });
    // The button takes no taps while a download runs or is being prepared, so a second download
    // cannot start from the cell.
    button->setUserInteractionEnabled(state.kind() != Case::Downloading &&
                                      state.kind() != Case::PreparingForDownload);
  }
  // The spoken state follows every change of the download state, not only switch flips.
  updateAppearance();
}

void ListCell::setEnabled(bool enabled) {
  auto element = list.lock();
  if (!element) return;
  // A change that cannot be stored leaves the element as it was; redrawing puts the switch back.
  if (!element->setEnabled(enabled)) progressUpdate();
}

void ListCell::switchFlipped() {
  // Storing the choice is traced inside the transaction of the tap, when traces are on.
  std::shared_ptr<DozidiSpan> span;
  // A child span is started only when the current hub's scope has a bound span. Its description is
  // the list's name, or none when the element is gone.
  if (auto bound = DozidiSDK::currentHub()->scope()->span()) {
    auto element = list.lock();
    span = bound->startChildWithOperation("app.list.enable", element ? std::optional(element->name()) : std::nullopt);
  }
  // The switch already shows its new position here, and that position is what is stored.
  if (auto toggle = enabledSwitch.lock()) setEnabled(toggle->isOn());
  updateAppearance();
  // The span covers both the storing and the spoken update.
  if (span) span->finish();
}

void ListCell::toggleSwitch() {
  auto element = list.lock();
  auto toggle = enabledSwitch.lock();
  if (!element || !toggle) return;
  const auto kind = element->state().kind();
  // A list that is not downloaded has no switch to flip, so a spoken double tap does nothing.
  if (kind != ListElementState::Case::DownloadedDisabled && kind != ListElementState::Case::DownloadedEnabled) return;
  // Flips the switch with animation, then stores whatever position it now shows.
  toggle->setOn(!toggle->isOn(), true);
  setEnabled(toggle->isOn());
  updateAppearance();
}

void ListCell::updateAppearance() {
  auto element = list.lock();
  if (!element) return;
  // The whole cell is one accessibility element, read as a button. The title label carries the
  // name and state, for example "Ads (downloading 46%)".
  isAccessibilityElement = true;
  if (auto label = titleLabel.lock()) {
    label->accessibilityLabel = element->name() + " " +
                                listStateAccessibilityText(element->state(), switchWaits(*element) ? SwitchApplied::No
                                                                                                    : SwitchApplied::Yes);
  }
  accessibilityTraits = uikit::UIAccessibilityTraitButton;
}

// The spinner is made with the cell but stays outside the view tree until startSpinner adds it.
AppCell::AppCell()
    : UITableViewCell(kReuseIdentifier),
      spinner(std::make_shared<uikit::UIActivityIndicatorView>(uikit::UIActivityIndicatorViewStyle::Gray)) {}

void AppCell::awakeFromNib() {
  UITableViewCell::awakeFromNib();
  auto icon = appImageView.lock();
  if (!icon) return;
  // The icon gets 12-point rounded corners, with clipping so the image follows them, and a thin
  // gray border.
  icon->layer()->setCornerRadius(12.0);
  icon->setClipsToBounds(true);
  icon->layer()->setBorderColor(UIColor::grayColor());
  icon->layer()->setBorderWidth(0.1);
}

void AppCell::prepareForReuse() {
  UITableViewCell::prepareForReuse();
  if (auto icon = appImageView.lock()) icon->setImage(nullptr);
  if (auto s = appSpinner.lock()) s->startAnimating();
}

void AppCell::startSpinner() {
  auto& content = contentView();
  // Each call adds the spinner to the content view and activates its trailing and centring
  // constraints anew.
  content->addSubview(spinner);
  spinner->setTranslatesAutoresizingMaskIntoConstraints(false);
  uikit::NSLayoutConstraint::activateConstraints(
      {spinner->trailingAnchor().constraintEqualTo(content->trailingAnchor(), -15.0),
       spinner->centerYAnchor().constraintEqualTo(content->centerYAnchor())});
  // From system version 13 the spinner takes the grouped secondary background; earlier systems get
  // the medium style on white.
  if (uikit::UIDevice::current().isAtLeast(13)) {
    spinner->setBackgroundColor(UIColor::secondarySystemGroupedBackgroundColor());
  } else {
    spinner->style = uikit::UIActivityIndicatorViewStyle::Medium;
    spinner->setBackgroundColor(UIColor::whiteColor());
  }
  spinner->startAnimating();
}

void registerCellArchiveClasses() {
  using R = uikit::ClassRegistry;
  // The "ListCell" registration serves as the marker that everything below is done, so a second
  // call returns at once.
  if (R::isRegistered("ListCell")) return;
  // ListCell goes through createFromArchive so that every archived cell observes the progress
  // notification; AppCell has a public constructor.
  R::registerClass("ListCell", "UITableViewCell", [] { return ListCell::createFromArchive(); });
  R::registerClass("AppCell", "UITableViewCell", [] { return std::make_shared<AppCell>(); });
  // Each outlet setter stores the archived view in the cell's weak field of the same name.
  R::registerOutlet<ListCell, uikit::UIImageView>("ListCell", "iconImageView",
                                                  [](ListCell& c, auto v) { c.iconImageView = v; });
  R::registerOutlet<ListCell, uikit::UIActivityIndicatorView>("ListCell", "iconSpinner",
                                                              [](ListCell& c, auto v) { c.iconSpinner = v; });
  R::registerOutlet<ListCell, uikit::UILabel>("ListCell", "titleLabel", [](ListCell& c, auto v) { c.titleLabel = v; });
  R::registerOutlet<ListCell, uikit::UILabel>("ListCell", "countLabel", [](ListCell& c, auto v) { c.countLabel = v; });
  R::registerOutlet<ListCell, uikit::UILabel>("ListCell", "descLabel", [](ListCell& c, auto v) { c.descLabel = v; });
  R::registerOutlet<ListCell, uikit::UISwitch>("ListCell", "enabledSwitch",
                                               [](ListCell& c, auto v) { c.enabledSwitch = v; });
  R::registerOutlet<ListCell, ActivityIndicatorButton>("ListCell", "downloadButton",
                                                       [](ListCell& c, auto v) { c.downloadButton = v; });
  R::registerOutlet<ListCell, uikit::UIActivityIndicatorView>("ListCell", "applyingSpinner",
                                                              [](ListCell& c, auto v) { c.applyingSpinner = v; });
  R::registerOutlet<AppCell, uikit::UIImageView>("AppCell", "appImageView",
                                                 [](AppCell& c, auto v) { c.appImageView = v; });
  R::registerOutlet<AppCell, uikit::UIActivityIndicatorView>("AppCell", "appSpinner",
                                                             [](AppCell& c, auto v) { c.appSpinner = v; });
  R::registerOutlet<AppCell, uikit::UILabel>("AppCell", "appTextLabel", [](AppCell& c, auto v) { c.appTextLabel = v; });
}

}  // namespace fendrel
