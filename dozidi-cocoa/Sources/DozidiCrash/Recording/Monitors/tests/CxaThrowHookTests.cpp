#include <gtest/gtest.h>

#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

// A preloaded wrapper of dlsym can make the throw hook's lookup of the runtime's throw answer
// with the hook itself or with nothing; every throw must still reach its catch.
TEST(CxaThrowHookTests, ThrowsWorkWhatEverTheLookupOfTheNextThrowAnswers) {
  const char* modes[] = {"none", "self", "null"};
  testing_support::TemporaryFolder folder;
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    const auto run = testing_support::runProgram(
        {THROWING_CHILD},
        testing_support::environmentWith({{"LD_PRELOAD", DLSYM_WRAPPER}, {"DLSYM_WRAPPER_MODE", mode}}),
        folder.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "caught 3\n");
  }
}

}  // namespace
