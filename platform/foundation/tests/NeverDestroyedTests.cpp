#include "platform/foundation/NeverDestroyed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace foundation {
namespace {

// A static wrapper must register nothing to run at exit.
static_assert(std::is_trivially_destructible_v<NeverDestroyed<std::string>>);

enum ExitStatus { kClean = 0, kDestroyed = 3, kSeenDead = 4 };

struct Registry {
  explicit Registry(std::string name) : name(std::move(name)) {}
  ~Registry() { _exit(kDestroyed); }
  std::string name;
};

Registry& registry() {
  static NeverDestroyed<Registry> shared("registry");
  return *shared;
}

// Destroyed at exit after the registry came into being, as a queued block or a later-built
// service reaches a process-wide instance while the process ends.
struct ReadsAtExit {
  ~ReadsAtExit() {
    if (registry().name != "registry") _exit(kSeenDead);
  }
};

void readAtExit() noexcept {
  if (registry().name != "registry") _exit(kSeenDead);
}

TEST(NeverDestroyedTests, InstanceStaysAliveThroughStaticDestructionAndExitHandlers) {
  EXPECT_EXIT(
      {
        std::atexit(readAtExit);
        static ReadsAtExit reader;
        (void)reader;
        (void)registry();  // built after the reader, so a plain static would die before it
        std::exit(kClean);
      },
      ::testing::ExitedWithCode(kClean), "");
}

}  // namespace
}  // namespace foundation
