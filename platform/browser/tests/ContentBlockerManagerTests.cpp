// The browser's reload and state query with a plug-in of the tests' own: the compiler process and
// its faults, its temporary folder, the rule limit and callers that give no completion.

#include "platform/browser/ContentBlockerManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/browser/BrowserError.h"
#include "platform/browser/ExtensionRegistry.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/DeviceRoot.h"
#include "testing/WaitUntil.h"

namespace {

using testing_support::FilesIn;
using testing_support::waitUntil;

// The extension the fixture installs and every reload names. `kRules` holds one block rule and is
// what the first reload of a test applies, so a later failed reload is shown to have kept it.
constexpr const char* kId = "com.morvit.Test.Blocker";
constexpr const char* kRules = R"([{"trigger":{"url-filter":"ads"},"action":{"type":"block"}}])";

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string, which lets
// the reload.log wait poll before the log exists.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first, so files such as control.json or tmp/compile-left/… can be
// placed before the browser has made its own folders. An existing file is overwritten.
void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

/// Every regular file under `folder` with its contents.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  // Keyed by path, so comparing two snapshots with EXPECT_EQ shows that a failed reload left every
  // filter file byte for byte. The iterator throws when `folder` does not exist.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = readText(entry.path().string());
  }
  return files;
}

bool isEmptyFolder(const std::string& folder) {
  // With the error_code overload, a folder that does not exist counts as not empty, so the checks
  // below also require that the folder exists.
  std::error_code ignored;
  return std::filesystem::is_empty(folder, ignored);
}

/// A rule file of `count` block rules.
std::string rulesOf(std::size_t count) {
  // For example, rulesOf(2) gives `[{…"url-filter":"a0"…},{…"url-filter":"a1"…}]`. Each count
  // gives different contents, which the tests use as a changed rule file, and rulesOf(0) gives
  // "[]".
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    text += i ? "," : "";
    text += R"({"trigger":{"url-filter":"a)" + std::to_string(i) + R"("},"action":{"type":"block"}})";
  }
  return text + "]";
}

/// Records the calls of a reload completion.
struct ReloadProbe {
  // Guards `calls` and `error`. The completion may run on another thread, so every read, including
  // the one in reload(), takes it.
  std::mutex mutex;
  std::condition_variable called;
  int calls = 0;
  // The error of the latest call. An empty value after a call means the reload succeeded.
  std::optional<foundation::Error> error;

  // The lambda captures `this`, so the probe must stay alive until the completion has run. Each
  // user waits for the call before the probe leaves scope.
  std::function<void(std::optional<foundation::Error>)> completion() {
    return [this](std::optional<foundation::Error> e) {
      std::lock_guard lock(mutex);
      ++calls;
      error = std::move(e);
      called.notify_all();
    };
  }
  /// Waits (a bounded real time, as a watchdog) for the first call.
  bool waitForCall() {
    std::unique_lock lock(mutex);
    // The predicate also covers a call that came before the wait began and spurious wakeups. The
    // function gives false only when 60 seconds pass with no call.
    return called.wait_for(lock, std::chrono::seconds(60), [&] { return calls > 0; });
  }
};

// Each test gets its own work folder holding the device root, the extension's bundle and a private
// TMPDIR. The extension is installed before the test body runs.
class ContentBlockerManagerTests : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the pattern must be a writable array rather than a
    // literal.
    char pattern[] = "/tmp/fendrel-blocker-XXXXXX";
    work_ = ::mkdtemp(pattern);
    root_ = work_ + "/device";
    bundle_ = work_ + "/Blocker.appex";
    systemTemporary_ = work_ + "/system-tmp";
    std::filesystem::create_directories(bundle_);
    std::filesystem::create_directories(systemTemporary_);
    // TMPDIR is pointed at a folder the tests can check for leftovers. The earlier value is kept
    // so that TearDown can restore it, or unset TMPDIR when there was none.
    if (const char* previous = std::getenv("TMPDIR")) previousTemporary_ = previous;
    ::setenv("TMPDIR", systemTemporary_.c_str(), 1);
    ::setenv("FENDREL_EXTENSION_HOST", FENDREL_TEST_EXTENSION_HOST, 1);
    // Set before the registry is opened for the device, so the install goes under this test's
    // root.
    foundation::DeviceRoot::setPath(root_);
    auto registry = browser::ExtensionRegistry::forDevice();
    ASSERT_TRUE(registry);
    ASSERT_TRUE(registry->install(kId, FENDREL_TEST_PLUGIN, bundle_));
  }
  void TearDown() override {
    // Clears any manual clock first, so a test that stopped early with one installed does not
    // leave it to the next test.
    dispatch::Clock::setCurrent(nullptr);
    foundation::DeviceRoot::setPath("");
    if (previousTemporary_) {
      ::setenv("TMPDIR", previousTemporary_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(work_);
  }

  std::string browserFile(const std::string& name) const { return root_ + "/browser/" + name; }
  std::string applied() const { return readText(browserFile(std::string("applied/") + kId + ".json")); }
  void answerWith(const std::string& rules) const { writeText(bundle_ + "/rules.json", rules); }

  // Blocks until the completion has run and gives its error, or no error on success. If no call
  // comes, the EXPECT records the failure and the result is still no error.
  std::optional<foundation::Error> reload() {
    ReloadProbe probe;
    browser::ContentBlockerManager::reloadContentBlocker(kId, probe.completion());
    EXPECT_TRUE(probe.waitForCall());
    std::lock_guard lock(probe.mutex);
    return probe.error;
  }

  std::string work_, root_, bundle_, systemTemporary_;
  std::optional<std::string> previousTemporary_;
};

TEST_F(ContentBlockerManagerTests, CompilerThatCrashesOrHangsFailsTheReloadWithItsReasonAndKeepsTheRules) {
  // The first reload must succeed, so that there are filters and an applied file to compare
  // against after each fault.
  answerWith(kRules);
  auto first = reload();
  ASSERT_FALSE(first) << first->localizedDescription();
  const auto filters = snapshot(browserFile("filters"));
  ASSERT_FALSE(filters.empty());

  struct Case {
    const char* fault;
    const char* reason;
  };
  const Case cases[] = {
      {"abort", "the browser's compiler stopped: signal 6"},
      {"hang", "the browser's compiler did not finish within 60 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The fault file makes the next compile crash or hang. rulesOf(2) differs from kRules, so the
    // reload has a new rule file to compile.
    writeText(browserFile("control.json"), std::string(R"({"compilerFault": ")") + c.fault + "\"}");
    answerWith(rulesOf(2));
    // A manual clock lets the 60-second time limit pass through advance() instead of real time.
    auto clock = dispatch::ManualClock::create();
    dispatch::Clock::setCurrent(clock);
    ReloadProbe probe;
    browser::ContentBlockerManager::reloadContentBlocker(kId, probe.completion());
    if (std::string(c.fault) == "hang") {
      // The browser's only wait on the clock is the compiler's time limit.
      ASSERT_TRUE(waitUntil([&] { return clock->waiterCount() > 0; }));
      clock->advance(60);
    }
    ASSERT_TRUE(probe.waitForCall());
    // Cleared before the assertions below, which may return early.
    dispatch::Clock::setCurrent(nullptr);

    std::lock_guard lock(probe.mutex);
    ASSERT_TRUE(probe.error);
    EXPECT_TRUE(probe.error->is(browser::kSFErrorDomain,
                                static_cast<std::int64_t>(browser::SFErrorCode::LoadingInterrupted)));
    EXPECT_NE(probe.error->localizedDescription().find(c.reason), std::string::npos)
        << probe.error->localizedDescription();
    // The failed compile leaves the filters and the applied rules as the first reload made them.
    // Both temporary folders must be empty as well.
    EXPECT_EQ(snapshot(browserFile("filters")), filters);
    EXPECT_EQ(applied(), kRules);
    EXPECT_TRUE(isEmptyFolder(browserFile("tmp"))) << "the compile folder is removed";
    EXPECT_TRUE(isEmptyFolder(systemTemporary_));
  }
}

TEST_F(ContentBlockerManagerTests, CompileKeepsToItsOwnFolderAndSweepsWhatNobodyHolds) {
  // A folder a killed compile left, and one another browser is compiling in right now.
  writeText(browserFile("tmp/compile-left/ContentRuleList-abc"), "half-written");
  writeText(browserFile("tmp/compile-busy/rules.json"), kRules);
  // O_DIRECTORY makes the open fail unless the path is a folder. An exclusive flock on that
  // descriptor marks the folder as in use.
  int busy = ::open(browserFile("tmp/compile-busy").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  answerWith(kRules);
  auto error = reload();
  ::close(busy);
  ASSERT_FALSE(error) << error->localizedDescription();
  EXPECT_EQ(applied(), kRules);
  // The unlocked leftover folder is removed, while the locked one keeps its contents.
  EXPECT_FALSE(std::filesystem::exists(browserFile("tmp/compile-left")));
  EXPECT_EQ(readText(browserFile("tmp/compile-busy/rules.json")), kRules);
  EXPECT_TRUE(isEmptyFolder(systemTemporary_)) << "WebKit's temporary files stay under the browser's folder";
}

TEST_F(ContentBlockerManagerTests, MoreRulesThanTheBrowserTakesAreRefusedBeforeWebKitIsAsked) {
  answerWith(rulesOf(3));
  // A first reload with three rules gives filters to compare against after the refusal.
  ASSERT_FALSE(reload());
  const auto filters = snapshot(browserFile("filters"));

  // Any compile would now crash: the refusal shows the compiler was never started.
  writeText(browserFile("control.json"), R"({"compilerFault": "abort"})");
  // One rule over the limit of 150000.
  answerWith(rulesOf(150001));
  auto error = reload();
  ASSERT_TRUE(error);
  // The refusal comes with this domain and code 0. Its text names the count of rules found.
  EXPECT_EQ(error->domain(), "WebKitUserContentFilterError");
  EXPECT_EQ(error->code(), 0);
  EXPECT_NE(error->localizedDescription().find("Too many rules in JSON array. The rule file has 150001 rules"),
            std::string::npos)
      << error->localizedDescription();
  EXPECT_EQ(snapshot(browserFile("filters")), filters);
  EXPECT_EQ(applied(), rulesOf(3));

  // At the limit the file goes on to the compiler, which crashes as told.
  answerWith(rulesOf(150000));
  auto atTheLimit = reload();
  ASSERT_TRUE(atTheLimit);
  EXPECT_NE(atTheLimit->localizedDescription().find("the browser's compiler stopped"), std::string::npos)
      << atTheLimit->localizedDescription();
}

TEST_F(ContentBlockerManagerTests, ARuleFileTheCompilerRanOutOfTimeOnIsNotCompiledAgain) {
  writeText(browserFile("control.json"), R"({"compilerFault": "hang"})");
  answerWith(rulesOf(2));
  auto clock = dispatch::ManualClock::create();
  dispatch::Clock::setCurrent(clock);
  ReloadProbe probe;
  browser::ContentBlockerManager::reloadContentBlocker(kId, probe.completion());
  ASSERT_TRUE(waitUntil([&] { return clock->waiterCount() > 0; }));
  // The first reload runs out of time on rulesOf(2), and that file stays in the bundle.
  clock->advance(60);
  ASSERT_TRUE(probe.waitForCall());
  dispatch::Clock::setCurrent(nullptr);

  // Any compile would now crash: the answer shows the compiler was never started.
  writeText(browserFile("control.json"), R"({"compilerFault": "abort"})");
  auto again = reload();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is(browser::kSFErrorDomain, static_cast<std::int64_t>(browser::SFErrorCode::LoadingInterrupted)));
  EXPECT_NE(again->localizedDescription().find("on this same rule file before"), std::string::npos)
      << again->localizedDescription();

  // Asked for again, the same file is compiled.
  writeText(browserFile("control.json"), "{}");
  ASSERT_TRUE(browser::ContentBlockerManager::allowRetryOfTimedOutRules(kId));
  auto retried = reload();
  EXPECT_FALSE(retried) << retried->localizedDescription();
  EXPECT_EQ(applied(), rulesOf(2));
  // An identifier with path parts is refused.
  EXPECT_FALSE(browser::ContentBlockerManager::allowRetryOfTimedOutRules("../escape")) << "ids name files";

  // A changed file is compiled.
  answerWith(rulesOf(3));
  auto changed = reload();
  EXPECT_FALSE(changed) << changed->localizedDescription();
  EXPECT_EQ(applied(), rulesOf(3));

  // Once the compiler finished another file, the last file it was handed is no longer one it ran
  // out of time on.
  writeText(browserFile("control.json"), R"({"compilerFault": "hang"})");
  answerWith(rulesOf(4));
  // Installed again because it was cleared after the first hang.
  dispatch::Clock::setCurrent(clock);
  ReloadProbe slow;
  browser::ContentBlockerManager::reloadContentBlocker(kId, slow.completion());
  ASSERT_TRUE(waitUntil([&] { return clock->waiterCount() > 0; }));
  clock->advance(60);
  ASSERT_TRUE(slow.waitForCall());
  dispatch::Clock::setCurrent(nullptr);
  EXPECT_TRUE(browser::ContentBlockerManager::ranOutOfTimeOnLastRules(kId));
  writeText(browserFile("control.json"), "{}");
  answerWith(rulesOf(5));
  auto other = reload();
  // A finished compile of rulesOf(5) clears the time-out mark that rulesOf(4) set.
  EXPECT_FALSE(other) << other->localizedDescription();
  EXPECT_FALSE(browser::ContentBlockerManager::ranOutOfTimeOnLastRules(kId));
}

TEST_F(ContentBlockerManagerTests, MissingCompletionsAreAllowed) {
  answerWith(kRules);
  // Both calls are given null completions. Neither may fail or stop the reload.
  browser::ContentBlockerManager::getStateOfContentBlocker(kId, nullptr);
  browser::ContentBlockerManager::reloadContentBlocker(kId, nullptr);
  // The reload is done all the same (the wait's bound is far above a loaded machine's compile).
  EXPECT_TRUE(waitUntil(FilesIn{{root_ + "/browser"}},
                        [&] { return readText(browserFile("reload.log")).find(" ok rules=1 ") != std::string::npos; }));
  EXPECT_EQ(applied(), kRules);

  // And the process still answers.
  std::mutex mutex;
  std::condition_variable done;
  std::optional<bool> enabled;
  browser::ContentBlockerManager::getStateOfContentBlocker(
      kId, [&](std::optional<bool> flag, std::optional<foundation::Error>) {
        std::lock_guard lock(mutex);
        // A missing flag, meaning an error, counts as true, so an error fails the check below
        // instead of passing as "disabled".
        enabled = flag.value_or(true);
        done.notify_all();
      });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return enabled.has_value(); }));
  // The extension was installed but never switched on, so it reads as disabled.
  EXPECT_EQ(enabled, false);
}

}  // namespace
