// Throws and catches a few C++ exceptions in a process whose throws pass through the crash
// recorder's throw hook, then prints how many were caught and exits 0.
#include <cstdio>
#include <stdexcept>

#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrashC.h"

int main() {
  // Referenced so that the recorder's library, and with it the hook, is loaded.
  (void)&dozidicrash_install;
  int caught = 0;
  for (int i = 0; i < 3; ++i) {
    try {
      throw std::runtime_error("thrown");
    } catch (const std::runtime_error&) {
      ++caught;
    }
  }
  std::printf("caught %d\n", caught);
  return 0;
}
