/*
 * Exposes crash state and facade readings behind one shared object, and reads memory and disk
 * figures from the system. Each facade call tolerates a missing facade or state, returning false
 * or zero instead. systemInfo is read from the facade once and cached for the process's life. The
 * memory and storage readings return zero whenever their system call or file read fails.
 */
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiBaseIntegration.h"
#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor_AppState.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashAsyncCaller.h"
#include "platform/foundation/NeverDestroyed.h"

#include <mutex>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

std::shared_ptr<DozidiCrashWrapper> DozidiCrashWrapper::sharedInstance() {
  // Never destroyed, so callers may use the instance during process shutdown.
  static foundation::NeverDestroyed<std::shared_ptr<DozidiCrashWrapper>> instance(
      std::make_shared<DozidiCrashWrapper>());
  return *instance;
}

bool DozidiCrashWrapper::crashedLastLaunch() {
  auto facade = DozidiCrash::sharedInstance();
  return facade && facade->crashedLastLaunch();
}

double DozidiCrashWrapper::activeDurationSinceLastCrash() {
  auto facade = DozidiCrash::sharedInstance();
  return facade ? facade->activeDurationSinceLastCrash() : 0;
}

void DozidiCrashWrapper::keepLastLaunchCrash(bool keeps) { dozidicrashstate_keepLastLaunchCrash(keeps); }

bool DozidiCrashWrapper::isApplicationInForeground() {
  const DozidiCrash_AppState* state = dozidicrashstate_currentState();
  return state != nullptr && state->applicationIsInForeground;
}

foundation::Dictionary DozidiCrashWrapper::systemInfo() {
  static std::once_flag once;
  static foundation::NeverDestroyed<foundation::Dictionary> cached;
  // Runs only on the first call: when no facade exists then, the cached dictionary stays empty for
  // every later call.
  std::call_once(once, [] {
    if (auto facade = DozidiCrash::sharedInstance()) *cached = facade->systemInfo();
  });
  return *cached;
}

void DozidiCrashWrapper::installAsyncHooks() { dozidicrash_installAsyncHooks(); }
void DozidiCrashWrapper::uninstallAsyncHooks() { dozidicrash_uninstallAsyncHooks(); }

double DozidiCrashWrapper::durationFromCrashStateInitToLastCrash() {
  const DozidiCrash_AppState* state = dozidicrashstate_currentState();
  return state != nullptr ? state->durationFromCrashStateInitToLastCrash : 0;
}

bool DozidiCrashWrapper::isBeingTraced() { return dozidi_isBeingTraced(); }

std::uint64_t DozidiCrashWrapper::freeMemorySize() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  // Free RAM is counted in units of mem_unit bytes, so it is multiplied out; widening first keeps
  // large memory from overflowing.
  return static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
}

std::uint64_t DozidiCrashWrapper::freeStorageSize() {
  const char* home = std::getenv("HOME");
  struct statvfs fs {};
  // An unset or empty HOME falls back to the root file system; f_bavail counts the blocks an
  // unprivileged process may still use.
  if (statvfs(home && *home ? home : "/", &fs) != 0) return 0;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::uint64_t DozidiCrashWrapper::appMemorySize() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(file, "%lu %lu", &size, &resident);
  std::fclose(file);
  if (read != 2) return 0;
  // The second statm field is the resident size in pages; for example 2560 pages at a 4096-byte
  // page size give 10,485,760 bytes.
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}
