#pragma once
// Support for the tests that run the app's programs as child processes and judge how a run ended
// from what the next start sends to the loopback ingestion server: the items the server received,
// the app state files the runs keep on the device root, and a configuration host that never answers
// (so that a program stays in its launch until it is ended from outside).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <signal.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/IngestedTransactions.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Value.h"
#include "testing/Gzip.h"
#include "testing/IngestionServer.h"
#include "testing/ProgramRun.h"
#include "testing/TemporaryFolder.h"
#include "testing/WaitUntil.h"

namespace fendrel::test_support {

/// The files in the crash recorder's report folders under `root`.
inline std::vector<std::string> crashReports(const std::string& root) {
  std::vector<std::string> reports;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && it->path().parent_path().filename() == "Reports") reports.push_back(it->path());
  }
  return reports;
}

/// The type of an event's first exception ("OutOfMemory", "SIGSEGV"), or "".
inline std::string exceptionType(const foundation::Value& event) {
  return (*event.dictionary())["exception"]["values"][0]["type"].asString().value_or("");
}

/// The events among `requests` whose first exception has type `type`.
inline std::vector<foundation::Value> eventsOfType(const std::vector<testing_support::IngestionRequest>& requests,
                                                   const std::string& type) {
  std::vector<foundation::Value> found;
  for (auto& event : ingestedItems(requests, "event"))
    if (exceptionType(event) == type) found.push_back(std::move(event));
  return found;
}

/// The statuses of the sessions among `requests` ("ok", "exited", "crashed", "abnormal").
inline std::vector<std::string> sessionStatuses(const std::vector<testing_support::IngestionRequest>& requests) {
  std::vector<std::string> statuses;
  for (const auto& session : ingestedItems(requests, "session"))
    statuses.push_back((*session.dictionary())["status"].asString().value_or("?"));
  return statuses;
}

/// Every "app.state" under `root` (one per run slot of the reporter), parsed; unreadable ones are
/// left out (a file being replaced).
inline std::vector<foundation::Value> appStates(const std::string& root) {
  std::vector<foundation::Value> states;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename() != "app.state") continue;
    const auto parsed = foundation::JSONSerialization::JSONObjectWithData(testing_support::readText(it->path()));
    if (parsed.ok() && parsed->dictionary()) states.push_back(*parsed);
  }
  return states;
}

/// How many runs' app states under `root` say the app is active and was not terminated: the runs
/// that are active now, or were when they were killed.
inline int activeAppStates(const std::string& root) {
  int count = 0;
  for (const auto& state : appStates(root)) {
    const auto& fields = *state.dictionary();
    if (fields["is_active"].asBool().value_or(false) && !fields["was_terminated"].asBool().value_or(true)) ++count;
  }
  return count;
}

/// Whether a run under `root` has stored its current session, which a crash then ends as crashed.
inline std::size_t currentSessions(const std::string& root) {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename() == "session.current") ++count;
  }
  return count;
}

inline bool hasCurrentSession(const std::string& root) { return currentSessions(root) > 0; }

using testing_support::FilesIn;
using testing_support::waitUntil;

/// A TCP port on 127.0.0.1 that takes connections and never answers: a configuration host that
/// keeps the app in its launch for as long as the request's time-out.
class SilentHost {
 public:
  SilentHost() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~SilentHost() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentHost(const SilentHost&) = delete;
  SilentHost& operator=(const SilentHost&) = delete;
  /// "http://127.0.0.1:<port>/"; the port is 0 when none could be bound.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

/// A fixture of such tests: a device root and a working folder of the test's own, the ingestion
/// server, the silent configuration host, and the programs started, killed at the end.
class ProgramRunsTest : public ::testing::Test {
 protected:
  explicit ProgramRunsTest(const std::string& name) : root_(name), work_(name + "-run") {}

  /// The programs' environment: this test's device root and DSN, and `configBase` as the only
  /// configuration host.
  std::map<std::string, std::string> environment(const std::string& configBase = "http://127.0.0.1:9/") const {
    return testing_support::environmentWith({{"FENDREL_DEVICE_ROOT", root_.path()},
                                             {"FENDREL_DSN", server_.dsn("0123456789abcdef0123456789abcdef", "/42")},
                                             {"FENDREL_CONFIG_BASES", configBase},
                                             {"FENDREL_ANALYTICS_ENDPOINT", "http://127.0.0.1:9/"}});
  }

  void TearDown() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      testing_support::finishProgram(pid, work_.path());
    }
  }

  testing_support::TemporaryFolder root_;
  testing_support::TemporaryFolder work_;
  testing_support::IngestionServer server_;
  SilentHost silent_;
  std::vector<pid_t> running_;
};

}  // namespace fendrel::test_support
