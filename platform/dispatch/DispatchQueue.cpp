#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/dispatch/Thread.h"
#include "platform/dispatch/detail/QueueState.h"
#include "platform/dispatch/detail/TimerService.h"
#include "platform/foundation/NeverDestroyed.h"

namespace dispatch {
namespace detail {
namespace {

thread_local const QueueState* tCurrentQueue = nullptr;

// The global queue grows while every thread is busy, so blocks that wait on each other (a block
// waiting on a semaphore that a later block signals) do not starve; past this many threads new
// blocks wait for a free one.
constexpr int kMaxGlobalWorkers = 64;

void runSerial(const std::shared_ptr<QueueState>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->cv.wait(lock, [&] { return !state->blocks.empty() || state->ownerGone; });
    if (state->blocks.empty()) return;  // the queue is gone and drained
    Block block = std::move(state->blocks.front());
    state->blocks.pop_front();
    lock.unlock();
    {
      CurrentQueueScope scope(state.get());
      block();
      block = nullptr;  // what the block captured is released on this queue, before the next one
    }
    lock.lock();
  }
}

void runConcurrent(QueueState* state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idleWorkers;
    state->cv.wait(lock, [&] { return !state->blocks.empty(); });
    --state->idleWorkers;
    Block block = std::move(state->blocks.front());
    state->blocks.pop_front();
    lock.unlock();
    {
      CurrentQueueScope scope(state);
      block();
      block = nullptr;
    }
    lock.lock();
  }
}

}  // namespace

const QueueState* currentQueue() { return tCurrentQueue; }

CurrentQueueScope::CurrentQueueScope(const QueueState* state)
    : previous_(tCurrentQueue),
      previousLabel_(ThreadLabels::exchangeCurrentQueueLabel(state ? state->internedLabel : nullptr)) {
  tCurrentQueue = state;
}

CurrentQueueScope::~CurrentQueueScope() {
  tCurrentQueue = previous_;
  ThreadLabels::exchangeCurrentQueueLabel(previousLabel_);
}

QueueState& mainQueueState() {
  static foundation::NeverDestroyed<std::shared_ptr<QueueState>> state(
      std::make_shared<QueueState>(DispatchQueue::Kind::Main, "main-thread"));
  return **state;
}

}  // namespace detail

using detail::QueueState;

DispatchQueue::DispatchQueue(std::shared_ptr<QueueState> state) : state_(std::move(state)) {}

DispatchQueue::~DispatchQueue() {
  if (state_->kind != Kind::Serial) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->ownerGone = true;
  }
  // The worker drains what is left and ends on its own; nobody joins it, so this destructor may
  // run on that very thread (a block holding the last reference).
  state_->cv.notify_all();
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  static foundation::NeverDestroyed<std::shared_ptr<DispatchQueue>> queue(new DispatchQueue(
      std::shared_ptr<QueueState>(std::shared_ptr<QueueState>(), &detail::mainQueueState())));
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
  static foundation::NeverDestroyed<std::shared_ptr<DispatchQueue>> queue(new DispatchQueue(
      std::make_shared<QueueState>(Kind::Concurrent, "global-default")));
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label) {
  return std::shared_ptr<DispatchQueue>(
      new DispatchQueue(std::make_shared<QueueState>(Kind::Serial, std::move(label))));
}

void DispatchQueue::enqueue(std::function<void()> block) {
  if (!block) return;
  QueueState& state = *state_;
  std::unique_lock lock(state.mutex);
  state.blocks.push_back(std::move(block));
  switch (state.kind) {
    case Kind::Main:
      break;
    case Kind::Serial:
      if (!state.workerStarted) {
        state.workerStarted = true;
        startThread(state.label, [s = state_] { detail::runSerial(s); }).detach();
      }
      break;
    case Kind::Concurrent:
      if (static_cast<int>(state.blocks.size()) > state.idleWorkers &&
          state.workers < detail::kMaxGlobalWorkers) {
        ++state.workers;
        startThread("dispatch-global", [s = state_.get()] { detail::runConcurrent(s); }).detach();
      }
      break;
  }
  lock.unlock();
  if (state.kind == Kind::Main) {
    wakeMainLoop();
  } else {
    state.cv.notify_one();
  }
}

void DispatchQueue::sync(std::function<void()> block) {
  if (!block) return;
  const bool inline_ = state_->kind == Kind::Concurrent ||
                       (state_->kind == Kind::Main ? isMainThread() : isCurrent());
  if (inline_) {
    detail::CurrentQueueScope scope(state_.get());
    block();
    return;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  async([done, &block] {
    block();
    {
      std::lock_guard lock(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
}

void DispatchQueue::enqueueAfter(double delaySeconds, std::function<void()> block) {
  if (!block) return;
  Clock& clock = Clock::current();
  detail::TimerService::shared().schedule(clock, clock.deadlineAfter(delaySeconds),
                                          shared_from_this(), std::move(block));
}

void DispatchQueue::runQueuedBlock(void* block) {
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(block));
  (*owned)();
}

const std::string& DispatchQueue::label() const { return state_->label; }

DispatchQueue::Kind DispatchQueue::kind() const { return state_->kind; }

bool DispatchQueue::isCurrent() const {
  const QueueState* current = detail::currentQueue();
  if (state_->kind == Kind::Main) {
    return isMainThread() && (current == nullptr || current == state_.get());
  }
  return current == state_.get();
}

}  // namespace dispatch

namespace {

// The work of a function form as a block. A block of DispatchQueue's own comes out of its box
// whole, so that one that never runs is freed with its queue like any other; other work runs as
// work(context).
std::function<void()> blockFor(void* context, void (*work)(void*)) {
  if (work == &dispatch::DispatchQueue::runQueuedBlock) {
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(context));
    return std::move(*owned);
  }
  return [context, work] { work(context); };
}

}  // namespace

extern "C" void fendrel_dispatch_async_f(void* queue, void* context, void (*work)(void*)) {
  if (queue == nullptr || work == nullptr) return;
  static_cast<dispatch::DispatchQueue*>(queue)->enqueue(blockFor(context, work));
}

extern "C" void fendrel_dispatch_after_f(std::uint64_t when, void* queue, void* context, void (*work)(void*)) {
  if (queue == nullptr || work == nullptr) return;
  static_cast<dispatch::DispatchQueue*>(queue)->enqueueAfter(std::bit_cast<double>(when), blockFor(context, work));
}
