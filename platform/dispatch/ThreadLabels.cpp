#include "platform/dispatch/ThreadLabels.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/foundation/NeverDestroyed.h"

namespace dispatch {
namespace {

/// One thread's labels. A thread takes a free slot the first time it records a label and gives
/// it back when it ends; readers match the thread id, then read the labels.
struct Slot {
  std::atomic<pid_t> thread{0};
  std::atomic<const char*> name{nullptr};
  std::atomic<const char*> queue{nullptr};
};

/// More threads than a program of ours runs at once; a thread beyond them records nothing and
/// is named by the kernel's name alone.
constexpr int kSlots = 1024;
Slot gSlots[kSlots];
/// One past the highest slot ever taken: readers look no further.
std::atomic<int> gSlotsInUse{0};

/// The calling thread's slot, taken on first use and freed when the thread ends.
class OwnSlot {
 public:
  ~OwnSlot() {
    if (!slot_) return;
    slot_->name.store(nullptr, std::memory_order_release);
    slot_->queue.store(nullptr, std::memory_order_release);
    slot_->thread.store(0, std::memory_order_release);
  }
  Slot* get() {
    if (slot_ || full_) return slot_;
    const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
    for (int i = 0; i < kSlots; ++i) {
      pid_t free = 0;
      if (gSlots[i].thread.compare_exchange_strong(free, self, std::memory_order_acq_rel)) {
        slot_ = &gSlots[i];
        int used = gSlotsInUse.load(std::memory_order_relaxed);
        while (used < i + 1 && !gSlotsInUse.compare_exchange_weak(used, i + 1, std::memory_order_release)) {
        }
        return slot_;
      }
    }
    full_ = true;
    return nullptr;
  }

 private:
  Slot* slot_ = nullptr;
  bool full_ = false;
};

thread_local OwnSlot tOwnSlot;

const Slot* slotOf(pid_t thread) {
  if (thread == 0) return nullptr;
  const int used = gSlotsInUse.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    if (gSlots[i].thread.load(std::memory_order_acquire) == thread) return &gSlots[i];
  }
  return nullptr;
}

}  // namespace

const char* ThreadLabels::intern(std::string_view text) {
  static std::mutex mutex;
  // Never destroyed: threads still running at exit may read the texts.
  static foundation::NeverDestroyed<std::unordered_set<std::string>> texts;
  std::lock_guard lock(mutex);
  return texts->emplace(text).first->c_str();
}

void ThreadLabels::setCurrentThreadName(std::string_view name) {
  if (Slot* slot = tOwnSlot.get()) slot->name.store(intern(name), std::memory_order_release);
}

const char* ThreadLabels::nameOf(pid_t thread) {
  const Slot* slot = slotOf(thread);
  return slot ? slot->name.load(std::memory_order_acquire) : nullptr;
}

const char* ThreadLabels::queueLabelOf(pid_t thread) {
  const Slot* slot = slotOf(thread);
  return slot ? slot->queue.load(std::memory_order_acquire) : nullptr;
}

const char* ThreadLabels::exchangeCurrentQueueLabel(const char* label) {
  Slot* slot = tOwnSlot.get();
  return slot ? slot->queue.exchange(label, std::memory_order_acq_rel) : nullptr;
}

}  // namespace dispatch
