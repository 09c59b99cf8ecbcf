#include "app/cli/AppSession.h"

#include <chrono>
#include <cstdlib>
#include <set>

#include "app/cli/CommandLine.h"
#include "app/cli/DeviceSetup.h"
#include "app/cli/EventLog.h"
#include "app/cli/ObservedAnalytics.h"
#include "app/cli/PrintingListCell.h"
#include "app/cli/StartChecks.h"
#include "platform/cli/ShownText.h"
#include "app/core/AppliedSettings.h"
#include "app/core/CrashReporting.h"
#include "app/core/ListElement.h"
#include "app/core/SettingsKeys.h"
#include "app/core/SharedAux.h"
#include "app/core/Singleton.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/dispatch/EndSignals.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONArrayCount.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/MemoryPressureWatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SystemTimeZoneWatch.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/ShutdownWork.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Application.h"

namespace fendrel::cli {
namespace {

constexpr const char* kConfigFailureEvents[] = {"errCloudConfigDownload", "errCloudConfigJSON",
                                                "errCloudConfigJSONErrorKey"};
/// How long the configuration may stay silent before the command line says that it waits for it:
/// an answer takes a fraction of a second, while a host that never answers holds a request for a
/// minute.
constexpr double kConfigurationNoticeSeconds = 5;
/// How long a compile runs before a terminal shows its progress line: most take under a second,
/// while a list of a hundred thousand rules keeps the browser's compiler busy for half a minute.
constexpr double kCompileProgressAfterSeconds = 3;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// The browser's summary of the rules it last applied for our extension ("ok rules=3 bytes=420"),
/// read from the copy it keeps; plain "ok" when that cannot be read.
std::string appliedRulesSummary() {
  const std::string path =
      foundation::DeviceRoot::browserPath() + "/applied/" + SharedAux::kExtensionIdentifier + ".json";
  auto data = foundation::FileManager::defaultManager().readRegularFile(path, browser::ContentBlockerManager::kMaxRuleFileLength);
  if (!data) return "ok";
  const std::size_t count = foundation::countJSONArrayElements(data->view()).value_or(0);
  return "ok rules=" + std::to_string(count) + " bytes=" + std::to_string(data->size());
}

/// The warning that names the whitelist entries a compilation found standing for no site.
std::string unusableWhitelistWarning(const std::vector<UnusableWhitelistEntry>& entries) {
  std::string named;
  for (const auto& entry : entries) {
    if (!named.empty()) named += "; ";
    named += doubleQuotedText(entry.url) + " (" + shownReason(entry.reason) + ")";
  }
  const bool one = entries.size() == 1;
  return std::string(kProgram) + ": warning: " + std::to_string(entries.size()) + " whitelist " +
         (one ? "entry stands" : "entries stand") + " for no site and whitelist" + (one ? "s" : "") +
         " nothing: " + named + ". Remove " + (one ? "it" : "them") +
         " with 'fendrel whitelist remove N' ('fendrel whitelist list' shows N) and add the site" + (one ? "" : "s") +
         " again.";
}

/// The text of a compilation outcome for event lines and messages.
std::string outcomeText(const CompilationOutcome& outcome) {
  if (outcome.joinJsonsError) {
    return "the rule file could not be compiled: " + outcome.joinJsonsError->localizedDescription();
  }
  if (outcome.reloadError) return outcome.reloadError->localizedDescription();
  return appliedRulesSummary();
}

}  // namespace


AppSession::AppSession(double timeoutSeconds)
    : timeoutSeconds_(timeoutSeconds), timeLimit_(timeoutSeconds, steadyClock_) {}

AppSession::~AppSession() {
  fendrel::finishLaunchTransaction();
  link_.reset();
  SharedAux::shared().setCompilationObserver(nullptr);
  auto& center = foundation::NotificationCenter::defaultCenter();
  if (busyOnToken_) center.removeObserver(busyOnToken_);
  if (busyOffToken_) center.removeObserver(busyOffToken_);
  if (reloadWaitToken_) center.removeObserver(reloadWaitToken_);
}

foundation::Result<void> AppSession::launch() {
  auto prepared = prepareDevice();
  if (!prepared) return prepared.error();
  // With no configuration host set, the built-in ones are placeholders: nothing is asked of them.
  // The app works from what an earlier run fetched, or does not start at all.
  if (onlyBuiltInConfigurationHosts()) {
    foundation::Bundle::setMainBundleName(kAppBundleName);
    Singleton& singleton = Singleton::shared();
    auto cached = tovel::CloudConfig::createFromCache(singleton.userDefs());
    const bool known = cached->lastSource().has_value();
    singleton.setCloudConfig(std::move(cached));
    if (!known) return {};
  }
  // The observer only records; the main thread prints and judges what it recorded.
  SharedAux::shared().setCompilationObserver([outcomes = outcomes_](const CompilationOutcome& outcome) {
    RecordedOutcome recorded{outcome, outcomeText(outcome)};
    std::lock_guard lock(outcomes->mutex);
    outcomes->list.push_back(std::move(recorded));
  });
  // A change of the system's time zone while the app runs is announced, as the platform does.
  (void)foundation::SystemTimeZoneWatch::start();
  // Memory running short on the machine is the app's memory warning.
  (void)foundation::MemoryPressureWatch::start([] {
    foundation::NotificationCenter::defaultCenter().post(uikit::UIApplicationDidReceiveMemoryWarningNotification);
  });
  startUp();
  if (EventLog::showsProgress()) scheduleDownloadProgress();
  // A configuration that only loads the cache has no start callback of the app's: its analytics
  // setting is applied here, once the front end is made.
  if (onlyBuiltInConfigurationHosts()) Singleton::shared().applyAnalyticsEnabled(tovel::CloudConfigSource::Local);
  scheduleConfigurationNotice();
  loadMainScreen();
  appear();
  compileStoredEnabledSet();
  // The command line runs in the foreground for as long as it runs: the launch ends active.
  uikit::UIApplication::shared().finishLaunching();
  return {};
}

foundation::Result<void> AppSession::openReadOnly() {
  auto prepared = prepareDevice();
  if (!prepared) return prepared.error();
  foundation::Bundle::setMainBundleName(kAppBundleName);
  Singleton& singleton = Singleton::shared();
  singleton.setCloudConfig(tovel::CloudConfig::createFromCache(singleton.userDefs()));
  // To the crash reporter this is a start like any other: it judges how the run before ended and
  // delivers the crashes earlier runs stored. They are made ready before the answer, since the
  // program ends soon after it; the end of the program sends them.
  if (startCrashReporter(fendrel::ReporterIntegrations::App, fendrel::StoredCrashReports::WhenAsked)) {
    fendrel::deliverStoredCrashReports(fendrel::kReporterFlushSeconds);
    fendrel::startReporterSession();
  }
  return {};
}

bool AppSession::startCrashReporter(fendrel::ReporterIntegrations integrations, fendrel::StoredCrashReports stored) {
  // FENDREL_DSN's address; without one the reporter stays off.
  if (!fendrel::startCrashReporter(integrations, stored)) return false;
  if (auto problem = fendrel::crashRecordingProblem()) {
    EventLog::shared().diagnostic(std::string(kProgram) + ": warning: " + shownReason(*problem));
  }
  return true;
}

void AppSession::scheduleConfigurationNotice() {
  dispatch::DispatchQueue::main()->asyncAfter(kConfigurationNoticeSeconds, [link = std::weak_ptr<Link>(link_)] {
    auto alive = link.lock();
    if (!alive || alive->session->remoteApplied_) return;
    for (const auto& host : alive->session->configurationHosts()) {
      if (!host.requesting) continue;
      EventLog::shared().diagnostic(std::string(kProgram) + ": waiting for the configuration from " +
                                    shownText(host.url.absoluteString()) + ", which has not answered yet (each host gets " +
                                    std::to_string(static_cast<int>(tovel::CloudConfig::kRequestTimeout)) +
                                    " seconds; --timeout ends the wait sooner)");
    }
  });
}

void AppSession::scheduleDownloadProgress() {
  dispatch::DispatchQueue::main()->asyncAfter(1, [link = std::weak_ptr<Link>(link_)] {
    auto alive = link.lock();
    if (!alive) return;
    AppSession& session = *alive->session;
    session.showDownloadProgress();
    session.scheduleDownloadProgress();
  });
}

void AppSession::showDownloadProgress() {
  // A compile under way has its own line.
  if (busy_) return;
  std::vector<std::string> shown;
  std::size_t downloading = 0;
  for (const auto& cell : cells_) {
    if (cell->isSettled()) continue;
    ++downloading;
    auto element = cell->element();
    if (!element || shown.size() == 3) continue;
    const auto percent = cell->downloadPercent();
    shown.push_back(quotedText(element->obj().objectId()) +
                    (percent ? " " + std::to_string(*percent) + "%" : std::string(" waiting")));
  }
  if (downloading == 0) {
    if (downloadsSince_) EventLog::shared().endProgress();
    downloadsSince_.reset();
    return;
  }
  const double now = steadySeconds();
  if (!downloadsSince_) downloadsSince_ = now;
  const double running = now - *downloadsSince_;
  if (running < kCompileProgressAfterSeconds) return;
  std::string names;
  for (const auto& one : shown) names += (names.empty() ? "" : ", ") + one;
  if (downloading > shown.size()) names += ", ...";
  EventLog::shared().progress(std::string(kProgram) + ": downloading " + std::to_string(downloading) +
                              (downloading == 1 ? " list (" : " lists (") + names + ") for " +
                              std::to_string(static_cast<long>(running)) + " s");
}

void AppSession::scheduleCompileProgress(std::uint64_t generation) {
  dispatch::DispatchQueue::main()->asyncAfter(1, [link = std::weak_ptr<Link>(link_), generation] {
    auto alive = link.lock();
    if (!alive) return;
    AppSession& session = *alive->session;
    if (!session.busy_ || session.busyGeneration_ != generation) return;
    const double running = steadySeconds() - session.busySince_;
    if (!session.reloadWaitsFor_.empty()) {
      EventLog::shared().progress(std::string(kProgram) + ": waiting for the browser's rules, held by " +
                                  shownReason(session.reloadWaitsFor_) + " (" + std::to_string(static_cast<long>(running)) +
                                  " s)");
    } else if (running >= kCompileProgressAfterSeconds) {
      EventLog::shared().progress(std::string(kProgram) + ": compiling the rules and waiting for the browser to take them (" +
                                  std::to_string(static_cast<long>(running)) + " s)");
    }
    session.scheduleCompileProgress(generation);
  });
}

void AppSession::startUp() {
  foundation::Bundle::setMainBundleName(kAppBundleName);
  removeAbandonedWrites();
  Singleton& singleton = Singleton::shared();

  // The app's own analytics front end with the command line listening in; it must be in place
  // before anything logs.
  singleton.setAnalyticsWrapper([](std::shared_ptr<tovel::AnalyticsTracker> made) {
    return std::make_shared<ObservedAnalytics>(std::move(made));
  });
  analytics_ = std::dynamic_pointer_cast<ObservedAnalytics>(singleton.analytics());
  // A front end made before the wrapper (nothing in this program does so) is listened to from the
  // outside only.
  if (!analytics_) analytics_ = std::make_shared<ObservedAnalytics>(singleton.analytics());

  if (startCrashReporter(fendrel::ReporterIntegrations::App, fendrel::StoredCrashReports::AtStart)) {
    fendrel::startReporterSession();
    fendrel::startLaunchTransaction();
  }

  (void)singleton.launchCount();
  // The app runs on without a place to keep its count; the user hears of it once.
  if (auto counted = singleton.countLaunch(); !counted) {
    EventLog::shared().diagnostic(std::string(kProgram) +
                                  ": warning: cannot store the launch count: " +
                                  shownReason(counted.error().localizedDescription()));
  }
}

void AppSession::loadMainScreen() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  busyOnToken_ = center.addObserver("busyOn", nullptr, [this](const foundation::Notification&) {
    busy_ = true;
    busySince_ = steadySeconds();
    if (EventLog::showsProgress()) scheduleCompileProgress(++busyGeneration_);
    printNewReloads();
    EventLog::shared().event("busyOn", {});
  });
  busyOffToken_ = center.addObserver("busyOff", nullptr, [this](const foundation::Notification&) {
    busy_ = false;
    EventLog::shared().endProgress();
    printNewReloads();
    EventLog::shared().event("busyOff", {});
  });

  reloadWaitToken_ = center.addObserver(browser::ContentBlockerReloadWaitNotification, nullptr,
                                        [this](const foundation::Notification& n) { reloadWaitChanged(n); });
  for (const char* event : kConfigFailureEvents) configFailuresAtLaunch_ += analytics_->count(event);
  // The event of an answer that is no configuration names only the address; its line gives the
  // reason the human messages give.
  analytics_->setConfigurationFailureReason(
      [config = std::weak_ptr<tovel::CloudConfigProvider>(Singleton::shared().cloudConfig())](
          const foundation::Value& url) -> std::optional<std::string> {
        auto cloudConfig = std::dynamic_pointer_cast<tovel::CloudConfig>(config.lock());
        const auto* address = url.url();
        if (!cloudConfig || !address) return std::nullopt;
        for (const auto& host : cloudConfig->hostStatuses()) {
          if (host.url == *address) return host.lastFailure;
        }
        return std::nullopt;
      });
  // The configuration lives for the whole process and keeps its callbacks: the callback reaches
  // the session only while it lives.
  Singleton::shared().cloudConfig()->addRefreshCallback([link = std::weak_ptr<Link>(link_)](tovel::CloudConfigSource source) {
    if (auto alive = link.lock()) alive->session->refresh(source);
  });
}

void AppSession::reloadWaitChanged(const foundation::Notification& notification) {
  reloadWaitsFor_ = notification.userInfo["holders"].asString().value_or("");
  if (reloadWaitsFor_.empty() || !namedHolders_.insert(reloadWaitsFor_).second) return;
  const bool stopped = notification.userInfo["stopped"].asBool().value_or(false);
  EventLog::shared().diagnostic(
      std::string(kProgram) + ": waiting for the browser's rules (" +
      shownText(notification.userInfo["lockFile"].asString().value_or("")) + "), held by " + shownReason(reloadWaitsFor_) +
      ": " +
      (stopped ? "it lets go of them once it is continued (`fg` in its terminal, or `kill -CONT` its process) or ends"
               : "it compiles rules of its own, and this command goes on once it is done") +
      " (--timeout ends the wait; Ctrl-C ends this command at once)");
}

void AppSession::refresh(tovel::CloudConfigSource source) {
  const bool remote = source == tovel::CloudConfigSource::Remote;
  EventLog::shared().event("configuration", {{"source", remote ? "remote" : "local"}});
  SharedAux::applyCloudConfig(source, Singleton::shared(), [](bool fromRemote) {
    Singleton& singleton = Singleton::shared();
    EventLog::shared().event("catalogue", {{"source", fromRemote ? "remote" : "local"},
                                           {"lists", singleton.lists()->size()},
                                           {"apps", singleton.apps()->size()}});
  });
  attachCells();
  if (remote) remoteApplied_ = true;
}

void AppSession::attachCells() {
  std::vector<std::shared_ptr<PrintingListCell>> cells;
  for (const auto& element : *Singleton::shared().lists()) {
    auto current = std::dynamic_pointer_cast<PrintingListCell>(element->cellDelegate());
    cells.push_back(current ? current : PrintingListCell::attach(element));
  }
  cells_ = std::move(cells);
  firstUnsettledCell_ = 0;
}

void AppSession::appear() { SharedAux::shared().recompileIfWhitelistChanged(); }

void AppSession::compileStoredEnabledSet() { SharedAux::shared().recompileIfEnabledSetChanged(); }

bool AppSession::configurationSettled() const {
  if (remoteApplied_) return true;
  auto config = std::dynamic_pointer_cast<tovel::CloudConfig>(Singleton::shared().cloudConfig());
  const std::size_t hosts = config ? config->configURLs().size() : 0;
  std::size_t failures = 0;
  for (const char* event : kConfigFailureEvents) failures += analytics_->count(event);
  return failures - configFailuresAtLaunch_ >= hosts;
}

bool AppSession::cellsSettled(bool enabledOnly) const {
  std::set<std::string> enabled;
  if (enabledOnly) enabled = Singleton::shared().extConfigIDs();
  auto settled = [&](std::size_t at) {
    if (cells_[at]->isSettled()) return true;
    if (!enabledOnly) return false;
    auto element = cells_[at]->element();
    return !element || !enabled.contains(element->obj().objectId());
  };
  if (enabledOnly) {
    for (std::size_t at = 0; at < cells_.size(); ++at) {
      if (!settled(at)) return false;
    }
    return true;
  }
  // With thousands of lists a scan of every cell after every block of the main loop took minutes.
  for (std::size_t at = std::min(firstUnsettledCell_, cells_.size()); at < cells_.size(); ++at) {
    if (settled(at)) continue;
    firstUnsettledCell_ = at;
    return false;
  }
  for (std::size_t at = 0; at < cells_.size(); ++at) {
    if (settled(at)) continue;
    firstUnsettledCell_ = at;
    return false;
  }
  return true;
}

bool AppSession::isQuiet() const {
  if (!configurationSettled()) return false;
  if (!cellsSettled(false)) return false;
  return !busy_ && SharedAux::shared().compileQueue()->operationCount() == 0;
}

bool AppSession::quietButForOtherDownloads() const {
  return configurationSettled() && cellsSettled(true) && !busy_ &&
         SharedAux::shared().compileQueue()->operationCount() == 0;
}

std::size_t AppSession::listsStillDownloading() const {
  std::size_t count = 0;
  for (const auto& cell : cells_) count += cell->isSettled() ? 0 : 1;
  return count;
}

AppSession::Wait AppSession::runUntilQuiet() {
  bool comparedWithTheBrowser = false;
  while (true) {
    if (timeLimit_.expired()) return Wait::TimedOut;
    // At least a moment: the limit may have been moved by a stop the clock has not caught up with.
    const double left = std::max(0.01, timeLimit_.deadline() - steadyClock_.uptime());
    const bool done =
        dispatch::runMainLoopUntil([this] { return dispatch::caughtEndSignal() != 0 || isQuiet(); }, left);
    if (dispatch::caughtEndSignal() != 0) return Wait::Interrupted;
    // Out of time, unless the program was stopped meanwhile: the limit says.
    if (!done) continue;
    // What the last blocks queued (a busy notification, a catalogue completion) runs before the
    // app counts as quiet.
    if (dispatch::drainMainQueue() != 0 || !isQuiet()) continue;
    // Once quiet, what the browser lacks is compiled before the end, once: a list file that
    // arrived after the compilation that would have taken it has nobody else to ask for one.
    if (comparedWithTheBrowser) break;
    comparedWithTheBrowser = true;
    if (!compileWhatWaits()) break;
  }
  printNewReloads();
  return Wait::Quiet;
}

bool AppSession::compileWhatWaits() {
  // A compilation of this run that failed would fail the same way again: the command's end says
  // what the browser lacks and what to do.
  const auto recorded = outcomesFrom(0);
  if (!recorded.empty() && !recorded.back().outcome.succeeded()) return false;
  if (SharedAux::shared().appliedSettings().applied()) return false;
  SharedAux::shared().compileQueue()->addOperationWithBlock(
      [] { SharedAux::shared().recompileSafari(Recompilation::IfChanged); });
  return true;
}

std::vector<AppSession::RecordedOutcome> AppSession::outcomesFrom(std::size_t from) const {
  std::lock_guard lock(outcomes_->mutex);
  if (from >= outcomes_->list.size()) return {};
  return {outcomes_->list.begin() + static_cast<std::ptrdiff_t>(from), outcomes_->list.end()};
}

void AppSession::printNewReloads() {
  auto recorded = outcomesFrom(printedOutcomes_);
  printedOutcomes_ += recorded.size();
  for (const auto& [outcome, text] : recorded) {
    // A compiler failure asked for no reload; the analytics observer writes its own line for it.
    if (outcome.joinJsonsError) continue;
    // Only a list's first attempt reports what it left out; a retry compiled the same lists.
    for (const auto& left : outcome.attempt == 0 ? outcome.rules.leftOut : std::vector<LeftOutRules>{}) {
      foundation::Dictionary reasons;
      for (std::size_t fault = 0; fault < kRuleFaultCount; ++fault) {
        if (left.byFault[fault] == 0) continue;
        reasons.set(std::string(describe(static_cast<RuleFault>(fault))), left.byFault[fault]);
      }
      EventLog::shared().event("rulesLeftOut", {{"list", left.listID},
                                                {"name", left.listName},
                                                {"count", left.total()},
                                                {"reasons", std::move(reasons)}});
    }
    if (outcome.attempt == 0 && !outcome.rules.unusableWhitelistEntries.empty()) {
      EventLog::shared().diagnostic(unusableWhitelistWarning(outcome.rules.unusableWhitelistEntries));
    }
    EventLog::shared().event("reload", {{"ok", outcome.succeeded()},
                                        {"outcome", text},
                                        {"attempt", outcome.attempt},
                                        {"force", outcome.force},
                                        {"retryScheduled", outcome.retryScheduled}});
  }
}

AppSession::CompileMark AppSession::compileMark() const {
  std::lock_guard lock(outcomes_->mutex);
  return {outcomes_->list.size()};
}

AppSession::CompileOutcome AppSession::compileOutcomeSince(const CompileMark& mark) const {
  CompileOutcome result;
  const auto recorded = outcomesFrom(mark.outcomes);
  for (const auto& [outcome, text] : recorded) {
    if (!outcome.joinJsonsError) ++result.reloads;
    if (outcome.succeeded()) result.anyReloadSucceeded = true;
  }
  // A compiler failure anywhere in the stretch fails it: its change never reached the browser.
  for (const auto& [outcome, text] : recorded) {
    if (!outcome.joinJsonsError) continue;
    result.ok = false;
    result.detail = text;
    result.refusedForGood = outcome.refusedForGood();
    return result;
  }
  if (!recorded.empty()) {
    result.ok = recorded.back().outcome.succeeded();
    result.detail = recorded.back().text;
    result.refusedForGood = recorded.back().outcome.refusedForGood();
  }
  return result;
}

std::shared_ptr<ListElement> AppSession::listElement(const std::string& id) const {
  for (const auto& element : *Singleton::shared().lists()) {
    if (element->obj().objectId() == id) return element;
  }
  return nullptr;
}

std::vector<std::string> AppSession::listIdentifiers() const {
  std::vector<std::string> ids;
  for (const auto& element : *Singleton::shared().lists()) ids.push_back(element->obj().objectId());
  return ids;
}

std::optional<tovel::CloudConfigSource> AppSession::configurationSource() const {
  auto config = std::dynamic_pointer_cast<tovel::CloudConfig>(Singleton::shared().cloudConfig());
  return config ? config->lastSource() : std::nullopt;
}

std::vector<tovel::CloudConfigHostStatus> AppSession::configurationHosts() const {
  auto config = std::dynamic_pointer_cast<tovel::CloudConfig>(Singleton::shared().cloudConfig());
  return config ? config->hostStatuses() : std::vector<tovel::CloudConfigHostStatus>{};
}

std::optional<foundation::Date> AppSession::cachedConfigurationDate() const {
  auto config = std::dynamic_pointer_cast<tovel::CloudConfig>(Singleton::shared().cloudConfig());
  return config ? config->cachedDate() : std::nullopt;
}

std::vector<std::string> AppSession::awaitedWork() const {
  std::vector<std::string> awaited;
  if (!configurationSettled()) {
    std::string hosts;
    for (const auto& host : configurationHosts()) {
      if (host.requesting) hosts += (hosts.empty() ? "" : ", ") + shownText(host.url.absoluteString());
    }
    awaited.push_back(hosts.empty() ? std::string("the next try of the configuration hosts")
                                    : "an answer from the configuration host " + hosts);
  }
  std::vector<std::string> downloading;
  for (const auto& cell : cells_) {
    if (cell->isSettled()) continue;
    if (auto element = cell->element()) downloading.push_back(element->obj().objectId());
  }
  if (!downloading.empty()) {
    std::string names;
    for (std::size_t at = 0; at < downloading.size() && at < 5; ++at) {
      names += (at ? ", " : "") + quotedText(downloading[at]);
    }
    if (downloading.size() > 5) names += ", ...";
    awaited.push_back("the download of " + std::to_string(downloading.size()) +
                      (downloading.size() == 1 ? " list (" : " lists (") + names + ")");
  }
  if (busy_ || SharedAux::shared().compileQueue()->operationCount() != 0) {
    awaited.push_back("the compilation of the rules and the browser's reload");
  }
  return awaited;
}

}  // namespace fendrel::cli
