#include "platform/browser/detail/ReloadCancellation.h"

#include <signal.h>

#include <cerrno>

namespace browser::detail {

ReloadCancellation::ReloadCancellation(std::string name)
    : registration_(foundation::ShutdownWork::add(std::move(name), [state = state_] { state->cancel(); })) {}

ReloadCancellation::~ReloadCancellation() {
  {
    std::lock_guard lock(state_->mutex);
    state_->done = true;
    state_->child = 0;
  }
  state_->finished.notify_all();
  registration_.end();
}

void ReloadCancellation::State::cancel() {
  std::unique_lock lock(mutex);
  cancelled = true;
  // The pid is still unreaped here (childEnded() clears it first), so it can only be our child.
  if (child > 0) ::kill(child, SIGKILL);
  // The exit that runs this work bounds the wait.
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

bool ReloadCancellation::isCancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

}  // namespace browser::detail
