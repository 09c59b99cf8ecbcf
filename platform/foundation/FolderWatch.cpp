#include "platform/foundation/FolderWatch.h"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileWatchProblem.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/RetryOnInterrupt.h"
#include "platform/foundation/detail/FolderEvents.h"

namespace foundation {

using Callbacks = std::vector<std::function<void()>>;

/// Shared by the watch's owner, its thread and the runs of `changed` queued on the main queue, so
/// that each may outlive the others.
struct FolderWatch::State {
  std::string folder, entry, folderNoun, lostWhenEnded;
  std::uint32_t events = 0;
  std::function<void()> changed;
  /// An event descriptor that wakes the thread: to stop, or to answer afterPendingChanges().
  /// Closed with the state, which the thread holds until it ends.
  int wake = -1;
  std::atomic<bool> stopped{false};
  /// A run of `changed` waits in the main queue.
  std::atomic<bool> queued{false};

  std::mutex mutex;  // guards what follows
  std::thread thread;
  bool ended = false;
  Callbacks waiting;  ///< of afterPendingChanges(), not yet taken by the thread

  ~State() {
    if (wake >= 0) ::close(wake);
  }
  void wakeThread() const {
    const std::uint64_t one = 1;
    (void)retryOnInterrupt([&] { return ::write(wake, &one, sizeof one); });
  }
};

namespace {

void callEach(Callbacks callbacks) {
  for (auto& then : callbacks) then();
}

/// Queues a run of `changed` unless one waits already.
void queueChanged(const std::shared_ptr<FolderWatch::State>& state) {
  if (state->queued.exchange(true)) return;
  dispatch::DispatchQueue::main()->async([state] {
    // Cleared before the run: a change during the observers' work gives one more run.
    state->queued.store(false);
    if (!state->stopped.load()) state->changed();
  });
}

/// The thread's side of afterPendingChanges(). Callbacks are taken when the thread is woken and
/// answered when it is woken again with no event left to read; the second wake is its own, made
/// after taking them, so every event queued before a callback was asked for is acted on first.
class PendingChanges {
 public:
  explicit PendingChanges(FolderWatch::State& state) : state_(state) {}

  /// The thread was woken while no event was left to read. `folderWatched`: false while the
  /// folder is missing, when no change of the entry can come, so every callback is answered now.
  void woken(bool folderWatched) {
    std::uint64_t count = 0;
    (void)retryOnInterrupt([&] { return ::read(state_.wake, &count, sizeof count); });
    callEach(std::exchange(taken_, {}));
    {
      std::lock_guard lock(state_.mutex);
      taken_ = std::exchange(state_.waiting, {});
    }
    if (taken_.empty()) return;
    if (folderWatched) {
      state_.wakeThread();
    } else {
      callEach(std::exchange(taken_, {}));
    }
  }

  /// The watch ended: every callback is answered, and later ones are answered at once.
  void ended() {
    Callbacks left;
    {
      std::lock_guard lock(state_.mutex);
      state_.ended = true;
      left = std::exchange(state_.waiting, {});
    }
    callEach(std::exchange(taken_, {}));
    callEach(std::move(left));
  }

 private:
  FolderWatch::State& state_;
  Callbacks taken_;
};

/// Acts on changes until the watch stops (an empty result) or cannot go on (why not).
std::string watchUntilEnd(const std::shared_ptr<FolderWatch::State>& state, int inotify, int watch,
                          const FolderWatch::Check& check, PendingChanges& pending) {
  const std::string where = state->folderNoun + " " + state->folder;
  // The check's verdict on one change; the reason the watch ends when it failed.
  const auto act = [&](FolderChange change) -> std::optional<std::string> {
    auto verdict = check(change);
    if (!verdict) return verdict.error().localizedDescription();
    if (*verdict) queueChanged(state);
    return std::nullopt;
  };
  for (;;) {
    if (state->stopped.load()) return {};
    std::optional<std::string> why;
    switch (detail::waitForFolderEvent(inotify, watch, state->entry, state->wake)) {
      case detail::FolderEvent::EntryChanged:
        why = act(FolderChange::EntryChanged);
        break;
      case detail::FolderEvent::EventsLost:
        why = act(FolderChange::EventsLost);
        break;
      case detail::FolderEvent::Woken:
        pending.woken(true);
        break;
      case detail::FolderEvent::Failed:
        return "the watch of " + where + " failed: " + std::strerror(errno);
      case detail::FolderEvent::FolderGone:
        if ((why = act(FolderChange::FolderGone))) break;
        while ((watch = detail::watchFolderOnceMade(inotify, state->folder, state->events, state->wake)) < 0) {
          if (errno != ECANCELED) return "cannot watch " + where + " again: " + std::strerror(errno);
          if (state->stopped.load()) return {};
          pending.woken(false);
        }
        why = act(FolderChange::FolderBack);
        break;
    }
    if (why) return *why;
  }
}

void runWatch(const std::shared_ptr<FolderWatch::State>& state, int inotify, int watch, FolderWatch::Check check) {
  PendingChanges pending(*state);
  const std::string why = watchUntilEnd(state, inotify, watch, check, pending);
  // What the check holds (a descriptor of its own) goes with the watch, before it says it ended.
  check = nullptr;
  ::close(inotify);
  if (!why.empty() && !state->stopped.load()) postFileWatchProblem(why + "; " + state->lostWhenEnded, true);
  pending.ended();
}

}  // namespace

FolderWatch::FolderWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}

FolderWatch::~FolderWatch() { stop(); }

Result<std::shared_ptr<FolderWatch>> FolderWatch::start(Setup setup) {
  // Never destroyed: watches may be dropped after the end of main.
  static NeverDestroyed<std::mutex> mutex;
  static NeverDestroyed<std::map<std::string, std::weak_ptr<FolderWatch>>> running;
  const std::string key = setup.name + '\n' + setup.folder + '/' + setup.entry;
  // A watch that ended, held here: should this be its last reference, it goes (and its thread
  // is joined) after the lock below is let go of.
  std::shared_ptr<FolderWatch> ended;
  std::lock_guard lock(*mutex);
  for (auto it = running->begin(); it != running->end();) {
    it = it->second.expired() ? running->erase(it) : std::next(it);
  }
  if (auto found = running->find(key); found != running->end()) {
    if (auto watch = found->second.lock()) {
      std::lock_guard stateLock(watch->state_->mutex);
      if (!watch->state_->ended) return watch;
      ended = std::move(watch);
    }
  }
  const std::string cannot = "cannot watch " + setup.folderNoun + " " + setup.folder;
  const int inotify = ::inotify_init1(IN_CLOEXEC);
  if (inotify < 0) return Error::posix(errno, cannot);
  const int watched = detail::watchFolder(inotify, setup.folder, setup.events);
  const int wake = watched < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = errno;
    ::close(inotify);
    return Error::posix(error, cannot);
  }
  auto state = std::make_shared<State>();
  state->folder = std::move(setup.folder);
  state->entry = std::move(setup.entry);
  state->folderNoun = std::move(setup.folderNoun);
  state->lostWhenEnded = std::move(setup.lostWhenEnded);
  state->events = setup.events;
  state->changed = std::move(setup.changed);
  state->wake = wake;
  std::shared_ptr<FolderWatch> watch(new FolderWatch(state));
  // The thread holds the state, not the watch: the last owner's stop joins it.
  std::thread thread = dispatch::startThread(setup.name, [state, inotify, watched, check = std::move(setup.check)]() mutable {
    runWatch(state, inotify, watched, std::move(check));
  });
  {
    std::lock_guard stateLock(state->mutex);
    state->thread = std::move(thread);
  }
  (*running)[key] = watch;
  return watch;
}

void FolderWatch::stop() {
  std::thread thread;
  {
    std::lock_guard lock(state_->mutex);
    thread = std::move(state_->thread);
  }
  state_->stopped.store(true);
  state_->wakeThread();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return;
  }
  thread.join();
}

void FolderWatch::afterPendingChanges(std::function<void()> then) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->ended) {
      state_->waiting.push_back(std::move(then));
      then = nullptr;
    }
  }
  if (then) {
    then();
    return;
  }
  state_->wakeThread();
}

}  // namespace foundation
