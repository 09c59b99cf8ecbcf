/*
 * Keeps a process-wide map of frame observers, keyed by increasing tokens, and tells one source
 * callback on the main queue whether any observer exists. Adding or removing an observer, or
 * setting the source, ends in tellSource, which calls the source outside the lock and only when
 * the interest differs from what it last told. deliver copies the observers under the lock and
 * calls them unlocked, so an observer may add or remove observers while it is called.
 */
#include "platform/dispatch/DisplayFrames.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NeverDestroyed.h"

namespace dispatch {
namespace {

struct Registry {
  std::mutex lock;
  // Starts at 1, so a returned token is never 0.
  std::uint64_t next = 1;
  std::map<std::uint64_t, DisplayFrames::Observer> observers;
  std::function<void(bool)> source;
  /// The interest the source was last told of.
  bool toldWanted = false;
};

Registry& registry() {
  static foundation::NeverDestroyed<Registry> r;
  return *r;
}

/// Tells the source on the main queue when the interest changed since it was last told.
void tellSource() {
  DispatchQueue::main()->async([] {
    auto& r = registry();
    std::function<void(bool)> source;
    bool wanted = false;
    {
      std::lock_guard lock(r.lock);
      wanted = !r.observers.empty();
      if (!r.source || wanted == r.toldWanted) return;
      r.toldWanted = wanted;
      source = r.source;
    }
    source(wanted);
  });
}

}  // namespace

std::uint64_t DisplayFrames::addObserver(Observer observer) {
  auto& r = registry();
  std::uint64_t token = 0;
  {
    std::lock_guard lock(r.lock);
    token = r.next++;
    r.observers.emplace(token, std::move(observer));
  }
  tellSource();
  return token;
}

void DisplayFrames::removeObserver(std::uint64_t token) {
  auto& r = registry();
  {
    std::lock_guard lock(r.lock);
    r.observers.erase(token);
  }
  tellSource();
}

void DisplayFrames::setSource(std::function<void(bool wanted)> wanted) {
  auto& r = registry();
  {
    std::lock_guard lock(r.lock);
    r.source = std::move(wanted);
    // Reset so that a new source is told true when observers exist; with none it is not told
    // false.
    r.toldWanted = false;
  }
  tellSource();
}

bool DisplayFrames::hasSource() {
  auto& r = registry();
  std::lock_guard lock(r.lock);
  return static_cast<bool>(r.source);
}

void DisplayFrames::deliver(double frameTime, double frameInterval) {
  auto& r = registry();
  std::vector<Observer> observers;
  {
    std::lock_guard lock(r.lock);
    for (const auto& [token, observer] : r.observers) observers.push_back(observer);
  }
  for (const auto& observer : observers) observer(frameTime, frameInterval);
}

}  // namespace dispatch
