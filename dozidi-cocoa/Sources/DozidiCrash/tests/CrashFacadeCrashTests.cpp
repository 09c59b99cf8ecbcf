// Real crashes through the facade: a child installs the recorder with user info and dies; the
// test reads the report back through a facade on the same folder.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

using foundation::Value;

TEST(CrashFacadeCrashTests, ReportsOfRealCrashesCarryDiagnosisTimestampAndUserInfo) {
  struct Case {
    const char* scenario;
    int signal;
    std::optional<std::string> diagnosis;
  } cases[] = {
      {"null", SIGSEGV, "Attempted to dereference null pointer."},
      {"divide-by-zero", SIGFPE, "Math error (usually caused from division by 0)."},
      {"throw", SIGABRT, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    testing_support::TemporaryFolder folder("crash-facade-child");
    // The watchdog: a child whose crash handling hangs is killed and fails the status check.
    const testing_support::ProgramRun run = testing_support::runProgram(
        {"/usr/bin/timeout", "-s", "KILL", "20", FACADE_CRASH_CHILD, c.scenario, folder.path()},
        testing_support::environmentWith({}), folder.path());
    ASSERT_EQ(run.status, 128 + c.signal) << run.out << run.err;

    const std::shared_ptr<DozidiCrash> crash = DozidiCrash::initWithBasePath(folder.path());
    crash->setMonitoring(0x40 | 0x80);
    ASSERT_TRUE(crash->install());
    const foundation::Array reports = crash->allReports();
    crash->uninstall();
    ASSERT_EQ(reports.size(), 1u);
    const Value& report = reports[0];
    EXPECT_EQ(report["user"]["a"], Value(1));
    const std::string* timestamp = report["report"]["timestamp"].string();
    ASSERT_NE(timestamp, nullptr);
    EXPECT_TRUE(timestamp->ends_with("Z")) << *timestamp;
    const Value& diagnosis = report["crash"]["diagnosis"];
    if (c.diagnosis) {
      EXPECT_EQ(diagnosis, Value(*c.diagnosis));
    } else {
      EXPECT_TRUE(diagnosis.isAbsent()) << diagnosis.description();
    }
  }
}

// The name of the crashed thread's first frame, or "" when it has none.
std::string firstCrashedFrameName(const Value& report) {
  const foundation::Array* threads = report["crash"]["threads"].array();
  if (threads == nullptr) return "<no threads>";
  for (const Value& thread : *threads) {
    if (thread["crashed"] != Value(true)) continue;
    const std::string* name = thread["backtrace"]["contents"][0]["symbol_name"].string();
    return name != nullptr ? *name : "";
  }
  return "<no crashed thread>";
}

// A crash right after install comes before the recorder has read the program's full symbol table,
// so its own (not exported) functions are left unnamed; the next launch names them from the
// program's file while it is the same build, and leaves them unnamed once the file is another.
TEST(CrashFacadeCrashTests, FramesLeftUnnamedAreNamedAtTheNextLaunchFromTheSameBuild) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "file replaced by another build" : "same build");
    testing_support::TemporaryFolder folder("crash-facade-early");
    const std::string program = folder.file("facade-child");
    std::filesystem::copy_file(FACADE_CRASH_CHILD, program);
    const testing_support::ProgramRun run = testing_support::runProgram(
        {"/usr/bin/timeout", "-s", "KILL", "20", program, "null", folder.path()}, testing_support::environmentWith({}),
        folder.path());
    ASSERT_EQ(run.status, 128 + SIGSEGV) << run.out << run.err;
    if (replaced) {
      std::filesystem::remove(program);
      std::filesystem::copy_file("/proc/self/exe", program);
    }

    const std::shared_ptr<DozidiCrash> crash = DozidiCrash::initWithBasePath(folder.path());
    crash->setMonitoring(0x40 | 0x80);
    ASSERT_TRUE(crash->install());
    const std::vector<std::int64_t> ids = crash->reportIDs();
    ASSERT_EQ(ids.size(), 1u);
    const std::optional<std::string> stored = crash->loadCrashReportJSONWithID(ids[0]);
    ASSERT_TRUE(stored.has_value());
    if (stored->find("facade_null_dereference") != std::string::npos) {
      GTEST_SKIP() << "the symbol table was read before the crash";
    }
    const foundation::Array reports = crash->allReports();
    crash->uninstall();
    ASSERT_EQ(reports.size(), 1u);
    const std::string name = firstCrashedFrameName(reports[0]);
    if (replaced) {
      EXPECT_EQ(name, "");
    } else {
      EXPECT_NE(name.find("facade_null_dereference"), std::string::npos) << name;
    }
  }
}

}  // namespace
