#include "app/core/SharedAux.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <utility>

#include "app/core/AppliedSettings.h"
#include "app/core/CrashReporting.h"
#include "app/core/ListElement.h"
#include "app/core/RuleCompiler/CachedListSelection.h"
#include "app/core/RuleCompiler/RuleCompiler.h"
#include "app/core/RuleCompiler/RuleFileWriting.h"
#include "app/core/SettingsKeys.h"
#include "app/core/Singleton.h"
#include "platform/browser/BrowserError.h"
#include "platform/browser/ContentBlockerManager.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/dispatch/OwnTimeLimit.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/StringArray.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

namespace fendrel {
namespace {

using foundation::Array;
using foundation::Value;

constexpr const char* kOutputFileName = "output.json";
using settings::kExtConfigIDsKey;
using settings::kExtConfigListNamesKey;


/// Stores a setting that only records what happened (a compilation date, list names); a write
/// that fails leaves the earlier value, which only makes a later step redo its work.
void store(foundation::UserDefaults& defaults, std::string_view key, const Value& value) {
  auto stored = defaults.set(key, value);
  (void)stored;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

/// `error` as analytics may carry it: its domain, its code and its description with every file
/// path cut to its last component. Paths name the user's folders (and so often the user); which
/// file failed is all the service needs.
foundation::Error withoutFilePaths(const foundation::Error& error) {
  std::vector<std::string> paths;
  for (std::optional<foundation::Error> e = error; e; e = e->underlyingError()) {
    if (auto path = e->userInfo()[foundation::kFilePathErrorKey].asString(); path && path->size() > 1) {
      paths.push_back(std::move(*path));
    }
  }
  // Longest first, so that a folder never cuts a path inside it short.
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string description = error.localizedDescription();
  for (const auto& path : paths) replaceAll(description, path, foundation::URL::fileURL(path).lastPathComponent());
  // Whatever other place on the device a description names.
  if (const std::string root = foundation::DeviceRoot::path(); root.size() > 1) replaceAll(description, root, "~device");
  if (const char* home = std::getenv("HOME"); home && std::string_view(home).size() > 1) {
    replaceAll(description, home, "~");
  }
  return foundation::Error::withDescription(error.domain(), error.code(), std::move(description));
}

/// tooManyRules, telling which lists gave how many rules and how many are over.
foundation::Error tooManyRulesError(const RuleCompilationReport& report) {
  std::string lists;
  for (const KeptRules& list : report.kept) {
    if (!lists.empty()) lists += ", ";
    lists += "'" + list.listID + "' (" + list.listName + ") " + std::to_string(list.count) + " rules";
  }
  std::size_t fromLists = 0;
  for (const KeptRules& list : report.kept) fromLists += list.count;
  if (report.writtenRules > fromLists) {
    lists += ", the whitelist " + std::to_string(report.writtenRules - fromLists) + " rule";
  }
  const std::size_t over = report.writtenRules - SharedAux::kMaximumRuleCount;
  return foundation::Error::withDescription(
      SharedAux::kErrorDomain, static_cast<std::int64_t>(SharedAux::Error::tooManyRules),
      "too many rules: the enabled lists make " + std::to_string(report.writtenRules) + " rules, " +
          std::to_string(over) + " over the " + std::to_string(SharedAux::kMaximumRuleCount) +
          " the browser takes (" + lists + ")");
}

/// Blocks the compile queue's thread until the browser answers or the time-out passes, whichever
/// comes first. Only one of the two ends the wait: an answer after the time-out is ignored.
struct ReloadWait {
  std::mutex mutex;
  bool answered = false;
  bool timedOut = false;
  dispatch::DispatchSemaphore semaphore{0};
};

}  // namespace

struct SharedAux::ReloadRequest {
  bool force = false;
  /// 0 for the first attempt of a request, 1 and 2 for its retries.
  int attempt = 0;
  /// The names of the enabled lists, for the analytics events.
  std::string config;
  /// What the rule file was built from, recorded on success. Its whitelist date is the one read as
  /// the compilation began: a change made while it ran is not in its rules and is compiled by the
  /// request that change queued.
  RuleFileOrigin origin;
  /// What the rule compiler left out.
  RuleCompilationReport rules;
};

struct SharedAux::BuiltRuleFile {
  RuleCompilationReport report;
  RuleFileOrigin origin;
};

bool CompilationOutcome::refusedForGood() const {
  if (joinJsonsError) {
    return joinJsonsError->is(SharedAux::kErrorDomain, static_cast<std::int64_t>(SharedAux::Error::tooManyRules));
  }
  // A rule file WebKit refused, and a damaged file of the browser's own, stay as they are until
  // someone changes them: asking again would only be told the same.
  return reloadError && (reloadError->domain() == browser::kWebKitRuleListErrorDomain ||
                         reloadError->is(browser::kBrowserErrorDomain,
                                         static_cast<std::int64_t>(browser::BrowserErrorCode::DamagedStateFile)));
}

foundation::Error SharedAux::makeError(Error error) {
  switch (error) {
    case Error::cantFormOutputUrl:
      return foundation::Error::withDescription(kErrorDomain, static_cast<std::int64_t>(error),
                                                "cannot form the URL of output.json: no app-group container");
    case Error::tooManyRules:
      return foundation::Error::withDescription(kErrorDomain, static_cast<std::int64_t>(error),
                                                "cannot compile the rule file: too many rules");
  }
  return foundation::Error(kErrorDomain, static_cast<std::int64_t>(error));
}

SharedAux& SharedAux::shared() {
  // Never destroyed: compile and browser threads may still use it while the process exits.
  static foundation::NeverDestroyed<SharedAux> instance;
  return *instance;
}

SharedAux::SharedAux() : compileQueue_(foundation::OperationQueue::create()) {
  compileQueue_->setName("Compile queue");
  compileQueue_->setMaxConcurrentOperationCount(1);
}

// ---------------------------------------------------------------------------------------------
// Compilation and reload

void SharedAux::recompileSafari(Recompilation recompilation) { recompile(recompilation == Recompilation::Always, 0); }

void SharedAux::recompile(bool force, int attempt) {
  Singleton& singleton = Singleton::shared();
  // One read of the enabled set: the compilation compiles exactly the set a success records.
  std::set<std::string> ids = singleton.extConfigIDs();
  // Read before the rule compiler reads the whitelist.
  const auto whitelistDate = singleton.userDefs()->date(settings::kWhitelistDateKey);
  // Whether the browser has what is stored is judged by what it took, from whichever program
  // handed it the rules: another program on the device root may have compiled since this one did.
  if (!force && judge(ids, whitelistDate).applied()) {
    {
      // Nothing waits: whatever failed before no longer keeps a change from the browser.
      std::lock_guard lock(retryMutex_);
      failuresInARow_ = 0;
      lastFailure_.reset();
    }
    setBusy(false);
    return;
  }
  ReloadRequest request{force, attempt, configText(ids), {}, {}};
  dispatch::DispatchQueue::main()->async([] { postBusyNotification(true); });

  auto joined = buildRuleFile(ids, whitelistDate);
  if (!joined) {
    singleton.analytics()->log("errJoinJsons", {{"error", Value(withoutFilePaths(joined.error()))}, {"config", request.config}});
    CompilationOutcome outcome;
    outcome.force = force;
    outcome.attempt = attempt;
    outcome.joinJsonsError = joined.error();
    // A rule file that cannot be written now (a full disk) may be written later; one with too
    // many rules never is.
    recordFailure(outcome, !outcome.refusedForGood());
    notifyObserver(outcome);
    // Last, so that whoever sees the busy state end has seen the outcome.
    setBusy(false);
    return;
  }
  request.rules = std::move(joined->report);
  request.origin = std::move(joined->origin);

  auto wait = std::make_shared<ReloadWait>();
  browser::ContentBlockerManager::reloadContentBlocker(
      kExtensionIdentifier, [this, wait, request](std::optional<foundation::Error> error) {
        {
          std::lock_guard lock(wait->mutex);
          if (wait->timedOut) return;
          wait->answered = true;
        }
        reloadCompletion(request, error);
        wait->semaphore.signal();
      });
  // Time in which this process was stopped does not count against the browser.
  const dispatch::OwnTimeLimit limit(kReloadTimeout);
  for (;;) {
    if (wait->semaphore.wait(std::max(0.0, limit.deadline() - dispatch::Clock::current().uptime()))) return;
    if (limit.expired()) break;
  }
  bool answered = false;
  {
    std::lock_guard lock(wait->mutex);
    answered = wait->answered;
    if (!answered) wait->timedOut = true;
  }
  if (answered) {
    // The answer came just at the time-out and is being handled; its signal follows.
    wait->semaphore.wait();
    return;
  }
  reloadCompletion(request, browser::makeSFError(browser::SFErrorCode::LoadingInterrupted,
                                                 "cannot reload the content blocker: the browser did not "
                                                 "answer within 120 seconds"));
}

void SharedAux::reloadCompletion(const ReloadRequest& request, const std::optional<foundation::Error>& error) {
  Singleton& singleton = Singleton::shared();
  if (!error) {
    {
      std::lock_guard lock(mutex_);
      lastSuccessfulCompilation_ = request.origin.enabledIDs;
    }
    recordRuleFileApplied(*singleton.userDefs(), request.origin);
    {
      // The browser takes reloads: a retry still waiting for its delay would only find its change
      // applied, or be superseded by the request of a newer one.
      std::lock_guard lock(retryMutex_);
      failuresInARow_ = 0;
      lastFailure_.reset();
      if (retryPolicy_ == RetryPolicy::UntilApplied) {
        std::erase_if(pendingRetries_, [](const auto& r) { return !r.second.handed; });
      }
    }
    CompilationOutcome outcome;
    outcome.force = request.force;
    outcome.attempt = request.attempt;
    outcome.rules = request.rules;
    notifyObserver(outcome);
    setBusy(false);
    return;
  }
  // The retry is scheduled before the event is sent, so that whoever sees the event also sees
  // the retry pending.
  CompilationOutcome outcome;
  outcome.force = request.force;
  outcome.attempt = request.attempt;
  outcome.reloadError = *error;
  outcome.rules = request.rules;
  // The browser's compiler refuses the same file again: only a changed file can help. A file it
  // ran out of time on it refuses at once until it changes or a user asks for it again, so a
  // retry would only be told so.
  recordFailure(outcome, !outcome.refusedForGood() &&
                            !browser::ContentBlockerManager::ranOutOfTimeOnLastRules(kExtensionIdentifier));
  singleton.analytics()->log("errRecompileSafari", {{"error", Value(*error)}, {"config", request.config}});
  notifyObserver(outcome);
  // A command's retry waiting for its delay keeps the busy state on; a running app's is a change
  // that waits, not a compilation (setBusy).
  setBusy(false);
}

void SharedAux::setCompilationObserver(CompilationObserver observer) {
  CompilationObserver replaced;
  std::unique_lock lock(observerMutex_);
  replaced = std::exchange(compilationObserver_, std::move(observer));
  const std::uint64_t generation = ++observerGeneration_;
  // The replaced observer's owner may go away when this returns: calls of it still running on
  // other threads end first. The wait gives the lock up while it sleeps.
  const auto self = std::this_thread::get_id();
  observerCallEnded_.wait(lock, [&] {
    return std::none_of(observerCalls_.begin(), observerCalls_.end(), [&](const auto& call) {
      return call.first != self && call.second < generation;
    });
  });
  lock.unlock();
  // What the replaced observer captured goes outside the lock.
  replaced = nullptr;
}

void SharedAux::notifyObserver(const CompilationOutcome& outcome) const {
  CompilationObserver observer;
  std::pair<std::thread::id, std::uint64_t> call;
  {
    std::lock_guard lock(observerMutex_);
    observer = compilationObserver_;
    if (!observer) return;
    call = {std::this_thread::get_id(), observerGeneration_};
    observerCalls_.push_back(call);
  }
  // The call is counted as running until it ends, by a return or a throw.
  struct CallEnd {
    const SharedAux& aux;
    std::pair<std::thread::id, std::uint64_t> call;
    ~CallEnd() {
      {
        std::lock_guard lock(aux.observerMutex_);
        auto it = std::find(aux.observerCalls_.begin(), aux.observerCalls_.end(), call);
        if (it != aux.observerCalls_.end()) aux.observerCalls_.erase(it);
      }
      aux.observerCallEnded_.notify_all();
    }
  } end{*this, call};
  // Called outside the lock: the observer may replace itself or take locks of its own. Its copy
  // goes before the call counts as ended.
  observer(outcome);
  observer = nullptr;
}

void SharedAux::setRetryPolicy(RetryPolicy policy) {
  std::lock_guard lock(retryMutex_);
  retryPolicy_ = policy;
}

SharedAux::RetryPolicy SharedAux::retryPolicy() const {
  std::lock_guard lock(retryMutex_);
  return retryPolicy_;
}

double SharedAux::retryDelay(int failedAttempts) {
  constexpr int kFixed = static_cast<int>(std::size(kRetryDelays));
  if (failedAttempts < 1) return kRetryDelays[0];
  if (failedAttempts <= kFixed) return kRetryDelays[failedAttempts - 1];
  double delay = kRetryDelays[kFixed - 1];
  for (int doubled = kFixed; doubled < failedAttempts && delay < kLongestRetryDelay; ++doubled) delay *= 2;
  return std::min(delay, kLongestRetryDelay);
}

void SharedAux::recordFailure(CompilationOutcome& outcome, bool mayRetry) {
  std::lock_guard lock(retryMutex_);
  ++failuresInARow_;
  const bool untilApplied = retryPolicy_ == RetryPolicy::UntilApplied;
  // A command's few retries are for a reload the browser failed; a rule file it could not write
  // waits for the next request.
  const bool retry =
      mayRetry && !retriesEnded_ &&
      (untilApplied || (!outcome.joinJsonsError && outcome.attempt < static_cast<int>(std::size(kRetryDelays))));
  if (retry) {
    const double delay = untilApplied ? retryDelay(failuresInARow_) : kRetryDelays[outcome.attempt];
    // One chain of retries at a time: a newer request's retry stands for every older one, which
    // would only compile the same stored settings again.
    if (untilApplied) std::erase_if(pendingRetries_, [](const auto& r) { return !r.second.handed; });
    const std::uint64_t id = nextRetryID_++;
    pendingRetries_[id] = PendingRetry{outcome.force, outcome.attempt + 1, false};
    dispatch::DispatchQueue::global()->asyncAfter(delay, [this, id] {
      std::lock_guard handLock(retryMutex_);
      handRetryLocked(id);
    });
    outcome.retryScheduled = true;
    outcome.retryDelay = delay;
  }
  lastFailure_ = outcome;
}

void SharedAux::handRetryLocked(std::uint64_t id) {
  auto found = pendingRetries_.find(id);
  if (found == pendingRetries_.end() || found->second.handed) return;
  found->second.handed = true;
  const PendingRetry retry = found->second;
  compileQueue_->addOperationWithBlock([this, id, retry] {
    {
      // Counted as pending until its own operation runs: while it waits in the queue it is
      // counted twice, never zero times, so no other compilation ends the busy state in between,
      // and this one, when it ends, sees itself as the only operation left.
      std::lock_guard lock(retryMutex_);
      pendingRetries_.erase(id);
    }
    recompile(retry.force, retry.attempt);
  });
}

bool SharedAux::retryInFlightLocked() const {
  // A running app's retry that waits for its delay is a change that waits, not a compilation.
  if (retryPolicy_ == RetryPolicy::Bounded) return !pendingRetries_.empty();
  return std::any_of(pendingRetries_.begin(), pendingRetries_.end(), [](const auto& r) { return r.second.handed; });
}

void SharedAux::retryNow() {
  std::lock_guard lock(retryMutex_);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, retry] : pendingRetries_) ids.push_back(id);
  for (const auto id : ids) handRetryLocked(id);
}

void SharedAux::endRetries() {
  {
    std::lock_guard lock(retryMutex_);
    retriesEnded_ = true;
  }
  retryNow();
}

std::optional<CompilationOutcome> SharedAux::lastFailure() const {
  std::lock_guard lock(retryMutex_);
  return lastFailure_;
}

void SharedAux::setBusy(bool busy) {
  if (!busy) {
    if (compileQueue_->operationCount() > 1) return;
    std::lock_guard lock(retryMutex_);
    if (retryInFlightLocked()) return;
  }
  dispatch::DispatchQueue::main()->async([busy] { postBusyNotification(busy); });
}

void SharedAux::postBusyNotification(bool busy) {
  foundation::NotificationCenter::defaultCenter().post(busy ? "busyOn" : "busyOff");
}

void SharedAux::recompileIfWhitelistChanged() {
  if (!appliedSettings().whitelistWaits) return;
  // One that waits in the queue reads the whitelist when it starts, so it takes this change too.
  if (whitelistCompilationQueued_.exchange(true)) return;
  compileQueue_->addOperationWithBlock([this] {
    whitelistCompilationQueued_.store(false);
    recompileSafari(Recompilation::Always);
  });
}

void SharedAux::recompileIfEnabledSetChanged() {
  if (!appliedSettings().enabledListsWait) return;
  // One that waits in the queue reads the enabled set when it starts, so it takes this change too:
  // a program that ends its work again and again queues no more than one.
  if (enabledSetCompilationQueued_.exchange(true)) return;
  // Unforced: a compilation of this set that succeeds meanwhile makes it a no-op.
  compileQueue_->addOperationWithBlock([this] {
    enabledSetCompilationQueued_.store(false);
    recompileSafari(Recompilation::IfChanged);
  });
}

bool SharedAux::compilationInFlight() const {
  if (compileQueue_->operationCount() > 0) return true;
  std::lock_guard lock(retryMutex_);
  return retryInFlightLocked();
}

bool SharedAux::finishCompilationsInFlight(const std::function<bool()>& stop, double timeoutSeconds) {
  // The compile queue's thread ends its work without waking the main loop: the loop looks again
  // now and then.
  dispatch::runMainLoopUntil([&] { return !compilationInFlight() || stop(); }, timeoutSeconds,
                             dispatch::Recheck::Periodically);
  return !compilationInFlight();
}

std::set<std::string> SharedAux::appliedEnabledIDs() const {
  auto has = appliedRuleFileOrigin(*Singleton::shared().userDefs());
  return has ? has->enabledIDs : std::set<std::string>{};
}

AppliedSettings SharedAux::appliedSettings() const {
  Singleton& singleton = Singleton::shared();
  return judge(singleton.extConfigIDs(), singleton.userDefs()->date(settings::kWhitelistDateKey));
}

AppliedSettings SharedAux::judge(const std::set<std::string>& enabledIDs,
                                 const std::optional<foundation::Date>& whitelistDate) const {
  Singleton& singleton = Singleton::shared();
  std::optional<CatalogueLists> catalogue;
  // Before the first catalogue is in place nothing is known of it: its lists are not taken for
  // lists that left it.
  if (singleton.catalogueKnown()) {
    auto lists = singleton.lists();
    std::vector<CloudObject> entries;
    entries.reserve(lists->size());
    for (const auto& element : *lists) entries.push_back(element->obj());
    catalogue = CatalogueLists::of(entries, enabledIDs);
  }
  return judgeAppliedSettings(*singleton.userDefs(), enabledIDs, whitelistDate, catalogue);
}

std::optional<std::set<std::string>> SharedAux::lastSuccessfulCompilation() const {
  std::lock_guard lock(mutex_);
  return lastSuccessfulCompilation_;
}

void SharedAux::reset() {
  compileQueue_->waitUntilAllOperationsAreFinished();
  {
    std::lock_guard lock(retryMutex_);
    std::erase_if(pendingRetries_, [](const auto& r) { return !r.second.handed; });
    retriesEnded_ = false;
    failuresInARow_ = 0;
    lastFailure_.reset();
  }
  std::lock_guard lock(mutex_);
  lastSuccessfulCompilation_.reset();
}

// ---------------------------------------------------------------------------------------------
// The enabled set and its names

foundation::Result<void> SharedAux::enableList(const CloudObject& obj) {
  return changeEnabledSet(Singleton::shared(), obj.objectId(), true);
}

foundation::Result<void> SharedAux::disableList(const CloudObject& obj) {
  return changeEnabledSet(Singleton::shared(), obj.objectId(), false);
}

foundation::Result<void> SharedAux::disableListNotInCatalogue(const std::string& id) {
  return changeEnabledSet(Singleton::shared(), id, false);
}

foundation::Result<void> SharedAux::changeEnabledSet(Singleton& singleton, const std::string& id, bool enable) {
  auto defaults = singleton.userDefs();
  std::set<std::string> ids;
  // One step of the store: another process enabling or disabling another list at the same time
  // keeps its change.
  auto stored = defaults->update(kExtConfigIDsKey, [&](Value& value) {
    ids.clear();
    if (const Array* array = value.array()) {
      for (const auto& element : *array) {
        // Anything but an array of strings reads as the empty set.
        const std::string* text = element.string();
        if (!text) {
          ids.clear();
          break;
        }
        ids.insert(*text);
      }
    }
    if (enable) {
      ids.insert(id);
    } else {
      ids.erase(id);
    }
    value = foundation::arrayOfStrings(ids);
  });
  if (!stored) return stored.error();
  auto found = singleton.listNames(ids);
  std::set<std::string> names(found.begin(), found.end());
  auto storedNames = singleton.extConfigListNames();
  if (storedNames && *storedNames == names) return {};
  // The names follow the set; they are only for analytics, and the next read of the set rewrites
  // them, so a failure here does not undo the change.
  store(*defaults, kExtConfigListNamesKey, foundation::arrayOfStrings(names));
  return {};
}

std::string SharedAux::listName(const std::string& forID) const {
  auto lists = Singleton::shared().lists();
  for (const auto& element : *lists) {
    if (element->obj().objectId() == forID) return element->obj().name();
  }
  return "";
}

std::vector<std::string> SharedAux::enabledListNames(const std::set<std::string>& ids) const {
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (const auto& id : ids) names.push_back(listName(id));
  return names;
}

std::string SharedAux::configText(const std::set<std::string>& ids) const {
  std::string text;
  bool first = true;
  for (const auto& name : enabledListNames(ids)) {
    if (!first) text.append(", ");
    text.append(name);
    first = false;
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// The rule compiler's inputs

std::optional<foundation::URL> SharedAux::appGroupFileURL(std::string_view name) {
  auto container = foundation::FileManager::defaultManager().containerURL(kAppGroupIdentifier);
  if (!container) return std::nullopt;
  return container->appendingPathComponent(name);
}

foundation::Result<RuleCompilationReport> SharedAux::joinJsons(const std::set<std::string>& enabledIDs) {
  auto built = buildRuleFile(enabledIDs, Singleton::shared().userDefs()->date(settings::kWhitelistDateKey));
  if (!built) return built.error();
  return std::move(built->report);
}

foundation::Result<SharedAux::BuiltRuleFile> SharedAux::buildRuleFile(
    const std::set<std::string>& enabledIDs, const std::optional<foundation::Date>& whitelistDate) {
  auto output = appGroupFileURL(kOutputFileName);
  if (!output) return makeError(Error::cantFormOutputUrl);
  // The rule file is written as it is made, in bounded memory, so it is traced as one streamed write.
  foundation::Result<BuiltRuleFile> result = makeError(Error::cantFormOutputUrl);
  traceStreamedFileWrite(output->path(), [&] {
    result = compileRuleFile(enabledIDs, whitelistDate, *output);
    return result.ok();
  });
  if (result) recordRuleFileBuilt(*Singleton::shared().userDefs(), result->origin);
  return result;
}

foundation::Result<SharedAux::BuiltRuleFile> SharedAux::compileRuleFile(
    const std::set<std::string>& enabledIDs, const std::optional<foundation::Date>& whitelistDate,
    const foundation::URL& output) {
  // One snapshot of the catalogue: the main thread may replace it during the compilation.
  auto catalogue = Singleton::shared().lists();
  auto buckets = RuleBuckets::open(output);
  if (!buckets) return buckets.error();
  const auto lists = selectCachedLists(enabledIDs, *catalogue);
  // Each list's version is taken before its file is read and again after: a file replaced in
  // between (a download of the same name) gets no version, so its list counts as waiting.
  std::map<std::string, std::string> versions;
  for (const auto& list : lists) versions.emplace(list.listID, listVersion(list.file.path()));
  auto report = bucketRules(lists, RuleWhitelist::make(enabledWhitelistDomains()), *buckets, traceStreamedFileRead);
  if (!report) return report.error();
  for (const auto& list : lists) {
    if (listVersion(list.file.path()) != versions[list.listID]) versions[list.listID].clear();
  }
  // Dropping the buckets unwritten removes their files: the rule file in force stays as it is.
  if (report->writtenRules > kMaximumRuleCount) return tooManyRulesError(*report);
  auto written = writeRuleFile(std::move(*buckets), output, foundation::Bundle::main()->url("blockerList", "json"));
  if (!written) return written.error();
  BuiltRuleFile built{std::move(*report), {enabledIDs, {}, std::move(versions), whitelistDate, std::move(*written)}};
  for (const auto& list : lists) built.origin.compiledLists.insert(list.listID);
  return built;
}

foundation::Result<RuleCompilationReport> SharedAux::joinJsons() { return joinJsons(Singleton::shared().extConfigIDs()); }

std::vector<std::string> SharedAux::enabledWhitelistDomains() const {
  std::vector<std::string> domains;
  for (const auto& element : Singleton::shared().whitelist()) {
    if (element.enabled) domains.push_back(element.url);
  }
  return domains;
}

std::vector<std::shared_ptr<ListElement>> SharedAux::listElements(const std::string& withID) const {
  std::vector<std::shared_ptr<ListElement>> matches;
  for (const auto& element : *Singleton::shared().lists()) {
    if (element->obj().objectId() == withID) matches.push_back(element);
  }
  return matches;
}

// ---------------------------------------------------------------------------------------------
// The catalogue refresh

std::optional<std::string> SharedAux::applyCloudConfig(tovel::CloudConfigSource source, Singleton& singleton,
                                                       std::function<void(bool)> completion) {
  const bool remote = source == tovel::CloudConfigSource::Remote;
  auto config = singleton.cloudConfig();
  if (!config) return "no configuration";
  auto raw = config->rawConfig();
  if (!raw || raw->empty()) return "the configuration is empty";
  // Both arrays must be there before anything changes. One element that makes no entry (not an
  // object, a bad id or date) is left out and recorded; the rest of the catalogue stands.
  const Array* apps = (*raw)["apps"].array();
  if (!apps) return "the configuration has no \"apps\" array";
  const Array* lists = (*raw)["lists"].array();
  if (!lists) return "the configuration has no \"lists\" array";
  auto base = config->baseUrl();

  std::vector<LeftOutCatalogueEntry> leftOut;
  singleton.setLists(sortedListElements(cloudObjects(*lists, CloudObject::Kind::List, base, &leftOut)));
  singleton.setApps(sortedApps(cloudObjects(*apps, CloudObject::Kind::App, base, &leftOut)));
  {
    SharedAux& service = SharedAux::shared();
    std::lock_guard lock(service.leftOutMutex_);
    service.leftOut_ = std::move(leftOut);
  }

  if (remote) {
    auto current = singleton.lists();
    if (singleton.launchCount() < 2 && !current->empty()) {
      const auto& first = current->front();
      // A list whose file is cached already starts no download, so nothing else would compile it
      // or show it enabled. A set that cannot be stored is not compiled. A download under way may
      // have stored the file by now (it is written off the main queue); its completion compiles it.
      if (changeEnabledSet(singleton, first->obj().objectId(), true) && !first->isDownloadInFlight() &&
          first->refreshCachedState()) {
        ListElement::compileService()->queueCompilation(Recompilation::IfChanged);
      }
    }
    // The browser's rules may hold lists the catalogue no longer has: they are compiled out. (A
    // list enabled and still downloading is compiled when its download ends.)
    if (!SharedAux::shared().appliedSettings().compiledListsNotInCatalogue.empty()) {
      ListElement::compileService()->queueCompilation(Recompilation::IfChanged);
    }
    SharedAux::shared().recompileIfWhitelistChanged();
  }
  dispatch::DispatchQueue::main()->async([completion = std::move(completion), remote] {
    if (completion) completion(remote);
  });
  return std::nullopt;
}

std::vector<CloudObject> SharedAux::cloudObjects(const foundation::Array& from, CloudObject::Kind kind,
                                                 const std::optional<foundation::URL>& baseUrl,
                                                 std::vector<LeftOutCatalogueEntry>* leftOut) {
  std::vector<CloudObject> objects;
  objects.reserve(from.size());
  const std::string section = kind == CloudObject::Kind::List ? "lists" : "apps";
  for (std::size_t at = 0; at < from.size(); ++at) {
    const auto* dictionary = from[at].dictionary();
    std::string whyNot = "not a JSON object";
    if (dictionary) {
      if (auto object = CloudObject::make(kind, *dictionary, baseUrl, &whyNot)) {
        objects.push_back(std::move(*object));
        continue;
      }
    }
    if (!leftOut) continue;
    std::string name;
    if (dictionary) name = (*dictionary)["name"].asString().value_or((*dictionary)["objectId"].asString().value_or(""));
    leftOut->push_back({section + "[" + std::to_string(at) + "]", std::move(name), std::move(whyNot)});
  }
  return objects;
}

std::vector<LeftOutCatalogueEntry> SharedAux::leftOutCatalogueEntries() const {
  std::lock_guard lock(leftOutMutex_);
  return leftOut_;
}

std::vector<CloudObject> SharedAux::sortedLists(const std::vector<CloudObject>& objects) {
  std::vector<CloudObject> shown;
  std::copy_if(objects.begin(), objects.end(), std::back_inserter(shown), [](const auto& o) { return !o.debugOnly(); });
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.num() < b.num(); });
  return shown;
}

std::vector<std::shared_ptr<ListElement>> SharedAux::sortedListElements(const std::vector<CloudObject>& objects) {
  const std::vector<CloudObject> shown = sortedLists(objects);
  std::vector<std::shared_ptr<ListElement>> elements;
  elements.reserve(shown.size());
  for (const auto& object : shown) {
    if (auto element = ListElement::make(object)) elements.push_back(std::move(element));
  }
  return elements;
}

std::vector<CloudObject> SharedAux::sortedApps(const std::vector<CloudObject>& objects) {
  std::vector<CloudObject> shown;
  std::copy_if(objects.begin(), objects.end(), std::back_inserter(shown), [](const auto& o) { return !o.debugOnly(); });
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.name() < b.name(); });
  return shown;
}

}  // namespace fendrel
