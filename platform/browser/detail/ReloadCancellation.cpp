#include "platform/browser/detail/ReloadCancellation.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <vector>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ShutdownWork.h"

namespace browser::detail {

struct ReloadCancellation::Active {
  std::mutex mutex;
  std::set<std::shared_ptr<State>> states;
  /// Set by the shutdown work: a reload that starts later is cancelled from its start.
  bool ending = false;
};

ReloadCancellation::Active& ReloadCancellation::active() {
  // Never destroyed: the shutdown work may run while the process's statics go away.
  static foundation::NeverDestroyed<Active> reloads;
  static foundation::NeverDestroyed<foundation::ShutdownWork::Registration> registration(
      foundation::ShutdownWork::add("end the browser's reloads", [] { cancelAll(); }));
  (void)registration;
  return *reloads;
}

ReloadCancellation::ReloadCancellation() {
  Active& reloads = active();
  std::lock_guard lock(reloads.mutex);
  state_->cancelled = reloads.ending;
  reloads.states.insert(state_);
}

ReloadCancellation::~ReloadCancellation() {
  {
    Active& reloads = active();
    std::lock_guard lock(reloads.mutex);
    reloads.states.erase(state_);
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->done = true;
    state_->child = 0;
  }
  state_->finished.notify_all();
}

void ReloadCancellation::cancelAll() {
  std::vector<std::shared_ptr<State>> states;
  {
    Active& reloads = active();
    std::lock_guard lock(reloads.mutex);
    reloads.ending = true;
    states.assign(reloads.states.begin(), reloads.states.end());
  }
  // All first: a reload may be waiting for the store lock that another one holds.
  for (const auto& state : states) state->cancel();
  // The exit that runs this work bounds the wait.
  for (const auto& state : states) state->waitUntilDone();
}

void ReloadCancellation::State::cancel() {
  std::lock_guard lock(mutex);
  cancelled = true;
  cancelledNow.notify_all();
  // The pid is still unreaped here (childEnded() clears it first), so it can only be our child.
  if (child > 0) ::kill(child, SIGKILL);
}

void ReloadCancellation::State::waitUntilDone() {
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
}

int ReloadCancellation::startChild(pid_t* pid, const std::function<int(pid_t*)>& spawn) {
  // Held across the spawn, so that a cancellation either comes first (and nothing starts) or
  // finds the child's pid.
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) return ECANCELED;
  const int error = spawn(pid);
  if (error == 0) state_->child = *pid;
  return error;
}

void ReloadCancellation::childEnded() {
  std::lock_guard lock(state_->mutex);
  state_->child = 0;
}

bool ReloadCancellation::waitUnlessCancelled(double seconds) {
  std::unique_lock lock(state_->mutex);
  return state_->cancelledNow.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return state_->cancelled; });
}

bool ReloadCancellation::isCancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

}  // namespace browser::detail
