// Real crashes: each test starts the crash child under a watchdog, lets it crash in one of its
// crash_* functions, and reads the report it left with a strict JSON parser and with the
// recorder's own reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrashC.h"
#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashReportStore.h"
#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashJSONCodec.h"
#include "testing/TemporaryFolder.h"
#include "testing/WaitUntil.h"

extern char** environ;

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Exit status that crash() reads as "the crash path allocated". It is checked before the signaled
// check so that this case gets its own message rather than a generic one.
constexpr int kAllocationTrapExitCode = 97;
// Upper bound on one child run. runChild turns it into seconds as a double (20.0) for waitUntil,
// and a child still alive after that is killed.
constexpr auto kWatchdog = std::chrono::seconds(20);

// Outcome of one child run. exitCode stays -1 unless the child exited normally. A timed-out child
// is reaped after SIGKILL, so it shows up as signaled with SIGKILL as well as timedOut. output
// holds stdout and stderr together.
struct ChildEnd {
  bool timedOut = false;
  bool signaled = false;
  int signal = 0;
  int exitCode = -1;
  std::string output;
};

// Spawns CRASH_CHILD with the scenario and the folder as its arguments, waits for it under the
// watchdog and gathers how it ended. When posix_spawn fails, the default ChildEnd comes back: not
// timed out, not signaled, exit code -1 and empty output. crash() then fails on its signaled
// check.
ChildEnd runChild(const std::string& scenario, const std::string& folder) {
  const std::string outputPath = folder + "/child-output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes to child-output.txt in the folder. It is truncated on each spawn so
  // that an earlier run's output in the same folder is not read back.
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Spawn file actions run in order, so descriptor 1 is already the output file when stderr is
  // made a copy of it. Both streams then land in one file in write order.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The strings live in this vector so that the char pointers taken from them below stay valid
  // until posix_spawn returns. argv[0] is the child's own path.
  std::vector<std::string> arguments{CRASH_CHILD, scenario, folder};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // posix_spawn needs argv to end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  ChildEnd end;
  // The child inherits this process's environment unchanged.
  if (posix_spawn(&pid, CRASH_CHILD, &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return end;
  }
  posix_spawn_file_actions_destroy(&actions);

  // waitUntil polls a non-blocking waitpid. status is filled only once that call reaps the child.
  int status = 0;
  // A child that outlives the watchdog is killed, and its run counts as timed out.
  if (!testing_support::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                  std::chrono::duration<double>(kWatchdog).count())) {
    // SIGKILL cannot be caught, so this ends even a child stuck inside its own crash handler. The
    // blocking waitpid then reaps it and fills status for the decoding below.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    end.timedOut = true;
  }
  // A signal death and a normal exit exclude each other, so at most one branch sets its fields.
  if (WIFSIGNALED(status)) {
    end.signaled = true;
    end.signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    end.exitCode = WEXITSTATUS(status);
  }
  // The file is read only after the child is reaped, so it is complete. If it was never created,
  // the stream fails and output stays empty.
  std::ifstream output(outputPath);
  end.output.assign(std::istreambuf_iterator<char>(output), {});
  return end;
}

// Returns the whole file as a string, or an empty string when it is missing. Callers such as the
// fault-address check compare this text exactly, so any trailing character would count.
std::string readFile(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Returns bare file names, not paths, in directory order, which is unspecified. A missing folder
// gives an empty list instead of letting directory_iterator throw.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// The one report the child left, parsed strictly; fails the test when there is not exactly one
// report file (a leftover ".old" file counts).
json onlyReport(const std::string& folder) {
  const std::vector<std::string> files = filesIn(folder + "/Reports");
  // The names are printed on failure so that a stray second file shows up in the message.
  EXPECT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
  // A null json makes each caller's is_object assertion fail instead of reading fields from
  // nothing.
  if (files.size() != 1) return {};
  // The "CrashChild" prefix is the same app name that readBack gives the store.
  EXPECT_TRUE(files[0].starts_with("CrashChild-report-") && files[0].ends_with(".json")) << files[0];
  try {
    // json::parse throws on any syntax error, including a report cut short. That is what makes
    // this check strict.
    return json::parse(readFile(folder + "/Reports/" + files[0]));
  } catch (const json::exception& error) {
    ADD_FAILURE() << "report is not valid JSON: " << error.what();
    return {};
  }
}

// Reads the report back through the recorder's store, fixer and decoder.
foundation::Value readBack(const std::string& folder) {
  // Points the recorder's store at the Reports folder under the name the child used. This must
  // happen before the ID query below.
  dozidicrashstore_initialize("CrashChild", (folder + "/Reports").c_str());
  // Asking for up to four IDs lets a stray second report show up as a count other than one.
  std::int64_t ids[4];
  const int count = dozidicrashstore_getReportIDs(ids, 4);
  EXPECT_EQ(count, 1);
  if (count != 1) return {};
  // The text comes back after the recorder's own fix-up. An empty optional means the report could
  // not be read.
  const std::optional<std::string> fixed = dozidicrash_readReport(ids[0]);
  EXPECT_TRUE(fixed.has_value());
  if (!fixed) return {};
  // The error starts empty. decode fills it on failure, and its description is printed when the
  // result is not a dictionary.
  foundation::Error error("", 0);
  foundation::Value decoded = DozidiCrashJSONCodec::decode(*fixed, 0, &error);
  EXPECT_NE(decoded.dictionary(), nullptr) << error.localizedDescription();
  return decoded;
}

// Returns the thread whose "crashed" flag is true, where a missing flag counts as false. A failure
// is recorded unless exactly one thread is marked; with several marked, the last one is returned.
const json* crashedThread(const json& threads) {
  const json* found = nullptr;
  int crashed = 0;
  for (const json& thread : threads) {
    if (thread.value("crashed", false)) {
      ++crashed;
      found = &thread;
    }
  }
  EXPECT_EQ(crashed, 1);
  return found;
}

// Symbol names in frame order, top frame first. A frame without symbol_name gives an empty string,
// so each index still matches its frame's position.
std::vector<std::string> frameNames(const json& thread) {
  std::vector<std::string> names;
  for (const json& frame : thread["backtrace"]["contents"]) names.push_back(frame.value("symbol_name", ""));
  return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Each test gets a fresh temporary folder. The child uses it both for Reports and for the fact
// files it writes alongside them.
class CrashPathTest : public ::testing::Test {
 protected:
  testing_support::TemporaryFolder folder_{"crash-path"};

  // Runs the scenario and requires that the child died by `signal`, neither hanging nor
  // allocating in the crash path.
  void crash(const std::string& scenario, int signal) {
    // ASSERT failures here return only from crash(), so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test. The timeout is checked first because a killed child also looks signaled.
    const ChildEnd end = runChild(scenario, folder_.path());
    ASSERT_FALSE(end.timedOut) << "crash handling hung\n" << end.output;
    ASSERT_NE(end.exitCode, kAllocationTrapExitCode) << "the crash path allocated\n" << end.output;
    ASSERT_TRUE(end.signaled) << "exit code " << end.exitCode << "\n" << end.output;
    ASSERT_EQ(end.signal, signal) << end.output;
  }

  // Parses the facts the child wrote about itself, such as its thread count. parse throws if the
  // file is missing or empty.
  json childFacts() { return json::parse(readFile(folder_.file("child-facts.json"))); }
};

TEST_F(CrashPathTest, NullDereferenceWritesOneFullStandardReport) {
  ASSERT_NO_FATAL_FAILURE(crash("null", SIGSEGV));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());

  const json& info = report["report"];
  EXPECT_EQ(info["version"], "3.2.0");
  EXPECT_EQ(info["type"], "standard");
  // Converting to std::string throws if "id" is not a JSON string.
  const std::string id = info["id"];
  // 36 characters is the hyphenated 8-4-4-4-12 UUID form.
  EXPECT_EQ(id.size(), 36u);
  // The id must already be upper case. It is compared with a copy upper-cased character by
  // character, so a single lowercase hex digit makes the two differ.
  EXPECT_EQ(id, [&] {
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }());
  EXPECT_TRUE(info["timestamp"].is_number_integer());

  // ordered_json keeps keys in the order the report wrote them, so this checks the order of the
  // sections and not just that they are present.
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "binary_images", "process", "system", "crash",
                                            "dozidi_sdk_scope", "user", "debug"}));
  EXPECT_EQ(report["user"]["child"], "crash_child");

  const json& error = report["crash"]["error"];
  EXPECT_EQ(error["type"], "signal");
  EXPECT_EQ(error["signal"]["signal"], SIGSEGV);
  EXPECT_EQ(error["signal"]["name"], "SIGSEGV");
  EXPECT_EQ(error["signal"]["code"], SEGV_MAPERR);
  EXPECT_EQ(error["signal"]["code_name"], "SEGV_MAPERR");
  // The faulting address of a null dereference is 0.
  EXPECT_EQ(error["address"], 0);
  EXPECT_EQ(error["mach"]["exception"], 1);
  EXPECT_EQ(error["mach"]["exception_name"], "EXC_BAD_ACCESS");

  const json& threads = report["crash"]["threads"];
  // Every thread the child says it ran must appear in the report.
  EXPECT_EQ(static_cast<int>(threads.size()), childFacts()["threads"].get<int>());
  const json* crashed = crashedThread(threads);
  ASSERT_NE(crashed, nullptr);
  EXPECT_TRUE((*crashed)["current_thread"].get<bool>());
  // Exactly one thread may be marked current, and the check above requires it to be the crashed
  // one.
  int current = 0;
  for (const json& thread : threads) current += thread["current_thread"].get<bool>() ? 1 : 0;
  EXPECT_EQ(current, 1);
  const std::vector<std::string> frames = frameNames(*crashed);
  ASSERT_FALSE(frames.empty());
  // The top frame is the crashing function itself, and main must be found somewhere below it, so
  // the walk reached main.
  EXPECT_EQ(frames[0], "crash_null_dereference");
  EXPECT_TRUE(contains(std::vector<std::string>(frames.begin() + 1, frames.end()), "main"))
      << ::testing::PrintToString(frames);
  // These are x86-64 register names, so the test assumes that target.
  for (const char* name : {"rip", "rsp", "rbp", "rax"}) EXPECT_TRUE((*crashed)["registers"]["basic"].contains(name)) << name;
  // cr2 is where x86-64 holds the address of a page fault.
  EXPECT_TRUE((*crashed)["registers"]["exception"].contains("cr2"));
  // "-" means the stack grows downward.
  EXPECT_EQ((*crashed)["stack"]["grow_direction"], "-");
  EXPECT_FALSE((*crashed)["stack"]["overflow"].get<bool>());
  ASSERT_FALSE(report["binary_images"].empty());
  // The app's id is read from the images after the install: a crash right after it still has it.
  EXPECT_EQ(report["system"]["app_uuid"], report["binary_images"][0]["uuid"]);

  const foundation::Value decoded = readBack(folder_.path());
  ASSERT_NE(decoded.dictionary(), nullptr);
  // In the strict parse the timestamp is an integer, but through the recorder's decoder it must
  // come back as a string value.
  EXPECT_NE(decoded["report"]["timestamp"].string(), nullptr);
  EXPECT_EQ(decoded["report"]["id"].asString(), id);

  // The recorder's state file must record that the last launch crashed.
  const json state = json::parse(readFile(folder_.file("Data/CrashState.json")));
  EXPECT_TRUE(state["crashedLastLaunch"].get<bool>());
}

// One signal scenario and the values its report must carry.
struct SignalCase {
  const char* scenario;
  int signal;
  const char* name;
  int code;
  const char* codeName;  // null when the code has no name
  const char* function;
  bool addressFromChild;  // the child wrote the expected fault address
};

// Inherits crash() and the per-test folder from CrashPathTest.
class SignalCrashTest : public CrashPathTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalCrashTest, NamesAndCodesTheSignal) {
  const SignalCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(crash(c.scenario, c.signal));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  const json& error = report["crash"]["error"];
  EXPECT_EQ(error["type"], "signal");
  EXPECT_EQ(error["signal"]["signal"], c.signal);
  EXPECT_EQ(error["signal"]["name"], c.name);
  // The code is compared as a 64-bit integer so that negative codes such as SI_TKILL match.
  EXPECT_EQ(error["signal"]["code"].get<std::int64_t>(), c.code);
  if (c.codeName != nullptr) {
    EXPECT_EQ(error["signal"]["code_name"], c.codeName);
  } else {
    // With no name, the key must be absent, not present with a null or empty value.
    EXPECT_FALSE(error["signal"].contains("code_name"));
  }
  if (c.addressFromChild) {
    // The child writes the expected address to a file. The check holds only if that file holds the
    // address in plain decimal digits and nothing else.
    EXPECT_EQ(std::to_string(error["address"].get<std::uint64_t>()), readFile(folder_.file("fault-address")));
  }
  const json* crashed = crashedThread(report["crash"]["threads"]);
  ASSERT_NE(crashed, nullptr);
  const std::vector<std::string> frames = frameNames(*crashed);
  // The function may sit anywhere in the backtrace, not only at the top.
  EXPECT_TRUE(contains(frames, c.function)) << ::testing::PrintToString(frames);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalCrashTest,
    ::testing::Values(
        // abort() sends the signal to itself: the code is SI_TKILL, which has no name.
        SignalCase{"abort", SIGABRT, "SIGABRT", SI_TKILL, nullptr, "crash_abort", false},
        SignalCase{"divide-by-zero", SIGFPE, "SIGFPE", FPE_INTDIV, "FPE_INTDIV", "crash_divide_by_zero", false},
        SignalCase{"trap", SIGILL, "SIGILL", ILL_ILLOPN, "ILL_ILLOPN", "crash_trap", false},
        SignalCase{"read-only", SIGSEGV, "SIGSEGV", SEGV_ACCERR, "SEGV_ACCERR", "crash_write_read_only", true},
        SignalCase{"truncated-file", SIGBUS, "SIGBUS", BUS_ADRERR, "BUS_ADRERR", "crash_read_truncated_mapping", true}),
    [](const ::testing::TestParamInfo<SignalCase>& info) {
      // Test names may not contain '-', so "divide-by-zero" becomes "dividebyzero".
      std::string name = info.param.scenario;
      std::erase(name, '-');
      return name;
    });

TEST_F(CrashPathTest, NormalExitKeepsItsStatusAndLeavesNoReport) {
  // Returning from main and calling exit(3) run the static destructors while the recorder's own
  // threads still exist; neither may turn into a crash.
  const struct {
    const char* scenario;
    int status;
  } cases[] = {{"return-0", 0}, {"exit-3", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    testing_support::TemporaryFolder folder{"crash-path-exit"};
    const ChildEnd end = runChild(c.scenario, folder.path());
    ASSERT_FALSE(end.timedOut) << end.output;
    EXPECT_FALSE(end.signaled) << "signal " << end.signal << "\n" << end.output;
    EXPECT_EQ(end.exitCode, c.status) << end.output;
    // A Reports folder that was never created also passes, since filesIn returns an empty list for
    // it.
    EXPECT_TRUE(filesIn(folder.path() + "/Reports").empty()) << ::testing::PrintToString(filesIn(folder.path() + "/Reports"));
  }
}

TEST_F(CrashPathTest, UncaughtCppExceptionIsReportedWithTheThrowingStack) {
  ASSERT_NO_FATAL_FAILURE(crash("runtime-error", SIGABRT));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  const json& error = report["crash"]["error"];
  EXPECT_EQ(error["type"], "cpp_exception");
  EXPECT_EQ(error["reason"], "boom");
  // Compared with the implementation's typeid name for std::runtime_error, which may be mangled.
  EXPECT_EQ(error["cpp_exception"]["name"], typeid(std::runtime_error).name());
  EXPECT_EQ(error["signal"]["signal"], SIGABRT);
  EXPECT_EQ(error["mach"]["exception"], 10);
  const json* crashed = crashedThread(report["crash"]["threads"]);
  ASSERT_NE(crashed, nullptr);
  const std::vector<std::string> frames = frameNames(*crashed);
  EXPECT_TRUE(contains(frames, "crash_throw_runtime_error")) << ::testing::PrintToString(frames);
}

TEST_F(CrashPathTest, ThrowsOnOtherThreadsDoNotReplaceTheThrowingStack) {
  // Another thread throws and catches without pause while this one throws for good.
  ASSERT_NO_FATAL_FAILURE(crash("runtime-error-busy", SIGABRT));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["crash"]["error"]["reason"], "boom");
  const json* crashed = crashedThread(report["crash"]["threads"]);
  ASSERT_NE(crashed, nullptr);
  const std::vector<std::string> frames = frameNames(*crashed);
  EXPECT_TRUE(contains(frames, "crash_throw_runtime_error")) << ::testing::PrintToString(frames);
  // Frames from the other thread's throws must not appear in the crashed thread's stack.
  EXPECT_FALSE(contains(frames, "helper_throw_and_catch")) << ::testing::PrintToString(frames);
}

TEST_F(CrashPathTest, UncaughtObjectExceptionIsReportedOnceAndHandedToTheEarlierHandler) {
  ASSERT_NO_FATAL_FAILURE(crash("object-exception", SIGABRT));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  const json& error = report["crash"]["error"];
  EXPECT_EQ(error["type"], "nsexception");
  EXPECT_EQ(error["reason"], "raised on purpose");
  EXPECT_EQ(error["nsexception"]["name"], "ChildTestException");
  // userInfo is written as a single string, and it must mention "value".
  EXPECT_NE(error["nsexception"]["userInfo"].get<std::string>().find("value"), std::string::npos)
      << error["nsexception"]["userInfo"];
  // The comparison is exact, so a missing file (read as empty) or any extra content fails.
  EXPECT_EQ(readFile(folder_.file("uncaught-handler-calls")), "x");
  const json* crashed = crashedThread(report["crash"]["threads"]);
  ASSERT_NE(crashed, nullptr);
  EXPECT_TRUE(contains(frameNames(*crashed), "crash_raise_object_exception"))
      << ::testing::PrintToString(frameNames(*crashed));
}

TEST_F(CrashPathTest, StackOverflowIsCaughtOnTheAlternateStack) {
  ASSERT_NO_FATAL_FAILURE(crash("stack-overflow", SIGSEGV));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  const json* crashed = crashedThread(report["crash"]["threads"]);
  ASSERT_NE(crashed, nullptr);
  EXPECT_TRUE((*crashed)["stack"]["overflow"].get<bool>());
  // at() throws out_of_range on an empty backtrace, which gtest reports as a failure rather than
  // undefined behaviour.
  EXPECT_EQ(frameNames(*crashed).at(0), "crash_recurse");
}

TEST_F(CrashPathTest, StackOverflowOnAnotherThreadIsCaughtOnThatThreadsAlternateStack) {
  ASSERT_NO_FATAL_FAILURE(crash("thread-stack-overflow", SIGSEGV));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  const json& threads = report["crash"]["threads"];
  const json* crashed = crashedThread(threads);
  ASSERT_NE(crashed, nullptr);
  EXPECT_TRUE((*crashed)["stack"]["overflow"].get<bool>());
  EXPECT_TRUE((*crashed)["current_thread"].get<bool>());
  EXPECT_EQ(frameNames(*crashed).at(0), "crash_recurse");
  // Not the main thread (listed first), which waits for the overflowing one to end.
  EXPECT_NE((*crashed)["index"], 0);
  // The first listed thread must not carry the crashed flag.
  EXPECT_FALSE(threads.at(0)["crashed"].get<bool>());
}

TEST_F(CrashPathTest, FaultInsideTheUserCallbackLeavesARecrashReport) {
  ASSERT_NO_FATAL_FAILURE(crash("callback-fault", SIGSEGV));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  // The outer report, written after the callback faulted, is the minimal kind.
  EXPECT_EQ(report["report"]["type"], "minimal");
  EXPECT_EQ(report["crash"]["error"]["signal"]["signal"], SIGSEGV);
  // A minimal report holds the crashed thread directly under crash.crashed_thread.
  EXPECT_TRUE(report["crash"]["crashed_thread"]["crashed"].get<bool>());
  // The report being written when the callback faulted, cut short but embedded as valid JSON.
  const json& first = report["recrash_report"];
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["report"]["type"], "standard");
  EXPECT_EQ(first["user"]["child"], "crash_child");
  const foundation::Value decoded = readBack(folder_.path());
  // The embedded report must also survive the recorder's own reader, with its timestamp decoded as
  // a string.
  EXPECT_NE(decoded["recrash_report"]["report"]["timestamp"].string(), nullptr);
}

TEST_F(CrashPathTest, OtherThreadsStayStoppedWhileTheReportIsWritten) {
  ASSERT_NO_FATAL_FAILURE(crash("threads-stopped", SIGSEGV));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  const json& user = report["user"];
  ASSERT_TRUE(user.contains("counter_before") && user.contains("counter_after")) << user;
  // A positive count shows the counting thread ran before the crash. Equal values show it did not
  // advance while the report was written.
  EXPECT_GT(user["counter_before"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(user["counter_before"], user["counter_after"]);
}

// The other threads are asked to stop while the report's first sections are written, and the
// report waits for them before it writes its threads: every one of the twenty must be listed with
// the registers it stopped with.
TEST_F(CrashPathTest, EveryThreadOfTwentyIsWrittenWithTheRegistersItStoppedWith) {
  ASSERT_NO_FATAL_FAILURE(crash("twenty-threads", SIGSEGV));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  const json& threads = report["crash"]["threads"];
  // Exactly twenty, the crashed thread included.
  ASSERT_EQ(threads.size(), 20u);
  ASSERT_NE(crashedThread(threads), nullptr);
  for (std::size_t i = 0; i < threads.size(); ++i) {
    const json& thread = threads[i];
    // Threads must be listed in index order starting at 0.
    EXPECT_EQ(thread["index"], i);
    const json& registers = thread["registers"]["basic"];
    // value() yields 0 when the register is missing, so a missing register fails just like a zero
    // one.
    EXPECT_NE(registers.value("rip", 0u), 0u) << "thread " << i;
    EXPECT_NE(registers.value("rsp", 0u), 0u) << "thread " << i;
    EXPECT_FALSE(thread["backtrace"]["contents"].empty()) << "thread " << i;
  }
}

// Threads waiting in the C library, whose code keeps no frame pointers, are walked with the
// images' call-frame information: each backtrace starts in the library and reaches the thread's
// start routine, and the crashed thread's reaches main.
TEST_F(CrashPathTest, ThreadsWaitingInTheCLibraryAreWalkedToTheirStartRoutines) {
  ASSERT_NO_FATAL_FAILURE(crash("waiting-threads", SIGSEGV));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  const json& threads = report["crash"]["threads"];
  for (const std::string routine : {"waiter_condition_wait", "waiter_pipe_read", "waiter_nanosleep"}) {
    SCOPED_TRACE(routine);
    const json* waiter = nullptr;
    for (const json& thread : threads) {
      if (contains(frameNames(thread), routine)) waiter = &thread;
    }
    ASSERT_NE(waiter, nullptr) << threads;
    const std::vector<std::string> names = frameNames(*waiter);
    // The routine must not be the top frame, because the thread is stopped inside the library.
    EXPECT_NE(names.at(0), routine) << ::testing::PrintToString(names);
    // rfind(prefix, 0) == 0 is a starts-with test. A missing object_name gives "", so rfind
    // returns npos and the check fails.
    EXPECT_EQ((*waiter)["backtrace"]["contents"][0].value("object_name", "").rfind("libc.so", 0), 0u)
        << (*waiter)["backtrace"];
  }
  const json* crashed = crashedThread(threads);
  ASSERT_NE(crashed, nullptr);
  const std::vector<std::string> names = frameNames(*crashed);
  EXPECT_EQ(names.at(0), "crash_null_dereference");
  EXPECT_TRUE(contains(names, "main")) << ::testing::PrintToString(names);
}

// With stitching on, a block queued on one of the platform's queues shows, after its own frames,
// the marker and the stack that queued it.
TEST_F(CrashPathTest, ACrashInAQueuedBlockShowsTheStackThatQueuedIt) {
  ASSERT_NO_FATAL_FAILURE(crash("queued-block", SIGSEGV));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  const json* crashed = crashedThread(report["crash"]["threads"]);
  ASSERT_NE(crashed, nullptr);
  const std::vector<std::string> names = frameNames(*crashed);
  // Returns names.size() when the name is absent, which the bound checks below rely on.
  const auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "crash_in_queued_block");
  const auto marker = at("__dozidicrash__async_marker__");
  // The marker must be present.
  ASSERT_LT(marker, static_cast<std::ptrdiff_t>(names.size())) << ::testing::PrintToString(names);
  // The queuing function must come after the marker and still be inside the list, so it lies below
  // the block's own frames.
  EXPECT_GT(at("enqueue_crashing_block"), marker) << ::testing::PrintToString(names);
  EXPECT_LT(at("enqueue_crashing_block"), static_cast<std::ptrdiff_t>(names.size())) << ::testing::PrintToString(names);
}

TEST_F(CrashPathTest, TwoThreadsCrashingAtOnceGiveOneStandardReport) {
  ASSERT_NO_FATAL_FAILURE(crash("two-threads", SIGSEGV));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["report"]["type"], "standard");
  const json* crashed = crashedThread(report["crash"]["threads"]);
  ASSERT_NE(crashed, nullptr);
  // Only one of the two crashing threads is reported, and its top frame is crash_on_signal.
  EXPECT_EQ(frameNames(*crashed).at(0), "crash_on_signal");
}

TEST_F(CrashPathTest, LocksHeldByStoppedThreadsDoNotBlockTheReport) {
  // Helpers wait inside the loader's lock, the allocator's lock and the stdio locks.
  ASSERT_NO_FATAL_FAILURE(crash("lock-holders", SIGSEGV));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  // debug is the last section (see the key order checked earlier), so its presence shows the
  // report ran to its end despite the held locks.
  EXPECT_TRUE(report.contains("debug"));
  EXPECT_EQ(static_cast<int>(report["crash"]["threads"].size()), childFacts()["threads"].get<int>());
  const json* crashed = crashedThread(report["crash"]["threads"]);
  ASSERT_NE(crashed, nullptr);
  EXPECT_EQ(frameNames(*crashed).at(0), "crash_null_dereference");
}

TEST_F(CrashPathTest, ObjectsNearTheCrashAreDescribed) {
  ASSERT_NO_FATAL_FAILURE(crash("introspect", SIGSEGV));
  const json report = onlyReport(folder_.path());
  ASSERT_TRUE(report.is_object());
  // The child writes the addresses of the live object and the freed object here.
  const json objects = json::parse(readFile(folder_.file("objects.json")));
  const json* crashed = crashedThread(report["crash"]["threads"]);
  ASSERT_NE(crashed, nullptr);
  bool sawLive = false, sawFreed = false;
  for (const auto& item : (*crashed)["notable_addresses"].items()) {
    const json& contents = item.value();
    // Both values are JSON numbers, so the addresses are compared numerically.
    if (contents["address"] == objects["live"]) {
      sawLive = true;
      EXPECT_EQ(contents["type"], "objc_object");
      EXPECT_EQ(contents["class"], "NSString");
      EXPECT_EQ(contents["value"], "hello introspection");
    }
    if (contents["address"] == objects["freed"]) {
      sawFreed = true;
      EXPECT_EQ(contents["last_deallocated_obj"], "NSNumber");
    }
  }
  // Both objects must appear. The whole section is printed, indented, when either is missing.
  EXPECT_TRUE(sawLive && sawFreed) << (*crashed)["notable_addresses"].dump(2);

  const json& exception = report["process"]["last_dealloced_nsexception"];
  EXPECT_EQ(exception["name"], "FreedException");
  // The freed exception's referenced object is the same live string described above.
  EXPECT_EQ(exception["referenced_object"]["address"], objects["live"]);
  EXPECT_EQ(exception["referenced_object"]["value"], "hello introspection");
}

// The callbacks draw, so they run in a forked copy of the crashed process, for language
// exceptions and signal crashes alike.
TEST_F(CrashPathTest, AttachmentCallbacksRunForExceptionsAndSignalCrashes) {
  struct Case {
    const char* scenario;
    int signal;
  };
  const Case cases[] = {
      {"attachments-object-exception", SIGABRT},
      {"attachments-runtime-error", SIGABRT},
      {"attachments", SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    // The fixture folder is shared by the loop, so Reports is cleared before each case to keep one
    // case's files out of the next.
    std::filesystem::remove_all(folder_.file("Reports"));
    ASSERT_NO_FATAL_FAILURE(crash(c.scenario, c.signal));
    std::vector<std::string> files = filesIn(folder_.file("Reports"));
    // The report is the entry ending in ".json"; the other entry is its attachments folder.
    const auto report = std::find_if(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".json"); });
    ASSERT_NE(report, files.end()) << ::testing::PrintToString(files);
    // Drops ".json" (5 characters) and adds "-attachments", so "CrashChild-report-X.json" becomes
    // "CrashChild-report-X-attachments".
    const std::string attachments = report->substr(0, report->size() - 5) + "-attachments";
    // Exactly the report and its attachments folder may exist.
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    std::vector<std::string> saved = filesIn(folder_.file("Reports/" + attachments));
    // Sorted because directory order is unspecified.
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{"screenshot", "view-hierarchy"}));
  }
}

}  // namespace
