#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <set>

#include "TovelCommon/CloudConfig.h"
#include "app/core/CrashReporting.h"
#include "app/core/SharedAux.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/OwnTimeLimit.h"
#include "platform/foundation/Result.h"

namespace fendrel {
class ListElement;
}
namespace foundation {
struct Notification;
}

namespace fendrel::cli {

class ObservedAnalytics;
class PrintingListCell;

/// One launch of the app, headless, with the main screen played by the command line.
///
/// launch() does what the app does when it starts: the app delegate's start-up (the crash
/// reporter, the launch count), then the main screen's loading (its refresh callback registered
/// with the configuration, which rebuilds the catalogue) and its appearing (a compilation when the
/// whitelist changed), and a compilation when the enabled set differs from the one last compiled.
/// Each list element gets a printing cell. runUntilQuiet() then pumps the main
/// loop until nothing is left to wait for. Everything runs on the main thread.
class AppSession {
 public:
  enum class Wait { Quiet, TimedOut, Interrupted };

  /// Where the compilations of a stretch of the run begin: the number of compilation outcomes the
  /// compile service had reported at a moment, to judge what happened after it.
  struct CompileMark {
    std::size_t outcomes = 0;
  };
  /// What the compilations since a mark came to.
  struct CompileOutcome {
    /// Reloads the browser handled (attempts included).
    std::size_t reloads = 0;
    /// False when the compiler failed during the stretch, or when the browser's last reload failed
    /// (after the retries) or was never answered.
    bool ok = true;
    /// The browser's last verdict ("ok rules=... bytes=..." from the rules it applied, or its
    /// error), or the compiler's error.
    std::string detail;
    /// The failure is one that retrying the same change cannot mend (too many rules, a rule file
    /// the browser's compiler refused).
    bool refusedForGood = false;
    /// Some reload of the stretch succeeded (a later one may still have failed).
    bool anyReloadSucceeded = false;
  };

  explicit AppSession(double timeoutSeconds);
  ~AppSession();
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  /// Prepares the device root (first use), then starts the app as described above. With
  /// FENDREL_CONFIG_BASES unset the configuration only loads what an earlier run fetched, and when
  /// there is none the app is not started (configurationSource() stays none). Errors: the
  /// device root could not be prepared.
  foundation::Result<void> launch();
  /// What a command that only reads does in place of launch(): prepares the device root, starts
  /// the crash reporter as any start does (it judges the run before and delivers the crash
  /// reports earlier runs stored) and puts a configuration in place that only loads the cache. Nothing is requested, downloaded or
  /// compiled, and the launch is not counted. Errors: the device root could not be prepared.
  foundation::Result<void> openReadOnly();

  /// Pumps the main loop until the app is quiet: the configuration answered or failed its first
  /// pass over the hosts, every list element downloaded or its download ended, no compilation
  /// queued or running and the busy state off. Once quiet, when the browser lacks what is stored
  /// and no compilation of the run failed, it compiles that once more and waits again. The
  /// time-out counts from the session's creation.
  Wait runUntilQuiet();

  /// After runUntilQuiet timed out: true when only downloads of lists that are not enabled kept
  /// the app from being quiet, so that the user's rules are in force.
  bool quietButForOtherDownloads() const;
  /// The lists whose download is under way or waiting for its turn.
  std::size_t listsStillDownloading() const;

  /// The main screen coming on screen again (after the whitelist screen): compiles when the
  /// whitelist changed.
  void appear();

  CompileMark compileMark() const;
  CompileOutcome compileOutcomeSince(const CompileMark& mark) const;

  /// The catalogue's element carrying `id`; none when there is none.
  std::shared_ptr<ListElement> listElement(const std::string& id) const;
  /// The identifiers of the catalogue's lists, in display order.
  std::vector<std::string> listIdentifiers() const;

  /// Where the configuration in use came from; none when there is none.
  std::optional<tovel::CloudConfigSource> configurationSource() const;
  /// The configuration's URLs with their last failures or their request under way; empty when the
  /// configuration is not the app's own.
  std::vector<tovel::CloudConfigHostStatus> configurationHosts() const;
  /// When the cached configuration loaded at start was fetched; none when unknown.
  std::optional<foundation::Date> cachedConfigurationDate() const;
  /// What keeps the app from being quiet, in plain words ("an answer from the configuration host
  /// http://…", "the download of 2 lists (a, b)", "the compilation and the browser's reload").
  std::vector<std::string> awaitedWork() const;

  ObservedAnalytics& analytics() const { return *analytics_; }
  double timeoutSeconds() const { return timeoutSeconds_; }

 private:
  /// Starts the crash reporter and says once when crashes are not recorded; false when it is off.
  bool startCrashReporter(fendrel::ReporterIntegrations integrations, fendrel::StoredCrashReports stored);
  /// Says on standard error, once, that the configuration has not answered yet, when it has not
  /// after a few seconds: a host that never answers keeps the app waiting for a minute.
  /// On a terminal, shows how long the compile under way has run, once it runs long, until it ends.
  void scheduleCompileProgress(std::uint64_t generation);
  void scheduleConfigurationNotice();
  /// On a terminal, shows the downloads under way, once they run long, until they end: a stalled
  /// list server otherwise leaves the terminal silent.
  void scheduleDownloadProgress();
  void showDownloadProgress();
  void startUp();
  void loadMainScreen();
  /// Says on standard error, once per holder, that the browser's reload waits for another program
  /// that holds the browser's rules, naming it and what ends the wait.
  void reloadWaitChanged(const foundation::Notification& notification);
  void refresh(tovel::CloudConfigSource source);
  /// Compiles an enabled set that a run stored but never got to the browser.
  void compileStoredEnabledSet();
  void attachCells();
  bool isQuiet() const;
  /// Whether every cell has settled; with `enabledOnly`, every cell of an enabled list. The main
  /// loop asks after every block, so the scan starts at the first cell last seen unsettled and
  /// goes over all cells only to confirm.
  bool cellsSettled(bool enabledOnly) const;
  bool configurationSettled() const;
  void printNewReloads();
  /// A compilation outcome with its text, taken when it was reported (the browser's applied rules
  /// may change with a later reload).
  struct RecordedOutcome {
    CompilationOutcome outcome;
    std::string text;
  };
  /// The outcomes the compile service reported from index `from` on.
  std::vector<RecordedOutcome> outcomesFrom(std::size_t from) const;
  /// When the browser lacks what is stored and no compilation of this run failed, queues one that
  /// compiles what waits; whether it did.
  bool compileWhatWaits();

  /// What callbacks registered with process-wide objects hold, weakly, to reach the session: it
  /// ends with the session. Used on the main thread only.
  struct Link {
    AppSession* session;
  };
  std::shared_ptr<Link> link_ = std::make_shared<Link>(Link{this});
  const double timeoutSeconds_;
  /// The --timeout limit, on the steady clock: it counts the time the program runs (waiting for
  /// another program included), not the time it was stopped.
  dispatch::RealClock steadyClock_;
  dispatch::OwnTimeLimit timeLimit_;
  std::shared_ptr<ObservedAnalytics> analytics_;
  std::vector<std::shared_ptr<PrintingListCell>> cells_;
  /// The first cell the last scan found unsettled.
  mutable std::size_t firstUnsettledCell_ = 0;
  std::uint64_t busyOnToken_ = 0;
  std::uint64_t busyOffToken_ = 0;
  std::uint64_t reloadWaitToken_ = 0;
  /// While the browser's reload waits for another program that holds the browser's rules: the
  /// words that name it; empty otherwise.
  std::string reloadWaitsFor_;
  /// The holders already named on standard error, so that each is named once.
  std::set<std::string> namedHolders_;
  bool busy_ = false;
  /// When the compile under way began (steady clock, seconds), and which one it is: a progress
  /// tick of an earlier compile stops.
  double busySince_ = 0;
  std::uint64_t busyGeneration_ = 0;
  /// Since when (steady clock, seconds) downloads have been under way without a pause.
  std::optional<double> downloadsSince_;
  bool remoteApplied_ = false;
  std::size_t configFailuresAtLaunch_ = 0;
  /// The compile service's outcomes, in the order reported. Shared with the service's observer,
  /// which may still be running on another thread when the session ends.
  struct Outcomes {
    std::mutex mutex;
    std::vector<RecordedOutcome> list;
  };
  const std::shared_ptr<Outcomes> outcomes_ = std::make_shared<Outcomes>();
  std::size_t printedOutcomes_ = 0;
};

}  // namespace fendrel::cli
