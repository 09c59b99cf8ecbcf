// Runs the programs on device roots where something other than the file stands under one of the
// names the programs keep their files at: a FIFO, a link to /dev/zero, a link to a file outside
// the root, a folder, a sparse file far larger than any of them. Each run must end, say which
// file is wrong, and write nothing outside the root.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"

namespace {

using ::testing::HasSubstr;

constexpr const char* kExtension = "com.morvit.Fendrel.Quellbox";
constexpr const char* kSettings = "containers/group.com.morvit.Fendrel/Library/Preferences/group.com.morvit.Fendrel.plist";
constexpr const char* kList = R"([{"trigger": {"url-filter": "ads\\.example"}, "action": {"type": "block"}}])";
constexpr const char* kConfig = R"({"cloudConfig": {}, "apps": [],
 "lists": [{"objectId": "list-a", "name": "A", "desc": "a", "num": 1, "count": 1, "modifiedAt": 1700000000,
            "iconUrl": "icons/a.png", "attachmentUrl": "lists/a.json"}]})";
constexpr const char* kOutsideText = "a file of someone else's\n";
// Far above the slowest run on a loaded machine: the bound proves that a run ends, nothing more.
constexpr auto kRunBound = std::chrono::seconds(120);

enum class Program { App, Browser };

/// How a run ends with one kind of damage under the name.
struct Outcome {
  int status;
  bool told;  ///< the damaged file's path is on standard error
};

/// One fixed name, the command that reads (or appends to) it, and how that command ends when the
/// name holds a link or a FIFO, a folder, or a file larger than it may be.
struct FixedName {
  const char* path;  ///< relative to the device root
  Program program;
  std::vector<std::string> arguments;
  Outcome linkOrFIFO;
  Outcome folder;
  Outcome oversized;
  bool withReporter = false;  ///< the file is the crash reporter's: the run gets a DSN
};

/// What stands in the file's place.
struct Damage {
  const char* name;
  Outcome FixedName::*outcome;
  std::function<void(const std::string& path, const std::string& outside)> make;
};

class DamagedFixedFilesTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> environment(const std::string& root, bool withReporter) const {
    return testing_support::environmentWith(
        {{"FENDREL_DEVICE_ROOT", root},
         {"FENDREL_CONFIG_BASES", server_.url("/")},
         {"FENDREL_NO_SHUFFLE", "1"},
         {"FENDREL_ANALYTICS_ENDPOINT", server_.url("/track/")},
         // A reporter whose uploads go nowhere: only its start, which reads its files, matters.
         {"FENDREL_DSN", withReporter ? "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42" : ""},
         {"TMPDIR", work_ + "/tmp"}});
  }

  std::vector<std::string> commandLine(const FixedName& name) const {
    std::vector<std::string> args = name.arguments;
    if (name.program == Program::App) {
      args.insert(args.begin(), {FENDREL_BINARY, "--timeout", "60"});
    } else {
      args.insert(args.begin(), FENDREL_BROWSER_TOOL);
    }
    return args;
  }

  testing_support::LoopbackServer server_{[](httplib::Server& server) {
    server.Get("/Skyvane/config1.7.json",
               [](const httplib::Request&, httplib::Response& response) { response.set_content(kConfig, "application/json"); });
    server.Get("/Skyvane/lists/a.json",
               [](const httplib::Request&, httplib::Response& response) { response.set_content(kList, "application/json"); });
    server.Get("/track/", [](const httplib::Request&, httplib::Response& response) { response.set_content("1", "text/plain"); });
  }};
  testing_support::TemporaryFolder workFolder_{"fendrel-damaged-files"};
  std::string work_ = workFolder_.path();
};

TEST_F(DamagedFixedFilesTest, EveryRunEndsNamesTheFileAndWritesNothingOutsideTheRoot) {
  ASSERT_GT(server_.port(), 0);
  std::filesystem::create_directories(work_ + "/tmp");
  // One device as a user has it: launched once (the list enabled and compiled, the browser's
  // files written), the crash reporter's identifier kept.
  const std::string base = work_ + "/base";
  {
    testing_support::ProgramRun launch = testing_support::runProgram(
        {FENDREL_BINARY, "--timeout", "60", "launch"}, environment(base, true), work_);
    ASSERT_EQ(launch.status, 0) << launch.err;
    for (const char* kept : {"identifierForVendor", "browser/extensions.json", "browser/enabled.json",
                             "browser/reload.log", kSettings}) {
      ASSERT_TRUE(std::filesystem::is_regular_file(base + "/" + kept)) << kept;
    }
    std::ofstream(base + "/browser/control.json") << "{}\n";
  }

  const std::string applied = std::string("browser/applied/") + kExtension + ".json";
  // A refused command ends 1 naming the file; one that replaces the file goes on. The settings
  // hold the cached configuration: set aside, the catalogue goes with them, and `lists` says so.
  // A log may grow as long as it likes; a bundle file in a wrong state is installed again.
  const Outcome refused{1, true}, replacedAndTold{0, true}, replacedSilently{0, false};
  const FixedName names[] = {
      {"identifierForVendor", Program::App, {"state"}, replacedAndTold, replacedAndTold, replacedAndTold, true},
      {"browser/extensions.json", Program::App, {"state"}, refused, refused, refused},
      {"browser/extensions.json", Program::Browser, {"state", kExtension}, refused, refused, refused},
      {"browser/enabled.json", Program::Browser, {"state", kExtension}, refused, refused, refused},
      {"browser/control.json", Program::Browser, {"reload", kExtension}, refused, refused, refused},
      {"browser/control.json", Program::App, {"disable", "list-a"}, refused, refused, refused},
      {"browser/reload.log", Program::Browser, {"reload", kExtension}, refused, refused, replacedSilently},
      {applied.c_str(), Program::Browser, {"rules", kExtension}, refused, refused, refused},
      {kSettings, Program::App, {"lists"}, refused, refused, refused},
      {"apps/Fendrel.app/Info.json", Program::App, {"state"}, replacedSilently, refused, replacedSilently},
  };
  const Damage damages[] = {
      {"a FIFO", &FixedName::linkOrFIFO, [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      {"a link to /dev/zero", &FixedName::linkOrFIFO,
       [](const std::string& path, const std::string&) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
      {"a link to a file outside the root", &FixedName::linkOrFIFO,
       [](const std::string& path, const std::string& outside) { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); }},
      {"a folder", &FixedName::folder,
       [](const std::string& path, const std::string&) {
         std::filesystem::create_directories(path);
         std::ofstream(path + "/inside") << "x";
       }},
      {"a sparse 190 MiB file", &FixedName::oversized,
       [](const std::string& path, const std::string&) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, 190ll * 1024 * 1024), 0);
         ::close(fd);
       }},
  };

  // Every case on a copy of the device of its own, all started together: a run that hangs holds
  // up no other, and the whole table takes about as long as its slowest run.
  struct Started {
    std::string label, root, work, outside, fixedPath;
    const FixedName* name;
    const Damage* damage;
    pid_t pid = -1;
  };
  std::vector<Started> runs;
  for (const FixedName& name : names) {
    for (const Damage& damage : damages) {
      Started run{std::string(name.path) + " (" + name.arguments[0] + ") as " + damage.name, "", "", "", "", &name,
                  &damage};
      const std::string folder = work_ + "/case" + std::to_string(runs.size());
      run.root = folder + "/device";
      run.work = folder + "/work";
      run.outside = folder + "/outside/file";
      std::filesystem::create_directories(run.work);
      std::filesystem::create_directories(folder + "/outside");
      std::ofstream(run.outside) << kOutsideText;
      std::filesystem::copy(base, run.root, std::filesystem::copy_options::recursive |
                                                std::filesystem::copy_options::copy_symlinks);
      run.fixedPath = run.root + "/" + name.path;
      std::filesystem::remove(run.fixedPath);
      damage.make(run.fixedPath, run.outside);
      runs.push_back(std::move(run));
    }
  }
  for (Started& run : runs) {
    run.pid = testing_support::startProgram(commandLine(*run.name), environment(run.root, run.name->withReporter),
                                            run.work);
    ASSERT_GT(run.pid, 0) << run.label;
  }
  const auto deadline = std::chrono::steady_clock::now() + kRunBound;
  for (Started& run : runs) {
    SCOPED_TRACE(run.label);
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    const bool ended = testing_support::endsWithin(run.pid, std::max(left, std::chrono::seconds(1)));
    if (!ended) ::kill(run.pid, SIGKILL);
    testing_support::ProgramRun result = testing_support::finishProgram(run.pid, run.work);
    if (!ended) {
      ADD_FAILURE() << "still running after " << kRunBound.count() << " seconds: killed";
      continue;
    }
    const Outcome& expected = (*run.name).*(run.damage->outcome);
    EXPECT_EQ(result.status, expected.status) << result.err;
    if (expected.told) EXPECT_THAT(result.err, HasSubstr(run.fixedPath)) << "the damaged file is named";
    EXPECT_EQ(testing_support::readText(run.outside), kOutsideText);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(run.outside).parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << "nothing is made outside the root";
  }
}

}  // namespace
