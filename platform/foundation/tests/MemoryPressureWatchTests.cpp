// The cgroup's memory events that count as memory running short.
#include <gtest/gtest.h>

#include <optional>

#include "platform/foundation/MemoryPressureWatch.h"

namespace {

TEST(MemoryPressureWatchTests, HighMaxAndOutOfMemoryCountsAddUp) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"all counted", "low 7\nhigh 2\nmax 3\noom 1\noom_kill 1\noom_group_kill 0\n", 6},
      {"quiet", "low 0\nhigh 0\nmax 0\noom 0\noom_kill 0\n", 0},
      {"nothing that counts", "low 4\n", std::nullopt},
      {"damaged counts passed over", "high x\nmax 5\n", 5},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(foundation::MemoryPressureWatch::pressureEvents(c.text), c.expected);
  }
}

}  // namespace
