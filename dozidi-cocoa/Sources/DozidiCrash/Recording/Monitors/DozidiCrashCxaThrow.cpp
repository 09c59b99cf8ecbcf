// The C++ runtime's throw entry, interposed: every throw of the process that the dynamic linker
// binds here passes through, so the C++ exception monitor can keep the throwing stack; then the
// runtime's own throw runs. This file does not include <cxxabi.h>: compilers disagree on whether a
// definition with the header's exact declaration in view may be given, and nothing here needs
// the type information's type.

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdlib>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor_CPPException.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"

extern "C" [[noreturn]] void __cxa_throw(void* thrownException, void* typeInfo, void (*destructor)(void*));

namespace {

using CxaThrowType = void (*)(void*, void*, void (*)(void*));
std::atomic<CxaThrowType> g_nextCxaThrow{nullptr};
// Set when the usual lookup gave nothing or this very function: the throw hook then stands aside
// (throws are not noted) and the runtime's throw found by other means runs directly.
std::atomic<bool> g_standingAside{false};

CxaThrowType self() { return &__cxa_throw; }

bool usable(void* candidate) { return candidate != nullptr && candidate != reinterpret_cast<void*>(self()); }

// The object this file is part of, so that the search below skips it.
const void* ownBase() {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(self()), &info) != 0 ? info.dli_fbase : nullptr;
}

struct Search {
  const void* ownBase;
  void* found;
};

// Looks for the throw entry in each loaded object other than this one, through a handle of the
// object itself: a handle lookup does not depend on who calls dlsym, where RTLD_NEXT does.
int searchObject(dl_phdr_info* info, size_t, void* data) noexcept {
  auto* search = static_cast<Search*>(data);
  if (search->found != nullptr || info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  void* handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return 0;
  Dl_info owner{};
  void* candidate = dlsym(handle, "__cxa_throw");
  if (usable(candidate) && dladdr(candidate, &owner) != 0 && owner.dli_fbase != search->ownBase) {
    search->found = candidate;
  }
  dlclose(handle);
  return search->found != nullptr ? 1 : 0;
}

// The runtime's throw that this hook hands on to. A wrapper of dlsym preloaded into the process
// makes RTLD_NEXT relative to the wrapper, which may find this hook again (each throw would then
// recurse until the stack ran out) or nothing; both are detected here once.
CxaThrowType resolveNext() {
  void* candidate = dlsym(RTLD_NEXT, "__cxa_throw");
  if (usable(candidate)) return reinterpret_cast<CxaThrowType>(candidate);
  g_standingAside.store(true);
  DOZIDICRASHLOG_ERROR("The next __cxa_throw is missing or is this hook; C++ throws are not recorded.");
  Search search{ownBase(), nullptr};
  dl_iterate_phdr(searchObject, &search);
  return reinterpret_cast<CxaThrowType>(search.found);
}

}  // namespace

extern "C" [[noreturn]] void __cxa_throw(void* thrownException, void* typeInfo, void (*destructor)(void*)) {
  CxaThrowType next = g_nextCxaThrow.load();
  if (next == nullptr) {
    next = resolveNext();
    // Without any runtime throw there is no way to throw at all: end as an uncaught throw would.
    if (next == nullptr) abort();
    g_nextCxaThrow.store(next);
  }
  if (!g_standingAside.load(std::memory_order_relaxed)) dozidicrashcm_cppexception_noteThrow();
  next(thrownException, typeInfo, destructor);
  __builtin_unreachable();
}
