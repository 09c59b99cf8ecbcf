// The app's programs run headless as child processes on a fresh device root, against the loopback
// ingestion server: each becomes active when its launch ends, so a kill in the foreground (what the
// kernel's out-of-memory killer sends) is reported once by the next start as an out-of-memory end,
// and no other end is; programs started side by side keep their runs apart.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "app/tests/LifecycleRuns.h"
#include "testing/TemporaryFolder.h"

namespace {

using fendrel::test_support::activeAppStates;
using fendrel::test_support::currentSessions;
using fendrel::test_support::hasCurrentSession;
using fendrel::test_support::appStates;
using fendrel::test_support::eventsOfType;
using fendrel::test_support::sessionStatuses;
using fendrel::test_support::FilesIn;
using fendrel::test_support::waitUntil;
using foundation::Value;

/// Starts `arguments` under a tracer (as a debugger would hold it) that lets every signal through;
/// the future gives the exit status (128 + signal when one ended it). -1 when it could not start.
std::future<int> startTraced(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                             std::promise<pid_t>& started) {
  return std::async(std::launch::async, [arguments, environment, &started] {
    std::vector<std::string> env;
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The tracer is the thread that forks: it alone may continue the child after each stop.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    started.set_value(pid);
    if (pid < 0) return -1;
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, 0) < 0) return -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      const int signal = WSTOPSIG(status);
      // The stop after exec is the tracer's own; any other stop hands its signal on.
      ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal == SIGTRAP ? 0 : signal)));
    }
  });
}

class AppLifecycleTests : public fendrel::test_support::ProgramRunsTest {
 protected:
  AppLifecycleTests() : ProgramRunsTest("app-lifecycle") {}

  /// The headless app, or the command line held in its launch by the silent configuration host.
  std::vector<std::string> program(const std::string& name) const {
    if (name == "fendrel-app") return {FENDREL_APP_BINARY, "--headless"};
    return {FENDREL_BINARY, "launch", "--timeout", "50"};
  }
  pid_t start(const std::string& name) {
    const pid_t pid = testing_support::startProgram(program(name), environment(silent_.base()), work_.path());
    if (pid > 0) running_.push_back(pid);
    return pid;
  }
  /// Ends `pid` with `signal` and gives its exit status.
  int end(pid_t pid, int signal) {
    ::kill(pid, signal);
    std::erase(running_, pid);
    return testing_support::finishProgram(pid, work_.path()).status;
  }
  /// A short launch of the command line after the runs under test: it judges how they ended.
  testing_support::ProgramRun nextStart() {
    return testing_support::runProgram({FENDREL_BINARY, "state"}, environment(), work_.path());
  }
  std::vector<Value> outOfMemoryEvents() const { return eventsOfType(server_.requests(), "OutOfMemory"); }
};

/// How many out-of-memory events wait, stored, under `root_` to be sent.
std::size_t storedOutOfMemoryEvents(const std::string& root) {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().parent_path().filename() != "envelopes") continue;
    const std::string text = testing_support::readText(it->path());
    for (auto at = text.find("\"OutOfMemory\""); at != std::string::npos; at = text.find("\"OutOfMemory\"", at + 1)) ++count;
  }
  return count;
}

/// Whether the breadcrumbs of `event` hold the app's coming to the foreground.
bool hasForegroundBreadcrumb(const Value& event) {
  const auto* crumbs = (*event.dictionary())["breadcrumbs"].array();
  if (!crumbs) return false;
  for (const auto& crumb : *crumbs) {
    const auto& fields = *crumb.dictionary();
    if (fields["category"].asString() == "app.lifecycle" && fields["data"]["state"].asString() == "foreground") return true;
  }
  return false;
}

TEST_F(AppLifecycleTests, KillInTheForegroundIsOneOutOfMemoryEndForBothPrograms) {
  ASSERT_NE(silent_.port(), 0);
  for (const std::string name : {"fendrel", "fendrel-app"}) {
    SCOPED_TRACE(name);
    const std::size_t before = outOfMemoryEvents().size();
    const std::size_t crashedBefore = std::ranges::count(sessionStatuses(server_.requests()), "crashed");
    const pid_t pid = start(name);
    ASSERT_GT(pid, 0);
    // The launch ends active, with no window or focus needed. The session is stored a moment
    // later: a kill before that leaves no session to end as crashed.
    ASSERT_TRUE(waitUntil(FilesIn{{root_.path()}},
                          [&] { return activeAppStates(root_.path()) == 1 && hasCurrentSession(root_.path()); }))
        << "the run never became active with its session stored";
    ASSERT_EQ(end(pid, SIGKILL), 128 + SIGKILL);

    // The next start judges the killed run; the one after it sends whatever the first could not
    // send before it ended, and has nothing more to say of its own.
    const auto next = nextStart();
    ASSERT_EQ(next.status, 0) << next.err;
    ASSERT_EQ(nextStart().status, 0);
    const auto events = outOfMemoryEvents();
    ASSERT_EQ(events.size(), before + 1);
    const auto& event = *events.back().dictionary();
    EXPECT_EQ(event["level"].asString(), "fatal");
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["value"].asString(), "The OS most likely terminated your app because it overused RAM.");
    EXPECT_EQ(exception["mechanism"]["type"].asString(), "out_of_memory");
    EXPECT_EQ(exception["mechanism"]["handled"].asBool(), false);
    EXPECT_TRUE(hasForegroundBreadcrumb(events.back())) << "the killed run's breadcrumbs are not in the event";
    // The killed run's session ends as crashed, sent with the event.
    EXPECT_EQ(std::ranges::count(sessionStatuses(server_.requests()), "crashed"), crashedBefore + 1);
  }
}

TEST_F(AppLifecycleTests, TwoProgramsKilledAtOnceAreBothToldByTheNextStart) {
  ASSERT_NE(silent_.port(), 0);
  const pid_t app = start("fendrel-app");
  const pid_t command = start("fendrel");
  ASSERT_GT(app, 0);
  ASSERT_GT(command, 0);
  // Both sessions are stored a moment after their runs become active: a kill before that leaves
  // no session to end as crashed.
  ASSERT_TRUE(waitUntil(FilesIn{{root_.path()}},
                        [&] { return activeAppStates(root_.path()) == 2 && currentSessions(root_.path()) == 2; }))
      << appStates(root_.path()).size();
  ::kill(app, SIGKILL);
  ::kill(command, SIGKILL);
  ASSERT_EQ(end(app, SIGKILL), 128 + SIGKILL);
  ASSERT_EQ(end(command, SIGKILL), 128 + SIGKILL);

  // The first start tells both ends (sent, or stored for the next start to send): neither run is
  // left for a later start to find.
  const auto next = nextStart();
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(outOfMemoryEvents().size() + storedOutOfMemoryEvents(root_.path()), 2u);
  EXPECT_EQ(activeAppStates(root_.path()), 0) << "a killed run was left for a later start";
  ASSERT_EQ(nextStart().status, 0);
  const auto events = outOfMemoryEvents();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) EXPECT_TRUE(hasForegroundBreadcrumb(event)) << "a run's breadcrumbs are missing";
  EXPECT_EQ(std::ranges::count(sessionStatuses(server_.requests()), "crashed"), 2);

  ASSERT_EQ(nextStart().status, 0);
  EXPECT_EQ(outOfMemoryEvents().size(), 2u);
}

TEST_F(AppLifecycleTests, OrderlyEndCrashDebuggerAndUpdatesAreNoOutOfMemoryEnd) {
  struct Ending {
    const char* name;
    int signal;
    /// Changes the ended run's app state on disk (an update of the app or the system), or none.
    const char* changedKey;
    bool traced;
  };
  const Ending endings[] = {
      {"interrupted", SIGINT, nullptr, false},
      {"crashed", SIGSEGV, nullptr, false},
      {"app updated", SIGKILL, "release_name", false},
      {"system updated", SIGKILL, "os_version", false},
      {"killed under a debugger", SIGKILL, nullptr, true},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    std::filesystem::remove_all(root_.path());
    std::filesystem::create_directories(root_.path());
    const std::size_t before = server_.requests().size();
    std::promise<pid_t> traced;
    std::future<int> tracedEnd;
    pid_t pid = -1;
    if (ending.traced) {
      tracedEnd = startTraced(program("fendrel-app"), environment(), traced);
      pid = traced.get_future().get();
    } else {
      pid = start("fendrel-app");
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil(FilesIn{{root_.path()}}, [&] { return activeAppStates(root_.path()) == 1; }));
    if (ending.traced) {
      ASSERT_EQ((*appStates(root_.path()).at(0).dictionary())["is_debugging"].asBool(), true);
      ::kill(pid, ending.signal);
      ASSERT_EQ(tracedEnd.get(), 128 + ending.signal);
    } else {
      const int status = end(pid, ending.signal);
      ASSERT_EQ(status, ending.signal == SIGINT ? 130 : 128 + ending.signal);
    }
    if (ending.changedKey) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
        if (entry.path().filename() != "app.state") continue;
        std::string text = testing_support::readText(entry.path());
        const std::string key = std::string("\"") + ending.changedKey + "\":\"";
        const auto at = text.find(key);
        ASSERT_NE(at, std::string::npos) << text;
        text.insert(at + key.size(), "0.");
        std::ofstream(entry.path()) << text;
      }
    }

    const auto next = nextStart();
    ASSERT_EQ(next.status, 0) << next.err;
    ASSERT_EQ(nextStart().status, 0);
    const auto requests = server_.requests();
    const std::vector<testing_support::IngestionRequest> after(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                                               requests.end());
    EXPECT_TRUE(eventsOfType(after, "OutOfMemory").empty());
    if (ending.signal == SIGSEGV) {
      EXPECT_EQ(eventsOfType(after, "SIGSEGV").size(), 1u);
    }
  }
}

TEST_F(AppLifecycleTests, ASignalThatEndsAProgramIsRecordedAsThatSignalNeverAsOutOfMemory) {
  // Each catchable signal that ends a program by its default action, sent to a run in the
  // foreground: one crash titled by the signal, a crashed session, and no out-of-memory end.
  // SIGUSR1 is such a signal too while the hang check's test switch is off.
  struct Ending {
    int signal;
    const char* title;
  };
  const Ending endings[] = {
      {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"},
  };
  for (const std::string name : {"fendrel", "fendrel-app"}) {
    for (const Ending& ending : endings) {
      SCOPED_TRACE(name + " " + ending.title);
      std::filesystem::remove_all(root_.path());
      std::filesystem::create_directories(root_.path());
      const std::size_t before = server_.requests().size();
      const pid_t pid = start(name);
      ASSERT_GT(pid, 0);
      // The session is stored a moment after the run becomes active: a signal before that leaves
      // no session to end as crashed.
      ASSERT_TRUE(waitUntil(FilesIn{{root_.path()}},
                            [&] { return activeAppStates(root_.path()) == 1 && hasCurrentSession(root_.path()); }));
      ASSERT_EQ(end(pid, ending.signal), 128 + ending.signal);

      // The next start judges the ended run; the one after it sends whatever the first could not
      // send before it ended.
      const auto next = nextStart();
      ASSERT_EQ(next.status, 0) << next.err;
      ASSERT_EQ(nextStart().status, 0);
      const auto requests = server_.requests();
      const std::vector<testing_support::IngestionRequest> after(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                                                 requests.end());
      EXPECT_TRUE(eventsOfType(after, "OutOfMemory").empty());
      // The ending is the one event the test makes; a loaded machine may also stall the start
      // long enough for the hang tracker to report an app hang of the program's own.
      auto events = fendrel::test_support::ingestedEventsWithAttachments(after);
      std::erase_if(events, [](const auto& ingested) {
        return fendrel::test_support::exceptionType(ingested.event) == "App Hanging";
      });
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(fendrel::test_support::exceptionType(events[0].event), ending.title);
      EXPECT_EQ(events[0].event["exception"]["values"][0]["value"].asString().value_or(""),
                "Signal " + std::to_string(ending.signal) + ", Code 0");
      // Screenshots and view hierarchies are off in the programs: a crash carries neither.
      EXPECT_TRUE(events[0].attachments.empty());
      const auto statuses = sessionStatuses(after);
      EXPECT_NE(std::find(statuses.begin(), statuses.end(), "crashed"), statuses.end());
    }
  }
}

TEST_F(AppLifecycleTests, ACommandBesideTheRunningAppTakesNoneOfItsRun) {
  const pid_t app = start("fendrel-app");
  ASSERT_GT(app, 0);
  ASSERT_TRUE(waitUntil(FilesIn{{root_.path()}}, [&] { return activeAppStates(root_.path()) == 1; }));

  // The command line starts and ends while the app runs: the app's run is not a previous run.
  const auto beside = nextStart();
  ASSERT_EQ(beside.status, 0) << beside.err;
  EXPECT_TRUE(outOfMemoryEvents().empty());
  for (const auto& status : sessionStatuses(server_.requests())) EXPECT_TRUE(status == "ok" || status == "exited") << status;
  EXPECT_EQ(activeAppStates(root_.path()), 1) << "the app's state was taken while it runs";

  // The app's own end is still told right.
  ASSERT_EQ(end(app, SIGKILL), 128 + SIGKILL);
  ASSERT_EQ(nextStart().status, 0);
  ASSERT_EQ(nextStart().status, 0);
  EXPECT_EQ(outOfMemoryEvents().size(), 1u);
}

TEST_F(AppLifecycleTests, ACommandKilledBesideTheAppIsReportedAfterTheAppEndedInOrder) {
  const pid_t app = start("fendrel-app");
  ASSERT_GT(app, 0);
  ASSERT_TRUE(waitUntil(FilesIn{{root_.path()}}, [&] { return activeAppStates(root_.path()) == 1; }));
  const pid_t command = start("fendrel");
  ASSERT_GT(command, 0);
  ASSERT_TRUE(waitUntil(FilesIn{{root_.path()}}, [&] { return activeAppStates(root_.path()) == 2; })) << appStates(root_.path()).size();
  ASSERT_EQ(end(command, SIGKILL), 128 + SIGKILL);
  ASSERT_EQ(end(app, SIGINT), 130);
  EXPECT_TRUE(outOfMemoryEvents().empty());

  ASSERT_EQ(nextStart().status, 0);
  ASSERT_EQ(nextStart().status, 0);
  ASSERT_EQ(nextStart().status, 0);
  EXPECT_EQ(outOfMemoryEvents().size(), 1u);
}

TEST_F(AppLifecycleTests, ACrashBesideAnotherProgramIsOneCrashAndNoOutOfMemoryEnd) {
  // The app runs and the command line beside it; one of them crashes, the other ends in order
  // afterwards. The one that ends last must not take the crash from the state the next start reads.
  struct Case {
    const char* name;
    bool appCrashes;
  };
  const Case cases[] = {{"the command crashes beside the app", false}, {"the app crashes beside the command", true}};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    std::filesystem::remove_all(root_.path());
    std::filesystem::create_directories(root_.path());
    const std::size_t before = server_.requests().size();
    const pid_t app = start("fendrel-app");
    ASSERT_GT(app, 0);
    ASSERT_TRUE(waitUntil(FilesIn{{root_.path()}}, [&] { return activeAppStates(root_.path()) == 1; }));
    const pid_t command = start("fendrel");
    ASSERT_GT(command, 0);
    ASSERT_TRUE(waitUntil(FilesIn{{root_.path()}}, [&] { return activeAppStates(root_.path()) == 2; }));
    const pid_t crashing = each.appCrashes ? app : command;
    const pid_t orderly = each.appCrashes ? command : app;
    ASSERT_EQ(end(crashing, SIGSEGV), 128 + SIGSEGV);
    ASSERT_EQ(end(orderly, SIGINT), 130);

    for (int i = 0; i < 3; ++i) ASSERT_EQ(nextStart().status, 0);
    const auto requests = server_.requests();
    const std::vector<testing_support::IngestionRequest> after(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                                               requests.end());
    EXPECT_EQ(eventsOfType(after, "SIGSEGV").size(), 1u);
    EXPECT_TRUE(eventsOfType(after, "OutOfMemory").empty());
  }
}

/// The app's caches folder on the device root `root`, which holds the reporter's and the recorder's.
std::filesystem::path cachesFolder(const std::string& root) {
  return std::filesystem::path(root) / "data/com.morvit.Fendrel/Library/Caches";
}

TEST_F(AppLifecycleTests, AReportsFolderReplacedWhileTheProgramRunsStillHasItsCrashTold) {
  // The recorder's reports folder is replaced by a file or a FIFO while the program runs; the
  // program then crashes. The crash is told as that crash, never as an out-of-memory end.
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a file");
    std::filesystem::remove_all(root_.path());
    std::filesystem::create_directories(root_.path());
    const std::size_t before = server_.requests().size();
    const pid_t pid = start("fendrel");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil(FilesIn{{root_.path()}},
                          [&] { return activeAppStates(root_.path()) == 1 && hasCurrentSession(root_.path()); }));
    const std::filesystem::path reports = cachesFolder(root_.path()) / "DozidiCrash/Fendrel/Reports";
    ASSERT_TRUE(std::filesystem::is_directory(reports));
    std::filesystem::remove_all(reports);
    if (fifo) {
      ASSERT_EQ(::mkfifo(reports.c_str(), 0600), 0);
    } else {
      std::ofstream(reports) << "not a folder";
    }
    ASSERT_EQ(end(pid, SIGSEGV), 128 + SIGSEGV);

    for (int i = 0; i < 2; ++i) ASSERT_EQ(nextStart().status, 0);
    const auto requests = server_.requests();
    const std::vector<testing_support::IngestionRequest> after(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                                               requests.end());
    EXPECT_TRUE(eventsOfType(after, "OutOfMemory").empty());
    EXPECT_EQ(eventsOfType(after, "SIGSEGV").size(), 1u);
  }
}

/// Holds every run slot of the reporter's folder `dsnFolder` as running programs would: a program
/// started meanwhile keeps its run in a folder of its own.
class AllRunSlotsHeld {
 public:
  explicit AllRunSlotsHeld(const std::filesystem::path& dsnFolder) {
    std::filesystem::create_directories(dsnFolder / "runs");
    for (int index = 0; index < 64; ++index) {
      const std::string path = (dsnFolder / "runs" / (std::to_string(index) + ".lock")).string();
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held_.push_back(fd);
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  ~AllRunSlotsHeld() { release(); }
  AllRunSlotsHeld(const AllRunSlotsHeld&) = delete;
  AllRunSlotsHeld& operator=(const AllRunSlotsHeld&) = delete;
  std::size_t count() const { return held_.size(); }
  void release() {
    for (const int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  std::vector<int> held_;
};

TEST_F(AppLifecycleTests, ProgramsKilledTogetherInFoldersOfTheirOwnAreAllToldByTheNextStart) {
  ASSERT_NE(silent_.port(), 0);
  // A first start makes the reporter's folder; then every run slot is taken.
  ASSERT_EQ(nextStart().status, 0);
  std::filesystem::path dsnFolder;
  for (const auto& entry : std::filesystem::directory_iterator(cachesFolder(root_.path()) / "io.dozidi")) {
    if (entry.is_directory()) dsnFolder = entry.path();
  }
  ASSERT_FALSE(dsnFolder.empty());
  AllRunSlotsHeld slots(dsnFolder);
  ASSERT_EQ(slots.count(), 64u);

  std::vector<pid_t> programs;
  for (int i = 0; i < 3; ++i) programs.push_back(start("fendrel"));
  for (const pid_t pid : programs) ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitUntil(FilesIn{{root_.path()}}, [&] { return activeAppStates(root_.path()) == 3; }))
      << appStates(root_.path()).size();
  for (const pid_t pid : programs) ::kill(pid, SIGKILL);
  for (const pid_t pid : programs) ASSERT_EQ(end(pid, SIGKILL), 128 + SIGKILL);
  slots.release();

  // The first start tells all three ends (sent, or stored for the next start to send), as it
  // does for programs killed together in numbered slots.
  const auto next = nextStart();
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(outOfMemoryEvents().size() + storedOutOfMemoryEvents(root_.path()), 3u);
  EXPECT_EQ(activeAppStates(root_.path()), 0) << "a killed run was left for a later start";
  ASSERT_EQ(nextStart().status, 0);
  EXPECT_EQ(outOfMemoryEvents().size(), 3u);
  ASSERT_EQ(nextStart().status, 0);
  EXPECT_EQ(outOfMemoryEvents().size(), 3u);
}

}  // namespace
