/*
 * Routes the SDK's reads of wall-clock date and uptime through a replaceable provider, by default
 * one backed by the system clock and the dispatch clock. A process-wide state holds the installed
 * provider both as a shared pointer under a mutex and as an atomic raw pointer that readers load
 * without the lock. Installing a provider publishes it to both. The first read with nothing
 * installed installs the default.
 */
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

struct ClockState {
  std::mutex lock;
  std::shared_ptr<DozidiCurrentDateProvider> provider;
  // The installed provider for readers, who take no lock (a transaction reads the clock twice
  // per span). Every provider ever installed is kept alive, so that a reader that loaded the
  // pointer just before a replacement still calls a living object.
  std::atomic<DozidiCurrentDateProvider*> current{nullptr};
  std::vector<std::shared_ptr<DozidiCurrentDateProvider>> installed;
};

ClockState& state() {
  static foundation::NeverDestroyed<ClockState> s;
  return *s;
}

/// Under the state's lock.
void install(ClockState& s, std::shared_ptr<DozidiCurrentDateProvider> provider) {
  // A null provider is published but not kept, and a provider installed twice is kept once, so
  // swapping back and forth between two providers does not grow the list.
  if (provider && std::find(s.installed.begin(), s.installed.end(), provider) == s.installed.end()) {
    s.installed.push_back(provider);
  }
  // The release store pairs with the acquire load in provider(), so a reader that sees the pointer
  // also sees a fully built object.
  s.current.store(provider.get(), std::memory_order_release);
  s.provider = std::move(provider);
}

DozidiCurrentDateProvider& provider() {
  ClockState& s = state();
  // The fast path needs a non-null pointer. Null, either before any install or after null was set
  // explicitly, takes the locked path, which then installs the default.
  if (auto* current = s.current.load(std::memory_order_acquire)) return *current;
  std::lock_guard lock(s.lock);
  if (!s.provider) install(s, DozidiDefaultCurrentDateProvider::sharedInstance());
  return *s.provider;
}

}  // namespace

std::shared_ptr<DozidiDefaultCurrentDateProvider> DozidiDefaultCurrentDateProvider::sharedInstance() {
  static const foundation::NeverDestroyed<std::shared_ptr<DozidiDefaultCurrentDateProvider>> instance(
      std::make_shared<DozidiDefaultCurrentDateProvider>());
  return *instance;
}

foundation::Date DozidiDefaultCurrentDateProvider::date() { return foundation::Date::now(); }

double DozidiDefaultCurrentDateProvider::dispatchTimeNow() { return dispatch::Clock::current().uptime(); }

std::int64_t DozidiDefaultCurrentDateProvider::timezoneOffset() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  // Falls back to 0 when local time cannot be computed; otherwise it is seconds east of UTC, e.g.
  // 3600 for UTC+1.
  if (!::localtime_r(&now, &local)) return 0;
  return local.tm_gmtoff;
}

foundation::Date DozidiCurrentDate::date() { return provider().date(); }

double DozidiCurrentDate::dispatchTimeNow() { return provider().dispatchTimeNow(); }

void DozidiCurrentDate::setCurrentDateProvider(std::shared_ptr<DozidiCurrentDateProvider> newProvider) {
  std::lock_guard lock(state().lock);
  install(state(), std::move(newProvider));
}

std::shared_ptr<DozidiCurrentDateProvider> DozidiCurrentDate::getCurrentDateProvider() {
  std::lock_guard lock(state().lock);
  // Null until a provider is set or the clock is first read.
  return state().provider;
}
