#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/OperationQueue.h"

namespace foundation {

struct NotificationCenter::Entry {
  ObserverToken token = 0;
  std::string name;  ///< empty: every notification
  std::shared_ptr<OperationQueue> queue;
  const void* identity = nullptr;
  bool weaklyHeld = false;
  std::weak_ptr<const void> observer;
  Block block;

  // Deliveries of this entry running now, on any thread, and whether it was removed: a removal
  // waits for the running deliveries, so that an observer may go away right after removing itself.
  std::mutex deliveryMutex;
  std::condition_variable deliveriesEnded;
  int deliveriesRunning = 0;
  bool removed = false;
};

namespace {

// The entries whose blocks run on this thread now, innermost last: a block that removes its own
// entry must not wait for itself.
thread_local std::vector<const void*> deliveringOnThisThread;

}  // namespace

// One delivery of an entry on this thread: listed and counted while it lives, unlisted and
// uncounted when it ends, whichever way the block leaves (a block that throws included), so that a
// removal never waits for a delivery that is over. An entry already removed is not delivered.
class NotificationCenter::RunningDelivery {
 public:
  explicit RunningDelivery(Entry& entry) : entry_(entry) {
    deliveringOnThisThread.push_back(&entry_);
    std::lock_guard lock(entry_.deliveryMutex);
    counted_ = !entry_.removed;
    if (counted_) ++entry_.deliveriesRunning;
  }
  RunningDelivery(const RunningDelivery&) = delete;
  RunningDelivery& operator=(const RunningDelivery&) = delete;
  ~RunningDelivery() {
    // Deliveries nest on a thread, so this one's mark is the last.
    deliveringOnThisThread.pop_back();
    if (!counted_) return;
    std::lock_guard lock(entry_.deliveryMutex);
    if (--entry_.deliveriesRunning == 0) entry_.deliveriesEnded.notify_all();
  }
  bool counted() const { return counted_; }

 private:
  Entry& entry_;
  bool counted_ = false;
};

void NotificationCenter::deliver(const std::shared_ptr<Entry>& entry, const Notification& notification) {
  RunningDelivery running(*entry);
  if (running.counted()) entry->block(notification);
}

void NotificationCenter::markRemovedAndWait(const std::vector<std::shared_ptr<Entry>>& removed) {
  for (const auto& entry : removed) {
    const auto own = std::count(deliveringOnThisThread.begin(), deliveringOnThisThread.end(), entry.get());
    std::unique_lock lock(entry->deliveryMutex);
    entry->removed = true;
    entry->deliveriesEnded.wait(lock, [&] { return entry->deliveriesRunning <= own; });
  }
}

NotificationCenter& NotificationCenter::defaultCenter() {
  static foundation::NeverDestroyed<NotificationCenter> center;
  return *center;
}

void NotificationCenter::post(const std::string& name, Value object, Dictionary userInfo) {
  post(Notification{name, std::move(object), nullptr, std::move(userInfo)});
}

void NotificationCenter::postFromSender(const std::string& name, const void* sender,
                                        Dictionary userInfo) {
  post(Notification{name, Value(), sender, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  // Observers run without the lock, so a block may post, add or remove observers (itself too).
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry->name.empty() || entry->name == notification.name) matching.push_back(entry);
    }
  }
  std::vector<ObserverToken> gone;
  for (const auto& entry : matching) {
    if (entry->weaklyHeld && entry->observer.expired()) {
      gone.push_back(entry->token);
      continue;
    }
    if (entry->queue) {
      entry->queue->addOperationWithBlock([entry, notification] { deliver(entry, notification); });
    } else {
      deliver(entry, notification);
    }
  }
  for (ObserverToken token : gone) removeObserver(token);
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(
    std::string name, std::shared_ptr<OperationQueue> queue, Block block) {
  return addEntry(std::move(name), std::move(queue), nullptr, {}, false, std::move(block));
}

NotificationCenter::ObserverToken NotificationCenter::addEntry(
    std::string name, std::shared_ptr<OperationQueue> queue, const void* identity,
    std::weak_ptr<const void> observer, bool weaklyHeld, Block block) {
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->queue = std::move(queue);
  entry->identity = identity;
  entry->weaklyHeld = weaklyHeld;
  entry->observer = std::move(observer);
  entry->block = std::move(block);
  std::lock_guard lock(mutex_);
  entry->token = nextToken_++;
  entries_.push_back(entry);
  return entry->token;
}

template <class Matches>
void NotificationCenter::removeEntries(Matches matches) {
  std::vector<std::shared_ptr<Entry>> removed;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) {
      if (!matches(*entry)) return false;
      removed.push_back(entry);
      return true;
    });
  }
  // Outside the centre's lock: a delivery running now may post or remove observers itself.
  markRemovedAndWait(removed);
}

void NotificationCenter::removeObserver(ObserverToken token) {
  removeEntries([token](const Entry& entry) { return entry.token == token; });
}

void NotificationCenter::removeObserver(const void* observer) {
  if (!observer) return;
  removeEntries([observer](const Entry& entry) { return entry.identity == observer; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
  if (!observer) return;
  removeEntries([observer, &name](const Entry& entry) { return entry.identity == observer && entry.name == name; });
}

}  // namespace foundation
