#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/CloudObject.h"
#include "app/core/Recompilation.h"
#include "app/core/RuleCompiler/RuleCheckReport.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/ValueFwd.h"

namespace foundation {
class OperationQueue;
template <typename T>
class NeverDestroyed;
}

namespace tovel {
enum class CloudConfigSource : std::uint8_t;
}  // namespace tovel

namespace fendrel {

class ListElement;
class Singleton;
struct AppliedSettings;

/// How one attempt of a compilation ended, as the compile service's observer learns it. A skipped
/// request (unforced, and the browser has what is stored) compiles nothing and has no outcome.
struct CompilationOutcome {
  /// The request's force flag.
  bool force = false;
  /// 0 for the first attempt of a request, 1 and up for its retries after a failed reload.
  int attempt = 0;
  /// Set when the rule compiler (joinJsons) failed: no reload was asked for, and only a running
  /// app (RetryPolicy::UntilApplied) tries again.
  std::optional<foundation::Error> joinJsonsError;
  /// Set when the browser reported an error for the reload, or did not answer in time. Neither
  /// error set: the browser reloaded the new rule file.
  std::optional<foundation::Error> reloadError;
  /// A failed attempt will be tried again, after retryDelay seconds on the clock.
  bool retryScheduled = false;
  /// Seconds until the retry; 0 when none is scheduled.
  double retryDelay = 0;
  /// What the rule compiler left out, per list, when it ran.
  RuleCompilationReport rules;

  bool succeeded() const { return !joinJsonsError && !reloadError; }
  /// True when the change compiled cannot be applied as it stands, however often it is tried: the
  /// rule file has more rules than the browser takes, or the browser's compiler refused it.
  /// Other failures (no answer in time, an interrupted load, a file that could not be written)
  /// may pass.
  bool refusedForGood() const;
};

/// The app's compile service: one process-wide instance owning the serial "Compile queue" on which
/// every compilation runs. A compilation rebuilds "output.json" from the enabled filter lists and
/// the whitelist (joinJsons) and asks the browser to reload the extension, which hands that file
/// to the browser. Each rule file built and each successful reload records what the file was built
/// from (AppliedSettings.h), so that an unforced request is skipped when the browser has what is
/// stored, whichever program on the device root handed it the rules; it tells the main screen through "busyOn" and
/// "busyOff" (default notification centre, main queue) that a compilation is running; it turns
/// failures into the analytics events "errJoinJsons" and "errRecompileSafari". The error of
/// "errJoinJsons" carries its domain, code and description with file paths cut to file names.
///
/// A failed reload (or one the browser leaves unanswered for kReloadTimeout seconds) is tried again
/// as the retry policy says (RetryPolicy), unless the browser refuses that file for good or its
/// compiler ran out of time on it: only a change of the file, or the user asking again, helps then.
///
/// An element of the configuration's "lists" or "apps" that makes no catalogue entry, and why.
struct LeftOutCatalogueEntry {
  /// Where it stands in the configuration: "lists[2]", "apps[0]".
  std::string where;
  /// Its "name" (else its "objectId") when it has one as text; empty otherwise.
  std::string name;
  std::string reason;
};

/// Thread-safety: every member may be called from any thread; the catalogue refresh and the
/// enabled-set changes are meant for the main thread, recompileSafari for the compile queue.
class SharedAux {
 public:
  /// The service's own errors (domain kErrorDomain).
  enum class Error : std::int64_t {
    cantFormOutputUrl = 0,  ///< the platform gives no app-group container for "output.json"
    tooManyRules = 1,       ///< the enabled lists and the whitelist make more rules than the browser takes
  };
  static constexpr const char* kErrorDomain = "Fendrel.SharedAux.Error";
  /// The platform error object of `error`.
  static foundation::Error makeError(Error error);

  /// The bundle identifier of the content-blocker extension the browser reloads.
  static constexpr const char* kExtensionIdentifier = "com.morvit.Fendrel.Quellbox";
  /// How long a compilation waits for the browser's answer. A browser that never answers would
  /// otherwise hold the compile queue, every later compilation and the busy state for ever; two
  /// minutes leave a slow engine ample time for a large rule file.
  static constexpr double kReloadTimeout = 120.0;
  /// Delays before the second and third attempt of a failed reload. Immediate, unbounded retries
  /// would hammer a browser that keeps refusing the file while the busy state never ends.
  static constexpr double kRetryDelays[] = {2.0, 4.0};
  /// The longest delay between two attempts of a running app that keeps trying: a browser that
  /// takes reloads again gets the change within a few minutes, while one that keeps refusing is
  /// asked a score of times an hour.
  static constexpr double kLongestRetryDelay = 180.0;

  /// How a failed attempt that may pass later is tried again.
  enum class RetryPolicy : bool {
    /// At most twice, after the delays of kRetryDelays, with the busy state on until the last
    /// attempt has ended: a command, which then says what waits and what applies it.
    Bounded,
    /// For as long as the change waits: a running app. After the delays of kRetryDelays, each
    /// delay is twice the one before, up to kLongestRetryDelay, and the delays grow across requests
    /// until an attempt succeeds. A failed rule compilation that may pass later (a disk that was
    /// full) is tried again too. While a retry waits for its delay the busy state is off and no
    /// compilation counts as in flight: the change waits, and lastFailure() says why.
    UntilApplied,
  };
  /// Sets how failed attempts are tried again from now on (Bounded unless set). Any thread.
  void setRetryPolicy(RetryPolicy policy);
  RetryPolicy retryPolicy() const;
  /// The delay of UntilApplied before the next attempt after `failedAttempts` failed ones in a row
  /// (1 and up).
  static double retryDelay(int failedAttempts);
  /// Runs a retry that waits for its delay at once: something tells that the browser may take the
  /// rules now (the user switched the extension on, another program ended). Any thread.
  void retryNow();
  /// For a program that ends: a retry that waits for its delay runs at once, and no attempt
  /// after this is tried again, so that the program tries once more and then ends. Any thread.
  void endRetries();
  /// The outcome of the last failed attempt since the last one that succeeded or found nothing to
  /// do, with its retry as scheduled then; none after a success. Any thread.
  std::optional<CompilationOutcome> lastFailure() const;
  /// The longest a compilation in flight may still take when a program ends: the wait for the
  /// browser's answer and a margin for building the rule file from the largest lists.
  static constexpr double kCompilationTimeLimit = kReloadTimeout + 30.0;
  /// The most rules the browser takes from one content blocker. A rule file with more is not
  /// written: the browser would refuse it whole and keep the earlier rules anyway.
  static constexpr std::size_t kMaximumRuleCount = 150000;

  /// The one instance, created on first use and never destroyed.
  static SharedAux& shared();

  /// The serial queue ("Compile queue", one operation at a time). Callers request a compilation by
  /// adding an operation whose body calls recompileSafari.
  std::shared_ptr<foundation::OperationQueue> compileQueue() const { return compileQueue_; }

  /// One compilation and reload, on the compile queue. Skipped (the busy state then ends) for
  /// `Recompilation::IfChanged` when the browser has what is stored (appliedSettings(): the enabled
  /// lists and the whitelist), never by what this process compiled earlier.
  /// Returns when the browser's answer has been handled, when the wait for it timed out, or at once
  /// when skipped or when the compiler failed.
  void recompileSafari(Recompilation recompilation);

  using CompilationObserver = std::function<void(const CompilationOutcome&)>;
  /// Calls `observer` with the outcome of every attempt that compiled (none unsets it). It is
  /// called on the thread where the outcome is known: the compile queue's for a compiler failure
  /// or an unanswered reload, the browser's completion thread for its answer; in every case after
  /// the service has acted on the outcome (recorded the set, scheduled the retry), before the busy
  /// state is ended and before the compile queue's operation ends. It must not wait for the compile
  /// queue. Safe from any thread. Returns once no other thread is still in a call of the observer
  /// it replaced, so that the owner of that observer may go away at once (an observer that
  /// replaces itself from its own call does not wait for that call).
  void setCompilationObserver(CompilationObserver observer);

  /// Ends or starts the busy state: posts the notification from the main queue, except that
  /// "busyOff" is not posted while another compilation waits in the queue or a retry is pending
  /// (that one will end the busy state itself).
  void setBusy(bool busy);
  /// Posts "busyOn" (true) or "busyOff" (false) on the calling thread.
  static void postBusyNotification(bool busy);

  /// Queues a forced compilation when the stored whitelist waits to be applied (its date differs by
  /// any amount from the one of the rules the browser has), unless one it queued earlier has not
  /// started yet (that one reads the whitelist when it starts). Called when the whitelist screens
  /// store a change, and when the main screen appears.
  void recompileIfWhitelistChanged();
  /// Queues an unforced compilation when the enabled lists wait to be applied (appliedSettings()):
  /// a change stored by a run that ended before its compilation reached the browser, a list that
  /// left the catalogue, a list whose file arrived after the browser took the set; unless one it
  /// queued earlier has not started yet (that one reads the enabled set when it starts). Called
  /// when the app starts and each time another program's work ends.
  void recompileIfEnabledSetChanged();

  /// Add or remove the list in the enabled set stored under "extConfigIDs", as one step of the
  /// settings store (a change of another process at the same time is kept); store the names under
  /// "extConfigListNames" when they differ from the stored ones. Compile nothing. Errors: the
  /// settings store could not write the set, which then stays as it was.
  foundation::Result<void> enableList(const CloudObject& obj);
  foundation::Result<void> disableList(const CloudObject& obj);
  /// Removes `id`, which no list of the catalogue carries any more, from the stored enabled set, as
  /// disableList does for a list of the catalogue. Compiles nothing. Errors as disableList.
  foundation::Result<void> disableListNotInCatalogue(const std::string& id);

  /// The name of the first catalogue list carrying `forID`; "" when there is none.
  std::string listName(const std::string& forID) const;
  /// One name per identifier, in the set's order.
  std::vector<std::string> enabledListNames(const std::set<std::string>& ids) const;

  /// `name` in the root of the app-group container; none when there is no container.
  static std::optional<foundation::URL> appGroupFileURL(std::string_view name);

  /// Rebuilds "output.json" from the lists of `enabledIDs` (visited in sorted order, each through
  /// the first catalogue element carrying it) and the enabled whitelist. The catalogue is read once,
  /// as one snapshot. Errors: cantFormOutputUrl without a container; tooManyRules, naming each list
  /// with its rule count and how many rules are over, when the rules kept pass kMaximumRuleCount
  /// (the previous "output.json" then stays); the platform's error when the
  /// built-in fallback cannot be copied into place, or when the rule file cannot be serialised or
  /// written (the previous "output.json" then stays). On success, the rules left out per list.
  foundation::Result<RuleCompilationReport> joinJsons(const std::set<std::string>& enabledIDs);
  /// As above, for the enabled set stored now.
  foundation::Result<RuleCompilationReport> joinJsons();

  /// The site of every enabled whitelist entry, in stored order, duplicates kept.
  std::vector<std::string> enabledWhitelistDomains() const;
  /// The catalogue elements whose entry has exactly `withID`, in catalogue order.
  std::vector<std::shared_ptr<ListElement>> listElements(const std::string& withID) const;

  /// Rebuilds the catalogue of `singleton` from its configuration's "lists" and "apps" (both must be
  /// arrays, else nothing changes, `completion` is not called and the reason is returned; an
  /// element that makes no entry is left out and recorded in leftOutCatalogueEntries()). On a
  /// remote refresh during the first launch the first list is enabled (and compiled when its file
  /// is cached already); every remote refresh then compiles when the browser's rules hold a list
  /// the catalogue no longer has, and checks the whitelist. `completion(remote)` runs
  /// on a later turn of the main queue. Called on the main queue. None when the catalogue was
  /// rebuilt.
  static std::optional<std::string> applyCloudConfig(tovel::CloudConfigSource source, Singleton& singleton,
                               std::function<void(bool)> completion);
  /// An entry per dictionary of `from` that makes one, in order, with links resolved against
  /// `baseUrl`; entries that are not dictionaries or do not make an entry are left out, and
  /// appended to `leftOut` when it is given.
  static std::vector<CloudObject> cloudObjects(const foundation::Array& from, CloudObject::Kind kind,
                                               const std::optional<foundation::URL>& baseUrl,
                                               std::vector<LeftOutCatalogueEntry>* leftOut = nullptr);
  /// The configuration's elements the last catalogue refresh left out, lists first.
  std::vector<LeftOutCatalogueEntry> leftOutCatalogueEntries() const;
  /// The display order of filter lists: debug-only entries dropped, stably sorted by num.
  static std::vector<CloudObject> sortedLists(const std::vector<CloudObject>& objects);
  /// The display list of filter lists: debug-only entries dropped, stably sorted by num, one list
  /// element per list entry (each of which at once checks its cache).
  static std::vector<std::shared_ptr<ListElement>> sortedListElements(const std::vector<CloudObject>& objects);
  /// The display list of apps: debug-only entries dropped, stably sorted by name (byte order).
  static std::vector<CloudObject> sortedApps(const std::vector<CloudObject>& objects);

  /// True while a compilation runs or waits: in the compile queue, or (RetryPolicy::Bounded) the
  /// retry of a failed reload waiting for its delay. Any thread.
  bool compilationInFlight() const;
  /// For a program that ends: runs the main loop until no compilation is in flight, `stop()`
  /// holds (checked whenever the loop wakes, a signal handler's wake-up included) or
  /// `timeoutSeconds` pass, so that a change the browser is being given reaches it. True when
  /// nothing is left in flight. Main thread.
  bool finishCompilationsInFlight(const std::function<bool()>& stop, double timeoutSeconds = kCompilationTimeLimit);

  /// Waits for the compile queue to finish, then forgets the last successful compilation, the last
  /// failure and the retries still waiting on the clock, which do not run (tests and benchmarks
  /// start each case over). The retry policy stays.
  void reset();
  /// The enabled set the browser's rules were compiled from, judged by the rule file the browser
  /// applies (appliedRuleFileOrigin); empty when it holds none the app knows.
  std::set<std::string> appliedEnabledIDs() const;
  /// What the browser has of the stored enabled set and whitelist, with the catalogue as this
  /// process knows it (none before the first catalogue is in place). The one judgement behind
  /// every skip, every "waits to be applied" and every verdict. Any thread.
  AppliedSettings appliedSettings() const;
  /// The enabled set of the last successful reload of this run, if any. A record only: another
  /// program may have compiled since, so no decision rests on it.
  std::optional<std::set<std::string>> lastSuccessfulCompilation() const;

 private:
  struct BuiltRuleFile;
  /// joinJsons with the whitelist date read before it, recording what the file was built from.
  foundation::Result<BuiltRuleFile> buildRuleFile(const std::set<std::string>& enabledIDs,
                                                  const std::optional<foundation::Date>& whitelistDate);
  /// The work of joinJsons once the output's place is known: buckets, checks and the file's write.
  foundation::Result<BuiltRuleFile> compileRuleFile(const std::set<std::string>& enabledIDs,
                                                    const std::optional<foundation::Date>& whitelistDate,
                                                    const foundation::URL& output);
  /// appliedSettings() for a given enabled set and whitelist date.
  AppliedSettings judge(const std::set<std::string>& enabledIDs,
                        const std::optional<foundation::Date>& whitelistDate) const;
  friend class foundation::NeverDestroyed<SharedAux>;
  SharedAux();
  struct ReloadRequest;

  void recompile(bool force, int attempt);
  void reloadCompletion(const ReloadRequest& request, const std::optional<foundation::Error>& error);
  /// Records the failed attempt `outcome` and schedules its retry as the policy says, unless it
  /// was the last attempt or retries have ended; sets the outcome's retry fields.
  void recordFailure(CompilationOutcome& outcome, bool mayRetry);
  /// Hands the retry `id`, unless handed or dropped already, to the compile queue. retryMutex_ held.
  void handRetryLocked(std::uint64_t id);
  /// Whether a retry keeps the busy state on and counts as in flight. retryMutex_ held.
  bool retryInFlightLocked() const;
  void notifyObserver(const CompilationOutcome& outcome) const;
  std::string configText(const std::set<std::string>& ids) const;
  static foundation::Result<void> changeEnabledSet(Singleton& singleton, const std::string& id, bool enable);

  const std::shared_ptr<foundation::OperationQueue> compileQueue_;
  mutable std::mutex mutex_;  // guards lastSuccessfulCompilation_
  std::optional<std::set<std::string>> lastSuccessfulCompilation_;
  mutable std::mutex observerMutex_;  // guards compilationObserver_ and observerCalls_
  mutable std::condition_variable observerCallEnded_;
  CompilationObserver compilationObserver_;
  /// Each observer set gets a new generation; the calls running now, by thread and generation.
  std::uint64_t observerGeneration_ = 0;
  mutable std::vector<std::pair<std::thread::id, std::uint64_t>> observerCalls_;
  /// A retry scheduled on the clock; `handed` once its operation is in the compile queue, where
  /// it stays counted until the operation starts.
  struct PendingRetry {
    bool force = false;
    int attempt = 0;
    bool handed = false;
  };
  mutable std::mutex retryMutex_;  // guards the members down to lastFailure_
  std::map<std::uint64_t, PendingRetry> pendingRetries_;
  std::uint64_t nextRetryID_ = 1;
  RetryPolicy retryPolicy_ = RetryPolicy::Bounded;
  bool retriesEnded_ = false;
  /// Failed attempts since the last one that succeeded or found nothing to do.
  int failuresInARow_ = 0;
  std::optional<CompilationOutcome> lastFailure_;
  /// A compilation queued by recompileIfWhitelistChanged() has not started yet.
  std::atomic<bool> whitelistCompilationQueued_{false};
  /// A compilation queued by recompileIfEnabledSetChanged() has not started yet.
  std::atomic<bool> enabledSetCompilationQueued_{false};
  mutable std::mutex leftOutMutex_;  // guards leftOut_
  std::vector<LeftOutCatalogueEntry> leftOut_;
};

}  // namespace fendrel
