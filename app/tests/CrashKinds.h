#pragma once
// Test support: the ways a crash test makes one of our programs crash from inside, by name:
//   "abort"   abort();
//   "null"    a write through a null pointer;
//   "wild"    a read at kWildAddress, which nothing maps;
//   "assert"  a failed assertion, whose text the C library keeps for the abort that follows.
// For tests only: loaded into the programs by the crash trigger and the crashing plug-in.

#undef NDEBUG
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fendrel::test_support {

/// Above the first pages and far below where programs and libraries are mapped.
inline constexpr std::uintptr_t kWildAddress = 0xdead0000;

/// What the failed assertion of "assert" says of itself, as its message ends.
inline constexpr const char* kFailedAssertionEnd = "Assertion `!\"the assertion a crash test fails\"' failed.";

// The addresses are read from volatile objects: a null or constant pointer the compiler could
// see through would become a trap instruction of its own choice, not the fault asked for.
inline volatile std::uintptr_t gCrashNullAddress = 0;
inline volatile std::uintptr_t gCrashWildAddress = kWildAddress;

/// Crashes as `kind` says; returns only for a kind it does not know.
__attribute__((noinline)) inline void crashAs(const char* kind) {
  if (std::strcmp(kind, "abort") == 0) std::abort();
  if (std::strcmp(kind, "null") == 0) *reinterpret_cast<volatile int*>(gCrashNullAddress) = 1;
  if (std::strcmp(kind, "wild") == 0) (void)*reinterpret_cast<volatile int*>(gCrashWildAddress);
  if (std::strcmp(kind, "assert") == 0) assert(!"the assertion a crash test fails");
}

}  // namespace fendrel::test_support
