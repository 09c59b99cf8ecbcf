// End to end: a real program crashes in its first launch and its second launch delivers the crash
// to the loopback ingestion server, with the crash-time scope.
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <fstream>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/Gzip.h"
#include "testing/IngestionServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The items of one envelope body: header line, then item header and payload lines.
struct Envelope {
  json header;
  std::vector<std::pair<json, json>> items;
};

std::optional<Envelope> parseEnvelope(const testing_support::IngestionRequest& request) {
  const std::optional<std::string> text = testing_support::gunzip(request.body);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text->size()) {
    const std::size_t end = text->find('\n', start);
    lines.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  Envelope envelope;
  try {
    envelope.header = json::parse(lines.at(0));
    for (std::size_t i = 1; i + 1 < lines.size(); i += 2) {
      if (lines[i].empty()) continue;
      envelope.items.emplace_back(json::parse(lines[i]), json::parse(lines[i + 1]));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return envelope;
}

// Every payload of item type `type` in the requests from `first` on.
std::vector<json> payloads(const std::vector<testing_support::IngestionRequest>& requests, std::size_t first,
                           const std::string& type) {
  std::vector<json> found;
  for (std::size_t i = first; i < requests.size(); ++i) {
    auto envelope = parseEnvelope(requests[i]);
    if (!envelope) continue;
    for (const auto& [header, payload] : envelope->items) {
      if (header.value("type", "") == type) found.push_back(payload);
    }
  }
  return found;
}

std::vector<std::string> filesUnder(const std::string& root, const std::string& folderName) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().parent_path().filename() == folderName) files.push_back(entry.path());
  }
  return files;
}

class ReporterNextLaunchTests : public ::testing::TestWithParam<const char*> {
 protected:
  testing_support::ProgramRun launch(const std::string& mode) {
    auto environment = testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root_.path()}});
    return testing_support::runProgram({NEXT_LAUNCH_CHILD, mode, server_.dsn("pub", "/42")}, environment,
                                       work_.path());
  }

  testing_support::TemporaryFolder root_{"next-launch-root"};
  testing_support::TemporaryFolder work_{"next-launch-work"};
  testing_support::IngestionServer server_;
};

class ReporterNextLaunchFullDiskTests : public ReporterNextLaunchTests {};
class ReporterNextLaunchRateLimitTests : public ReporterNextLaunchTests {};
class ReporterNextLaunchReadOnlyTests : public ReporterNextLaunchTests {};

struct CrashCase {
  const char* mode;
  int signal;
  const char* type;
  const char* value;
  const char* function;
};

const CrashCase kCases[] = {
    {"null", SIGSEGV, "SIGSEGV", "Signal 11, Code 1 >\nAttempted to dereference null pointer.",
     "next_launch_dereference_null"},
    {"abort", SIGABRT, "SIGABRT", "Signal 6, Code -6", "next_launch_abort"},
    {"throw", SIGABRT, "C++ Exception", "St13runtime_error: e2e boom", "next_launch_throw"},
    // Sent by a process: no address, so no pointer diagnosis.
    {"sigsegv-sent", SIGSEGV, "SIGSEGV", "Signal 11, Code 0", "main"},
};

TEST_P(ReporterNextLaunchTests, SecondLaunchDeliversTheFirstLaunchsCrashOnce) {
  const CrashCase* c = nullptr;
  for (const CrashCase& candidate : kCases) {
    if (std::string(candidate.mode) == GetParam()) c = &candidate;
  }
  ASSERT_NE(c, nullptr);
  const auto crashed = launch(c->mode);
  ASSERT_EQ(crashed.status, 128 + c->signal) << crashed.err;
  const std::vector<std::string> reports = filesUnder(root_.path(), "Reports");
  ASSERT_EQ(reports.size(), 1u) << crashed.err;
  // A damaged report beside it, with a lower ID: told as a lost report, and no obstacle to the
  // good one.
  const fs::path good(reports[0]);
  const std::string name = good.filename();
  const std::string corruptName = name.substr(0, name.rfind('-') + 1) + "0000000000000001.json";
  std::ofstream(good.parent_path() / corruptName) << "{\"report\": {\"id\": ";
  const std::size_t before = server_.requests().size();
  const double crashTime = static_cast<double>(std::time(nullptr));

  const auto second = launch("start");
  ASSERT_EQ(second.status, 0) << second.err;
  const auto requests = server_.requests();
  std::vector<json> events = payloads(requests, before, "event");
  ASSERT_EQ(events.size(), 2u) << second.err;
  const auto lost = std::find_if(events.begin(), events.end(), [](const json& event) {
    return event["exception"]["values"][0].value("type", "") == "CrashReportLost";
  });
  ASSERT_NE(lost, events.end());
  EXPECT_EQ((*lost)["tags"]["crash_report"], "lost");
  events.erase(lost);
  for (std::size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].path, "/api/42/envelope/");
    EXPECT_NE(requests[i].header("X-Dozidi-Auth").find("pub"), std::string::npos);
  }

  const json& event = events[0];
  EXPECT_EQ(event["level"], "fatal");
  ASSERT_EQ(event["exception"]["values"].size(), 1u) << event.dump(2);
  const json& exception = event["exception"]["values"][0];
  EXPECT_EQ(exception["type"], c->type);
  // Memory introspection is on, as in the programs: strings left in registers and on the stack
  // must not take the value's place.
  EXPECT_EQ(exception["value"], c->value);
  EXPECT_EQ(exception["mechanism"]["type"], std::string(c->mode) == "throw" ? "cpp_exception" : "signal");
  EXPECT_EQ(exception["mechanism"]["handled"], false);
  EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["name"], c->signal == SIGSEGV ? "SIGSEGV" : "SIGABRT");
  EXPECT_TRUE(exception["mechanism"]["meta"]["mach_exception"].contains("name"));
  // Outermost first: the crashing function is the last frame of the executable's frames.
  const json& frames = exception["stacktrace"]["frames"];
  ASSERT_FALSE(frames.empty()) << exception.dump(2);
  std::string lastInApp;
  for (const json& frame : frames) {
    if (frame.value("in_app", false)) lastInApp = frame.value("function", "");
  }
  EXPECT_EQ(lastInApp, c->function) << frames.dump(2);

  bool executableListed = false;
  for (const json& image : event["debug_meta"]["images"]) {
    if (image.value("name", "") == "next_launch_child") {
      executableListed = true;
      EXPECT_EQ(image["type"], "elf");
      EXPECT_FALSE(image.value("code_id", "").empty());
      EXPECT_FALSE(image.value("debug_id", "").empty());
    }
  }
  EXPECT_TRUE(executableListed) << event["debug_meta"].dump(2);

  EXPECT_EQ(event["tags"]["launch"], "one");
  EXPECT_EQ(event["extra"]["answer"], 7);
  EXPECT_EQ(event["user"]["id"], "user-1");
  bool crumbFound = false;
  for (const json& crumb : event["breadcrumbs"]) crumbFound |= crumb.value("message", "") == "before the crash";
  EXPECT_TRUE(crumbFound) << event["breadcrumbs"].dump(2);
  EXPECT_NEAR(event["timestamp"].get<double>(), crashTime, 2.5);
  EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
  EXPECT_EQ(event["contexts"]["os"]["rooted"], false);
  EXPECT_EQ(event["contexts"]["device"]["simulator"], false);
  // The child shows no screen: it has no screen size to tell.
  EXPECT_FALSE(event["contexts"]["device"].contains("screen_width_pixels"));
  EXPECT_FALSE(event["contexts"]["device"].contains("screen_height_pixels"));

  // The report is gone; launch 1's session arrived as crashed; the previous app state is launch 1's.
  EXPECT_TRUE(filesUnder(root_.path(), "Reports").empty());
  bool crashedSession = false;
  for (const json& session : payloads(requests, 0, "session")) crashedSession |= session.value("status", "") == "crashed";
  EXPECT_TRUE(crashedSession);
  bool previousState = false;
  for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
    if (entry.path().filename() != "previous.app.state") continue;
    previousState = json::parse(testing_support::readText(entry.path()))["release_name"] == "next-launch@1.0";
  }
  EXPECT_TRUE(previousState);

  const std::size_t afterSecond = server_.requests().size();
  ASSERT_EQ(launch("start").status, 0);
  EXPECT_TRUE(payloads(server_.requests(), afterSecond, "event").empty());
}

// A crash on a disk that is full, or fills up while the report is written: the next start tells
// what it can of the crash, never nothing and never an untitled event, and the report goes.
TEST_F(ReporterNextLaunchFullDiskTests, ACrashOnAFullDiskIsToldByTheNextStart) {
  // Where the threads begin in a whole report of the same crash.
  ASSERT_EQ(launch("null").status, 128 + SIGSEGV);
  const std::vector<std::string> whole = filesUnder(root_.path(), "Reports");
  ASSERT_EQ(whole.size(), 1u);
  const std::size_t threadsAt = testing_support::readText(whole[0]).find("\"threads\"");
  ASSERT_NE(threadsAt, std::string::npos);
  ASSERT_EQ(launch("start").status, 0);

  const struct {
    const char* name;
    std::size_t room;  // the bytes a file may hold when the crash happens
    const char* type;
    const char* tag;
    const char* valueStart;
  } cases[] = {
      {"no room at all", 0, "CrashReportLost", "lost",
       "A crash happened, but its report was lost: it is empty (was the disk full"},
      {"room for less than the report's head", 40, "CrashReportLost", "lost",
       "A crash happened, but its report was lost: it ends after 40 bytes"},
      {"room for the head and some images", 1024, "CrashReportIncomplete", "incomplete",
       "A crash of next_launch_child happened, but its report was cut short after 1024 bytes"},
      // Whatever the lengths of the addresses before them, the threads' first bytes are there.
      {"room up to the threads", threadsAt + 512, "SIGSEGV", "incomplete", "Signal 11, Code 1 >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto crashed = launch("null-disk-full-at-" + std::to_string(c.room));
    ASSERT_EQ(crashed.status, 128 + SIGSEGV) << crashed.err;
    const std::vector<std::string> reports = filesUnder(root_.path(), "Reports");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(fs::file_size(reports[0]), c.room);

    const std::size_t before = server_.requests().size();
    const auto next = launch("start");
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(filesUnder(root_.path(), "Reports").empty());
    const std::vector<json> events = payloads(server_.requests(), before, "event");
    ASSERT_EQ(events.size(), 1u) << next.err;
    const json& event = events[0];
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["tags"]["crash_report"], c.tag);
    const json& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], c.type);
    const std::string value = exception.value("value", "");
    EXPECT_EQ(value.rfind(c.valueStart, 0), 0u) << value;
    if (std::string(c.tag) == "incomplete") {
      EXPECT_NE(value.find("cut short after " + std::to_string(c.room) + " bytes"), std::string::npos) << value;
    }
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    // The crashing launch's scope was not recorded: the event still carries the release.
    EXPECT_EQ(event["release"], "next-launch@1.0");
  }
}

TEST_F(ReporterNextLaunchTests, TwoProgramsStartingAtOnceSendTheCrashOnce) {
  // The race is narrow: a few rounds give it room.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(launch("null").status, 128 + SIGSEGV);
    const std::size_t before = server_.requests().size();
    auto environment = testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root_.path()}});
    const std::vector<std::string> start{NEXT_LAUNCH_CHILD, "start", server_.dsn("pub", "/42")};
    const std::string workA = work_.path() + "/a", workB = work_.path() + "/b";
    fs::create_directories(workA);
    fs::create_directories(workB);
    const pid_t a = testing_support::startProgram(start, environment, workA);
    const pid_t b = testing_support::startProgram(start, environment, workB);
    const auto ra = testing_support::finishProgram(a, workA);
    const auto rb = testing_support::finishProgram(b, workB);
    ASSERT_EQ(ra.status, 0);
    ASSERT_EQ(rb.status, 0);
    EXPECT_EQ(payloads(server_.requests(), before, "event").size(), 1u);
    EXPECT_TRUE(filesUnder(root_.path(), "Reports").empty());
  }
}

TEST_F(ReporterNextLaunchFullDiskTests, ADiskThatFilledUpAfterTheStartStillGetsAWholeReport) {
  // A small file system of its own; mounting one needs privileges the test may not have.
  const std::string small = work_.path() + "/small";
  fs::create_directories(small);
  const std::string mount = "mount -t tmpfs -o size=4m tmpfs " + small + " 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    std::string path;
    ~Unmount() { (void)std::system(("umount " + path).c_str()); }
  } unmount{small};
  auto environment = testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", small + "/root"}});
  const auto crashed = testing_support::runProgram({NEXT_LAUNCH_CHILD, "null-disk-filled", server_.dsn("pub", "/42")},
                                                   environment, work_.path());
  ASSERT_EQ(crashed.status, 128 + SIGSEGV) << crashed.err;
  const std::vector<std::string> reports = filesUnder(small + "/root", "Reports");
  ASSERT_EQ(reports.size(), 1u);
  const json report = json::parse(testing_support::readText(reports[0]), nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << fs::file_size(reports[0]) << " bytes";
  EXPECT_TRUE(report["crash"].contains("threads"));
  EXPECT_TRUE(report.contains("binary_images"));

  // With room again, the next start delivers it.
  fs::remove(small + "/root/filler");
  const auto next = testing_support::runProgram({NEXT_LAUNCH_CHILD, "start", server_.dsn("pub", "/42")}, environment,
                                                work_.path());
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(payloads(server_.requests(), 0, "event").size(), 1u);
}

TEST_F(ReporterNextLaunchFullDiskTests, AStartThatCannotStoreTheEventKeepsTheReportForTheNextStart) {
  ASSERT_EQ(launch("null").status, 128 + SIGSEGV);
  ASSERT_EQ(filesUnder(root_.path(), "Reports").size(), 1u);

  const auto full = launch("start-full-disk");
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_TRUE(payloads(server_.requests(), 0, "event").empty());
  EXPECT_EQ(filesUnder(root_.path(), "Reports").size(), 1u) << full.err;

  const std::size_t before = server_.requests().size();
  const auto next = launch("start");
  ASSERT_EQ(next.status, 0) << next.err;
  const std::vector<json> events = payloads(server_.requests(), before, "event");
  ASSERT_EQ(events.size(), 1u) << next.err;
  EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_TRUE(filesUnder(root_.path(), "Reports").empty());

  const std::size_t afterNext = server_.requests().size();
  ASSERT_EQ(launch("start").status, 0);
  EXPECT_TRUE(payloads(server_.requests(), afterNext, "event").empty());
}

// The first start after a crash can write nothing: the crashed run's session must survive it and
// go, as crashed and with the crash event, with the first start that can.
TEST_F(ReporterNextLaunchFullDiskTests, ACrashedSessionThatCannotBeStoredGoesOnceWithALaterStart) {
  struct Case {
    const char* name;
    const char* mode;
    bool readOnlyRoot;
  };
  const Case cases[] = {{"files cannot grow", "start-full-disk", false}, {"read-only device root", "start", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.path());
    fs::create_directories(root_.path());
    ASSERT_EQ(launch("null").status, 128 + SIGSEGV);
    const std::size_t before = server_.requests().size();
    {
      struct Unmount {
        std::string path;
        ~Unmount() {
          if (!path.empty()) (void)std::system(("umount " + path + " 2>/dev/null").c_str());
        }
      } unmount;
      if (c.readOnlyRoot) {
        // Read-only also for a privileged test: a read-only mount of its own.
        const std::string& folder = root_.path();
        unmount.path = folder;
        const std::string mount = "mount --bind " + folder + " " + folder + " 2>/dev/null && mount -o remount,bind,ro " +
                                  folder + " 2>/dev/null";
        if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a read-only folder here";
      }
      const auto unwritable = launch(c.mode);
      ASSERT_EQ(unwritable.status, 0) << unwritable.err;
    }
    EXPECT_TRUE(payloads(server_.requests(), before, "session").empty());

    const std::size_t afterUnwritable = server_.requests().size();
    const auto next = launch("start");
    ASSERT_EQ(next.status, 0) << next.err;
    const auto requests = server_.requests();
    int withTheEvent = 0;
    for (std::size_t i = afterUnwritable; i < requests.size(); ++i) {
      auto envelope = parseEnvelope(requests[i]);
      if (!envelope) continue;
      bool event = false, crashed = false;
      for (const auto& [header, payload] : envelope->items) {
        event |= header.value("type", "") == "event";
        crashed |= header.value("type", "") == "session" && payload.value("status", "") == "crashed";
      }
      withTheEvent += event && crashed;
    }
    EXPECT_EQ(withTheEvent, 1) << next.err;
    EXPECT_EQ(payloads(requests, afterUnwritable, "session").size(), 1u);

    const std::size_t afterNext = server_.requests().size();
    ASSERT_EQ(launch("start").status, 0);
    EXPECT_TRUE(payloads(server_.requests(), afterNext, "session").empty());
  }
}

// On a full disk the start after a crash can still rewrite its crash state in place, and nothing
// else: the next start must still take the crashed run's session for a crashed one.
TEST_F(ReporterNextLaunchFullDiskTests, ACrashedSessionOnAFullDiskGoesOnceWhenThereIsRoomAgain) {
  const std::string small = work_.path() + "/small";
  fs::create_directories(small);
  if (std::system(("mount -t tmpfs -o size=4m tmpfs " + small + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    std::string path;
    ~Unmount() { (void)std::system(("umount " + path).c_str()); }
  } unmount{small};
  auto environment = testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", small + "/root"}});
  const auto run = [&](const char* mode) {
    return testing_support::runProgram({NEXT_LAUNCH_CHILD, mode, server_.dsn("pub", "/42")}, environment, work_.path());
  };
  ASSERT_EQ(run("null").status, 128 + SIGSEGV);
  {
    std::ofstream filler(small + "/filler", std::ios::binary);
    const std::string chunk(4096, 'x');
    while (filler.write(chunk.data(), chunk.size()) && filler.flush()) {
    }
  }
  const auto full = run("start");
  ASSERT_EQ(full.status, 0) << full.err;
  fs::remove(small + "/filler");

  const std::size_t before = server_.requests().size();
  const auto next = run("start");
  ASSERT_EQ(next.status, 0) << next.err;
  std::vector<json> crashed;
  for (const json& session : payloads(server_.requests(), 0, "session"))
    if (session.value("status", "") == "crashed") crashed.push_back(session);
  EXPECT_EQ(crashed.size(), 1u) << next.err;
  EXPECT_EQ(payloads(server_.requests(), before, "event").size(), 1u);

  const std::size_t afterNext = server_.requests().size();
  ASSERT_EQ(run("start").status, 0);
  EXPECT_TRUE(payloads(server_.requests(), afterNext, "session").empty());
  EXPECT_TRUE(payloads(server_.requests(), afterNext, "event").empty());
}

// A crash more than two seconds after its program's start is converted and sent on the crash
// integration's queue, not during the next start itself: it must still arrive in that start, not
// one start later, also from a program that ends right after its start.
TEST_F(ReporterNextLaunchTests, ACrashLongAfterItsStartArrivesAtTheFirstStartAfterIt) {
  ASSERT_EQ(launch("null").status, 128 + SIGSEGV);
  // Every crash state the run left (one per run slot) tells of a crash 30 s after its start.
  std::vector<std::string> statePaths;
  for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
    if (entry.path().filename() == "CrashState.json") statePaths.push_back(entry.path());
  }
  ASSERT_FALSE(statePaths.empty());
  for (const std::string& path : statePaths) {
    json state = json::parse(testing_support::readText(path));
    ASSERT_TRUE(state.contains("durationFromCrashStateInitToLastCrash")) << state.dump();
    state["durationFromCrashStateInitToLastCrash"] = 30.0;
    std::ofstream(path) << state.dump();
  }

  const auto next = launch("start");
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(payloads(server_.requests(), 0, "event").size(), 1u) << next.err;
  EXPECT_TRUE(filesUnder(root_.path(), "Reports").empty());
}

TEST_F(ReporterNextLaunchReadOnlyTests, AReportThatCannotBeDeletedIsSentOnce) {
  // A whole report, and one a full disk left empty, which goes as a lost crash.
  for (const char* mode : {"null", "null-full-disk"}) {
    SCOPED_TRACE(mode);
    fs::remove_all(root_.path());
    fs::create_directories(root_.path());
    const std::size_t before = server_.requests().size();
    ASSERT_EQ(launch(mode).status, 128 + SIGSEGV);
    const std::vector<std::string> reports = filesUnder(root_.path(), "Reports");
    ASSERT_EQ(reports.size(), 1u);
    // The reports folder read-only also for a privileged test: a read-only mount of its own.
    const std::string folder = fs::path(reports[0]).parent_path();
    const std::string mount =
        "mount --bind " + folder + " " + folder + " 2>/dev/null && mount -o remount,bind,ro " + folder + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
      (void)std::system(("umount " + folder + " 2>/dev/null").c_str());
      GTEST_SKIP() << "cannot mount a read-only folder here";
    }
    struct Unmount {
      std::string path;
      ~Unmount() { (void)std::system(("umount " + path).c_str()); }
    } unmount{folder};

    const auto second = launch("start");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(payloads(server_.requests(), before, "event").size(), 1u) << second.err;
    EXPECT_EQ(filesUnder(root_.path(), "Reports").size(), 1u);
    for (int start = 0; start < 2; ++start) {
      const std::size_t afterSent = server_.requests().size();
      const auto again = launch("start");
      ASSERT_EQ(again.status, 0);
      EXPECT_TRUE(payloads(server_.requests(), afterSent, "event").empty()) << "start " << start << again.err;
    }
  }
}

TEST_F(ReporterNextLaunchRateLimitTests, CrashAnswered429WaitsOnDiskAndTheNextStartDeliversItOnce) {
  ASSERT_EQ(launch("null").status, 128 + SIGSEGV);
  const std::size_t before = server_.requests().size();
  // Every category is limited for a minute after this answer: nothing more goes in launch 2.
  server_.enqueue({.status = 429, .headers = {{"Retry-After", "60"}}});

  const auto second = launch("start");
  ASSERT_EQ(second.status, 0) << second.err;
  const auto refused = server_.requests();
  ASSERT_EQ(refused.size(), before + 1) << second.err;
  ASSERT_EQ(payloads(refused, before, "event").size(), 1u) << second.err;
  EXPECT_TRUE(filesUnder(root_.path(), "Reports").empty());
  EXPECT_EQ(filesUnder(root_.path(), "envelopes").size(), 1u);

  const auto third = launch("start");
  ASSERT_EQ(third.status, 0) << third.err;
  const std::vector<json> delivered = payloads(server_.requests(), before + 1, "event");
  ASSERT_EQ(delivered.size(), 1u) << third.err;
  EXPECT_EQ(delivered[0]["level"], "fatal");
  EXPECT_EQ(delivered[0]["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_TRUE(filesUnder(root_.path(), "envelopes").empty());

  const std::size_t afterThird = server_.requests().size();
  ASSERT_EQ(launch("start").status, 0);
  EXPECT_TRUE(payloads(server_.requests(), afterThird, "event").empty());
}

INSTANTIATE_TEST_SUITE_P(Crashes, ReporterNextLaunchTests, ::testing::Values("null", "abort", "throw", "sigsegv-sent"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
