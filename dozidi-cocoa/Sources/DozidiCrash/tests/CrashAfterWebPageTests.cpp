// A program that showed a web page (WebKit's script engine then runs in it) and is then ended by
// SIGUSR1 is reported as ended by SIGUSR1, not as a fault of the engine's signal handler.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"
#include "testing/XScreen.h"

namespace {

using foundation::Value;

TEST(CrashAfterWebPageTests, SigUsr1AfterAPageWasShownIsReportedAsSigUsr1) {
  testing_support::TemporaryFolder folder("crash-after-page");
  const testing_support::ProgramRun run = testing_support::runProgram(
      {"/usr/bin/timeout", "-s", "KILL", "60", PAGE_SIGNAL_CHILD, folder.path()}, testing_support::environmentWith({}),
      folder.path());
  FENDREL_SKIP_WITHOUT_DISPLAY(run.status != 3);
  ASSERT_EQ(run.out, "page shown\n") << run.err;
  EXPECT_EQ(run.status, 128 + SIGUSR1) << run.err;

  const std::shared_ptr<DozidiCrash> crash = DozidiCrash::initWithBasePath(folder.path());
  crash->setMonitoring(0x40 | 0x80);
  ASSERT_TRUE(crash->install());
  const foundation::Array reports = crash->allReports();
  crash->uninstall();
  ASSERT_EQ(reports.size(), 1u);
  const Value& signal = reports[0]["crash"]["error"]["signal"];
  EXPECT_EQ(signal["name"], Value("SIGUSR1")) << reports[0]["crash"]["error"].description();
  EXPECT_EQ(signal["signal"], Value(SIGUSR1));
}

}  // namespace
