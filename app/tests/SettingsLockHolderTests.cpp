// A running headless app and the lock through which the `fendrel` commands mark their work: a
// program that holds that lock exclusively keeps the app from hearing of the commands' ends, and
// the app says so, naming it.

#include <fcntl.h>
#include <unistd.h>

#include "app/tests/ChangeInFlight.h"

namespace fendrel::change_in_flight_testing {
namespace {

using ::testing::HasSubstr;

TEST_F(ChangeInFlightTest, ARunningAppNamesAProgramThatHoldsTheCommandsLockExclusively) {
  prepareDevice();
  HeadlessApp app;
  ASSERT_NO_FATAL_FAILURE(startHeadlessApp(app));
  const std::string appWork = app.work;
  const auto appSaid = [&] { return app.said(); };

  // This test process is the other program: its write lock shuts every command out.
  const std::string lock = root_ + "/settings-work.lock";
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  struct flock exclusive {};
  exclusive.l_type = F_WRLCK;
  exclusive.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held, F_SETLK, &exclusive), 0);

  const auto added = run({FENDREL_BINARY, "--timeout", "90", "whitelist", "add", "example.org"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_THAT(added.err, HasSubstr("process " + std::to_string(::getpid())));

  const std::string named = "process " + std::to_string(::getpid());
  EXPECT_TRUE(waitUntil(FilesIn{{appWork}}, [&] {
    const std::string said = appSaid();
    return said.find(named) != std::string::npos && said.find("exclusively") != std::string::npos;
  })) << appSaid();
  ::close(held);
}

}  // namespace
}  // namespace fendrel::change_in_flight_testing
