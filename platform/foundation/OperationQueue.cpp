/*
 * Runs operations on a dispatch queue under a concurrency limit. `addOperation` puts an entry in
 * `waiting_` and observes the operation's "isFinished". `startWaitingOperations` moves entries
 * from the front of `waiting_` to `running_`, up to `maxCount_`, and dispatches `run` for each.
 * `operationDidFinish`, reached from that observer or from `run`, frees the slot and starts the
 * next entries. `mutex_` guards the name, the limit and both lists, while dispatching and
 * operation calls happen outside it. `selfWhileBusy_` holds the queue alive from an add until both
 * lists are empty.
 */
#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/dispatch/ThreadLabels.h"
#include "platform/foundation/NeverDestroyed.h"

namespace foundation {
namespace {

// Saved and restored around each run, so nested runs on one thread leave `isCurrent` true only for
// the innermost queue.
thread_local const OperationQueue* tCurrentOperationQueue = nullptr;

// For example, 0 and -5 give 1, -1 stays unlimited, and 4 stays 4.
long normalisedMaxCount(long count) {
  if (count == OperationQueue::kDefaultMaxConcurrentOperationCount) return count;
  return count < 1 ? 1 : count;
}

}  // namespace

// Pairs an operation with its observer token, so the observer can be removed when it finishes;
// `running_` finds entries by pointer identity.
struct OperationQueue::Entry {
  std::shared_ptr<Operation> operation;
  Operation::ObserverToken token = 0;
};

OperationQueue::OperationQueue(std::shared_ptr<dispatch::DispatchQueue> target, long maxCount)
    : target_(std::move(target)), maxCount_(maxCount) {}

OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::create() {
  return std::shared_ptr<OperationQueue>(
      new OperationQueue(dispatch::DispatchQueue::global(), kDefaultMaxConcurrentOperationCount));
}

std::shared_ptr<OperationQueue> OperationQueue::main() {
  // Built once. `isMain_` is set before anyone can reach the queue, so
  // `setMaxConcurrentOperationCount` never changes its limit of 1.
  static foundation::NeverDestroyed<std::shared_ptr<OperationQueue>> queue([] {
    auto main = std::shared_ptr<OperationQueue>(new OperationQueue(dispatch::DispatchQueue::main(), 1));
    main->isMain_ = true;
    main->setName("NSOperationQueue Main Queue");
    return main;
  }());
  return *queue;
}

void OperationQueue::setName(std::string name) {
  // Interned outside the lock; an empty name leaves the label null, so `run` sets no label scope.
  const char* label = name.empty() ? nullptr : dispatch::ThreadLabels::intern(name);
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
  // Under the lock, so that of two names set at once the label is that of the name kept.
  label_.store(label, std::memory_order_release);
}

std::string OperationQueue::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void OperationQueue::setMaxConcurrentOperationCount(long count) {
  if (isMain_) return;
  {
    std::lock_guard lock(mutex_);
    maxCount_ = normalisedMaxCount(count);
  }
  // A raised limit may let waiting operations start right away.
  startWaitingOperations();
}

long OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(mutex_);
  return maxCount_;
}

bool OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation || operation->isExecuting() || operation->isFinished()) return false;
  // The exchange makes a second add of the same operation fail, even when two threads add it at
  // once.
  if (operation->enqueued_.exchange(true)) return false;
  auto entry = std::make_shared<Entry>();
  entry->operation = operation;
  std::weak_ptr<OperationQueue> weakSelf = weak_from_this();
  std::weak_ptr<Entry> weakEntry = entry;
  // Captures only weak pointers, so the observer keeps neither the queue nor the entry alive;
  // will-change notices and a false value are ignored.
  entry->token = operation->addObserver(
      "isFinished", [weakSelf, weakEntry](Operation& op, const std::string&, KeyValueChange change) {
        if (change != KeyValueChange::Did || !op.isFinished()) return;
        auto self = weakSelf.lock();
        auto found = weakEntry.lock();
        if (self && found) self->operationDidFinish(found);
      });
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(entry));
    // Set by the first add after the queue was empty; `operationDidFinish` releases it once both
    // lists are empty again.
    if (!selfWhileBusy_) selfWhileBusy_ = shared_from_this();
  }
  startWaitingOperations();
  return true;
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
  (void)addOperation(BlockOperation::create(std::move(block)));
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + running_.size();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  if (isMain_ && dispatch::isMainThread()) {
    // The main queue's operations run on this very thread: pump instead of blocking it.
    (void)dispatch::runMainLoopUntil([this] { return operationCount() == 0; }, dispatch::kForever);
    return;
  }
  std::unique_lock lock(mutex_);
  // Woken by `allFinished_` in `operationDidFinish`.
  allFinished_.wait(lock, [this] { return waiting_.empty() && running_.empty(); });
}

void OperationQueue::cancelAllOperations() {
  std::vector<std::shared_ptr<Operation>> operations;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and cancelled outside it, because cancelling may finish an operation
    // and re-enter `operationDidFinish`, which takes `mutex_`.
    for (const auto& entry : running_) operations.push_back(entry->operation);
    for (const auto& entry : waiting_) operations.push_back(entry->operation);
  }
  for (const auto& operation : operations) operation->cancel();
}

bool OperationQueue::isCurrent() const { return tCurrentOperationQueue == this; }

void OperationQueue::startWaitingOperations() {
  std::vector<std::shared_ptr<Entry>> toStart;
  {
    std::lock_guard lock(mutex_);
    // Entries enter `running_` before they are dispatched, so they count against the limit at
    // once. With a limit of 2, one running and three waiting, only one moves.
    while (!waiting_.empty() &&
           (maxCount_ < 0 || running_.size() < static_cast<std::size_t>(maxCount_))) {
      toStart.push_back(waiting_.front());
      running_.push_back(waiting_.front());
      waiting_.pop_front();
    }
  }
  for (auto& entry : toStart) {
    // The captured shared pointer keeps the queue alive until the block has run.
    target_->async([self = shared_from_this(), entry] { self->run(entry); });
  }
}

void OperationQueue::run(const std::shared_ptr<Entry>& entry) {
  const OperationQueue* previous = tCurrentOperationQueue;
  tCurrentOperationQueue = this;
  {
    // A named queue's operations show its name as their thread's queue, as its dispatch queue's
    // blocks show that queue's label.
    std::optional<dispatch::QueueLabelScope> named;
    if (const char* label = label_.load(std::memory_order_acquire)) named.emplace(label);
    entry->operation->start();
  }
  tCurrentOperationQueue = previous;
  // An operation cancelled before it started may finish without announcing it.
  if (entry->operation->isFinished()) operationDidFinish(entry);
}

void OperationQueue::operationDidFinish(const std::shared_ptr<Entry>& entry) {
  // Declared first so that it is released last, after this function no longer touches members.
  std::shared_ptr<OperationQueue> keepAlive;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(running_.begin(), running_.end(), entry);
    if (it == running_.end()) return;  // not running, or its slot is already free
    running_.erase(it);
    if (waiting_.empty() && running_.empty()) {
      // Moved out under the lock, but `keepAlive` drops the last reference only when the function
      // returns.
      keepAlive = std::move(selfWhileBusy_);
      allFinished_.notify_all();
      // A main loop waiting for this queue to empty sleeps until woken: wake it.
      dispatch::wakeMainLoop();
    }
  }
  // Removed outside the lock, after the slot is already free.
  entry->operation->removeObserver(entry->token);
  // The freed slot lets the next waiting operation start.
  startWaitingOperations();
}

}  // namespace foundation
