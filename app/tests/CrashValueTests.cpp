// What a crash of each of our programs says of itself once the next start delivered it to the
// loopback ingestion server: the exception's value is the signal's own text, with a diagnosis
// only for a fault the kernel raised, or the crash's own message where the C library kept one;
// the device context tells the battery the next start finds and no screen or orientation that a
// headless program lacks; the report names the queue a thread ran and the thread's whole name.
// The programs crash for real: from inside through a trigger loaded into them (or the crashing
// plug-in of the extension host), or by a signal the test sends.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/tests/CrashKinds.h"
#include "app/tests/LifecycleRuns.h"
#include "platform/foundation/JSONSerialization.h"
#include "testing/LoopbackServer.h"
#include "testing/TemporaryFolder.h"

namespace {

using fendrel::test_support::activeAppStates;
using fendrel::test_support::eventsOfType;
using fendrel::test_support::FilesIn;
using fendrel::test_support::waitUntil;
using foundation::Value;

/// One way to crash, the signal it ends the program with and the value its event must carry
/// (none for "assert": the C library's assertion text, checked apart).
struct CrashKind {
  const char* kind;
  int signal;
  const char* type;
  const char* value;
};
const CrashKind kKinds[] = {
    {"abort", SIGABRT, "SIGABRT", "Signal 6, Code -6"},
    {"null", SIGSEGV, "SIGSEGV", "Signal 11, Code 1 >\nAttempted to dereference null pointer."},
    {"wild", SIGSEGV, "SIGSEGV", "Signal 11, Code 1 >\nAttempted to dereference garbage pointer 0xdead0000."},
    // Sent by the test: no diagnosis, although a division by zero would raise the same signal.
    {"kill", SIGFPE, "SIGFPE", "Signal 8, Code 0"},
    {"assert", SIGABRT, "SIGABRT", nullptr},
};

/// The value an event of `kind` must carry in program `name`, checked with gtest.
void expectValue(const CrashKind& kind, const std::string& programName, const Value& event) {
  const std::string value = event["exception"]["values"][0]["value"].asString().value_or("<none>");
  if (kind.value != nullptr) {
    EXPECT_EQ(value, kind.value);
    return;
  }
  // "<program>: <file>:<line>: <function>: Assertion `...' failed.", without the line break the
  // C library printed it with.
  EXPECT_EQ(value.rfind(programName + ": ", 0), 0u) << value;
  EXPECT_TRUE(value.ends_with(fendrel::test_support::kFailedAssertionEnd)) << value;
}

/// The path of the one crash report under `root`, or "".
std::string reportUnder(const std::string& root) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().parent_path().filename() == "Reports" && it->path().extension() == ".json") return it->path();
  }
  return "";
}

class CrashValueTests : public fendrel::test_support::ProgramRunsTest {
 protected:
  CrashValueTests() : ProgramRunsTest("crash-values") {}

  /// The headless app, or the command line held in its launch by the silent configuration host.
  static std::vector<std::string> program(const std::string& name) {
    if (name == "fendrel-app") return {FENDREL_APP_BINARY, "--headless"};
    if (name == "fendrel compile") return {FENDREL_BINARY, "compile", "--force", "--timeout", "50"};
    return {FENDREL_BINARY, "launch", "--timeout", "50"};
  }

  /// Starts `name` and waits until its launch ended; for a kind other than "kill" the crash
  /// trigger waits inside it for `fifo`.
  pid_t startActive(const std::string& name, const std::string& kind, const std::string& fifo,
                    const std::map<std::string, std::string>& extra = {}) {
    const pid_t pid = start(name, kind, fifo, silent_.base(), extra);
    if (pid <= 0 || !waitUntil(FilesIn{{root_.path()}}, [&] { return activeAppStates(root_.path()) == 1; })) return -1;
    return pid;
  }
  pid_t start(const std::string& name, const std::string& kind, const std::string& fifo, const std::string& configBase,
              const std::map<std::string, std::string>& extra = {}) {
    auto env = environment(configBase);
    for (const auto& [key, value] : extra) env[key] = value;
    if (kind != "kill") {
      env["LD_PRELOAD"] = FENDREL_CRASH_TRIGGER;
      env["FENDREL_TEST_CRASH"] = kind;
      env["FENDREL_TEST_CRASH_FIFO"] = fifo;
    }
    const pid_t pid = testing_support::startProgram(program(name), env, work_.path());
    if (pid > 0) running_.push_back(pid);
    return pid;
  }

  /// Crashes `pid` as `kind` says and gives its exit status.
  int crash(pid_t pid, const std::string& kind, const std::string& fifo) {
    if (kind == "kill") {
      ::kill(pid, SIGFPE);
    } else {
      // The trigger's thread has had the FIFO open for reading since the program started.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      EXPECT_GE(fd, 0) << "the crash trigger is not waiting: " << std::strerror(errno);
      if (fd >= 0) ::close(fd);
    }
    std::erase(running_, pid);
    return testing_support::finishProgram(pid, work_.path()).status;
  }

  /// A short launch of the command line after the crash: it sends the crash's report.
  testing_support::ProgramRun nextStart(const std::vector<std::string>& before = {}) {
    std::vector<std::string> arguments = before;
    arguments.insert(arguments.end(), {FENDREL_BINARY, "state"});
    return testing_support::runProgram(arguments, environment(), work_.path());
  }

  std::string fifo(const std::string& name) {
    const std::string path = work_.file(name + ".fifo");
    std::filesystem::remove(path);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }
};

TEST_F(CrashValueTests, EachCrashOfTheCommandLineAndTheAppSaysWhatHappened) {
  ASSERT_NE(silent_.port(), 0);
  for (const std::string name : {"fendrel", "fendrel-app"}) {
    for (const CrashKind& kind : kKinds) {
      SCOPED_TRACE(name + " " + kind.kind);
      const std::string trigger = fifo(kind.kind);
      const std::size_t before = eventsOfType(server_.requests(), kind.type).size();
      const pid_t pid = startActive(name, kind.kind, trigger);
      ASSERT_GT(pid, 0) << "the run never became active";
      ASSERT_EQ(crash(pid, kind.kind, trigger), 128 + kind.signal);

      const auto next = nextStart();
      ASSERT_EQ(next.status, 0) << next.err;
      const auto events = eventsOfType(server_.requests(), kind.type);
      ASSERT_EQ(events.size(), before + 1);
      expectValue(kind, name, events.back());
    }
  }
}

// A crash when the disk is full: the next start still tells it, titled by what its report holds.
TEST_F(CrashValueTests, ACrashOnAFullDiskIsToldByTheNextStart) {
  ASSERT_NE(silent_.port(), 0);
  const struct {
    const char* name;
    const char* room;  // the bytes a file may hold from the crash on
    const char* type;
    const char* tag;
  } cases[] = {
      {"no room at all", "0", "CrashReportLost", "lost"},
      {"room for the report's head and a few images", "1024", "CrashReportIncomplete", "incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trigger = fifo("full-disk");
    const pid_t pid = startActive("fendrel", "null", trigger, {{"FENDREL_TEST_CRASH_FILE_LIMIT", c.room}});
    ASSERT_GT(pid, 0) << "the run never became active";
    ASSERT_EQ(crash(pid, "null", trigger), 128 + SIGSEGV);

    const std::size_t before = server_.requests().size();
    const auto next = nextStart();
    ASSERT_EQ(next.status, 0) << next.err;
    const auto requests = server_.requests();
    // With no room at all the crash state cannot be saved either (on a disk that is full it is
    // overwritten in place), and the next start also takes the run for one ended for its memory.
    std::vector<Value> events;
    std::string types;
    for (Value& event : fendrel::test_support::ingestedItems({requests.begin() + before, requests.end()}, "event")) {
      types += "'" + fendrel::test_support::exceptionType(event) + "' ";
      if (fendrel::test_support::exceptionType(event) != "OutOfMemory") events.push_back(std::move(event));
    }
    ASSERT_EQ(events.size(), 1u) << types << next.err;
    EXPECT_EQ(fendrel::test_support::exceptionType(events[0]), c.type);
    EXPECT_EQ(events[0]["tags"]["crash_report"], Value(c.tag));
    EXPECT_TRUE(fendrel::test_support::crashReports(root_.path()).empty());
  }
}

TEST_F(CrashValueTests, EachCrashOfTheExtensionHostSaysWhatHappened) {
  const std::string bundle = work_.file("CrashingPlugIn.appex");
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle + "/Info.json") << R"({"CFBundleIdentifier": "com.morvit.Fendrel.CrashingPlugIn",
    "CFBundleName": "CrashingPlugIn", "CFBundleVersion": "1", "CFBundleShortVersionString": "1.0"})";
  const std::vector<std::string> host{FENDREL_EXTENSION_HOST, FENDREL_CRASHING_PLUGIN, bundle};
  for (const CrashKind& kind : kKinds) {
    SCOPED_TRACE(kind.kind);
    const std::string trigger = fifo(kind.kind);
    auto env = environment();
    env["FENDREL_TEST_PLUGIN_CRASH"] = std::string(kind.kind) == "kill" ? "wait" : kind.kind;
    env["FENDREL_TEST_CRASH_FIFO"] = trigger;
    const std::size_t before = eventsOfType(server_.requests(), kind.type).size();
    const pid_t pid = testing_support::startProgram(host, env, work_.path());
    ASSERT_GT(pid, 0);
    running_.push_back(pid);
    if (std::string(kind.kind) == "kill") {
      // The plug-in opens the FIFO in its request: from then on the write end opens.
      int fd = -1;
      ASSERT_TRUE(waitUntil([&] { return (fd = ::open(trigger.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 30));
      ::kill(pid, SIGFPE);
      std::erase(running_, pid);
      EXPECT_EQ(testing_support::finishProgram(pid, work_.path()).status, 128 + kind.signal);
      ::close(fd);
    } else {
      std::erase(running_, pid);
      ASSERT_EQ(testing_support::finishProgram(pid, work_.path()).status, 128 + kind.signal);
    }

    env["FENDREL_TEST_PLUGIN_CRASH"] = "0";
    const auto next = testing_support::runProgram(host, env, work_.path());
    ASSERT_EQ(next.status, 0) << next.err;
    ASSERT_TRUE(waitUntil([&] { return eventsOfType(server_.requests(), kind.type).size() == before + 1; }, 30));
    expectValue(kind, std::filesystem::path(FENDREL_EXTENSION_HOST).filename().string(),
                eventsOfType(server_.requests(), kind.type).back());
  }
}

TEST_F(CrashValueTests, TheNextStartTellsTheBatteryItFindsAndNoScreenOrOrientationOfAHeadlessRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a power-supply folder of the test's own needs root";
  ASSERT_NE(silent_.port(), 0);
  // The kernel's power-supply folders as a laptop has them: its battery at 57 %, discharging,
  // beside the mains; and as a desktop has them: mains only.
  const std::string laptop = work_.file("laptop-power-supply");
  const std::string desktop = work_.file("desktop-power-supply");
  const auto writeSupply = [](const std::string& folder, std::map<std::string, std::string> facts) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, value] : facts) std::ofstream(folder + "/" + name) << value << "\n";
  };
  writeSupply(laptop + "/AC", {{"type", "Mains"}, {"online", "0"}});
  writeSupply(laptop + "/BAT0", {{"type", "Battery"}, {"present", "1"}, {"capacity", "57"}, {"status", "Discharging"}});
  writeSupply(desktop + "/AC", {{"type", "Mains"}, {"online", "1"}});
  struct Case {
    const char* name;
    const std::string& supplies;
    Value level, charging;  // absent: not sent
  } cases[] = {
      {"a battery at 57 %", laptop, Value(std::int64_t{57}), Value(false)},
      {"no battery", desktop, Value(), Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = eventsOfType(server_.requests(), "SIGFPE").size();
    const std::string trigger = fifo("battery");
    const pid_t pid = startActive("fendrel-app", "kill", trigger);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(crash(pid, "kill", trigger), 128 + SIGFPE);
    // The next start sees the test's folder in place of the kernel's, in a mount namespace of
    // its own.
    const auto next = nextStart({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                 "mount --bind \"$0\" /sys/class/power_supply && exec \"$@\"", c.supplies});
    ASSERT_EQ(next.status, 0) << next.err;
    const auto events = eventsOfType(server_.requests(), "SIGFPE");
    ASSERT_EQ(events.size(), before + 1);
    const Value& device = events.back()["contexts"]["device"];
    ASSERT_TRUE(device.dictionary()) << "no device context";
    EXPECT_EQ(device["battery_level"], c.level) << device.description();
    EXPECT_EQ(device["charging"], c.charging) << device.description();
    EXPECT_TRUE(device["orientation"].isAbsent()) << "a desktop has no orientation";
    EXPECT_TRUE(device["screen_width_pixels"].isAbsent()) << "a headless run has no screen";
    EXPECT_TRUE(device["screen_height_pixels"].isAbsent()) << "a headless run has no screen";
    EXPECT_TRUE(device["free_memory"].number());
  }
}

TEST_F(CrashValueTests, AReportNamesTheCompileQueueAThreadRunsAndWholeThreadNames) {
  // A configuration with one small list, which the first launch enables and compiles; the browser
  // takes the compilation and never answers: the compile queue's operation waits in its thread
  // for the answer when the program crashes.
  testing_support::LoopbackServer configuration([](httplib::Server& server) {
    server.Get("/Skyvane/config1.7.json", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"cloudConfig": {}, "apps": [], "lists": [{"objectId": "a", "name": "A", "desc": "",
          "num": 1, "count": 1, "modifiedAt": 1700000000, "iconUrl": "a.png", "attachmentUrl": "a.json"}]})",
                           "application/json");
    });
    server.Get("/Skyvane/a.json", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"([{"trigger": {"url-filter": "ads"}, "action": {"type": "block"}}])", "application/json");
    });
  });
  std::filesystem::create_directories(root_.file("browser"));
  std::ofstream(root_.file("browser/control.json")) << R"({"neverAnswer": true})";
  const std::string trigger = fifo("compile");
  const pid_t pid = start("fendrel compile", "null", trigger, configuration.url());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitUntil([&] {
    return testing_support::readText(root_.file("browser/reload.log")).find("left unanswered") != std::string::npos;
  }));
  ASSERT_EQ(crash(pid, "null", trigger), 128 + SIGSEGV);

  const std::string path = reportUnder(root_.path());
  ASSERT_FALSE(path.empty()) << "no crash report was written";
  const auto report = foundation::JSONSerialization::JSONObjectWithData(testing_support::readText(path));
  ASSERT_TRUE(report.ok());
  std::vector<std::string> queues, names;
  for (const Value& thread : *(*report)["crash"]["threads"].array()) {
    if (auto queue = thread["dispatch_queue"].asString()) queues.push_back(*queue);
    if (auto name = thread["name"].asString()) names.push_back(*name);
  }
  EXPECT_NE(std::find(queues.begin(), queues.end(), "Compile queue"), queues.end());
  // The app-hang tracker's thread is named past the kernel's 15 bytes.
  EXPECT_NE(std::find(names.begin(), names.end(), "io.dozidi.app-hang-tracker"), names.end());

  // The whole name reaches the event too.
  ASSERT_EQ(nextStart().status, 0);
  const auto events = eventsOfType(server_.requests(), "SIGSEGV");
  ASSERT_EQ(events.size(), 1u);
  std::vector<std::string> eventNames;
  for (const Value& thread : *events[0]["threads"]["values"].array()) {
    if (auto name = thread["name"].asString()) eventNames.push_back(*name);
  }
  EXPECT_NE(std::find(eventNames.begin(), eventNames.end(), "io.dozidi.app-hang-tracker"), eventNames.end());
}

}  // namespace
