/*
 * Tests the registry of installed extensions kept in a folder: install, lookup, the on/off switch
 * and the list of enabled identifiers, plus refusal of identifiers and paths it cannot use. They
 * also cover a damaged state file left as it is, writers from separate registry objects at once,
 * and the watch that posts a notification when the switch changes. Each test works in its own
 * temporary folder and reads state back through fresh registry objects over that folder, so what
 * is checked is what reached the files. The watch test turns the main run loop to receive
 * notifications and counts inotify descriptors to see the watch release its own.
 */
#include "platform/browser/ExtensionRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/browser/BrowserError.h"
#include "platform/browser/ExtensionStateWatch.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileWatchProblem.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/OpenDescriptors.h"
#include "testing/TemporaryFolder.h"

namespace {

class ExtensionRegistryTests : public ::testing::Test {
 protected:
  // Reads a file by name inside the test folder. A missing file reads as empty.
  std::string read(const std::string& name) const {
    std::ifstream in(folder_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(folder_ + "/" + name) << text; }

  testing_support::TemporaryFolder temporary_{"fendrel-registry"};
  // Initialised after `temporary_` because members are built in declaration order, so the folder
  // already exists here.
  std::string folder_ = temporary_.path();
};

bool isNoExtensionFound(const foundation::Error& error) {
  return error.is(browser::kSFErrorDomain, static_cast<std::int64_t>(browser::SFErrorCode::NoExtensionFound));
}

TEST_F(ExtensionRegistryTests, InstalledExtensionIsFoundAndDisabledUntilSwitchedOn) {
  browser::ExtensionRegistry registry(folder_);
  ASSERT_TRUE(registry.install("com.morvit.Fendrel.Quellbox", "/opt/q/libQuellbox.so", "/opt/q/Quellbox.appex"));

  auto found = registry.lookup("com.morvit.Fendrel.Quellbox");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pluginPath, "/opt/q/libQuellbox.so");
  EXPECT_EQ(found->bundlePath, "/opt/q/Quellbox.appex");
  // valueOr(true) makes an error fail the check instead of passing as "disabled".
  EXPECT_EQ(registry.isEnabled("com.morvit.Fendrel.Quellbox").valueOr(true), false);

  ASSERT_TRUE(registry.setEnabled("com.morvit.Fendrel.Quellbox", true));
  // A fresh registry over the same folder shows the switch was written to disk, not only held in
  // `registry`.
  EXPECT_EQ(browser::ExtensionRegistry(folder_).isEnabled("com.morvit.Fendrel.Quellbox").valueOr(false), true);
  ASSERT_TRUE(registry.setEnabled("com.morvit.Fendrel.Quellbox", false));
  EXPECT_EQ(registry.isEnabled("com.morvit.Fendrel.Quellbox").valueOr(true), false);

  // Only extensions switched on count as enabled.
  ASSERT_TRUE(registry.install("b.never", "/b.so", "/b"));
  ASSERT_TRUE(registry.install("c.on", "/c.so", "/c"));
  ASSERT_TRUE(registry.setEnabled("c.on", true));
  ASSERT_TRUE(registry.setEnabled("com.morvit.Fendrel.Quellbox", true));
  // "c.on" comes first although it was installed after the Quellbox identifier, so the list is
  // expected in identifier order. "b.never" is installed but was never switched on.
  EXPECT_EQ(registry.enabledIdentifiers().valueOr({}),
            (std::vector<std::string>{"c.on", "com.morvit.Fendrel.Quellbox"}));
}

TEST_F(ExtensionRegistryTests, UnknownExtensionIsNoExtensionFound) {
  browser::ExtensionRegistry registry(folder_);
  ASSERT_TRUE(registry.install("a.b", "/p.so", "/b"));
  auto lookup = registry.lookup("a.c");
  ASSERT_FALSE(lookup);
  EXPECT_TRUE(isNoExtensionFound(lookup.error()));
  auto state = registry.isEnabled("a.c");
  ASSERT_FALSE(state);
  EXPECT_TRUE(isNoExtensionFound(state.error()));
  auto set = registry.setEnabled("a.c", true);
  ASSERT_FALSE(set);
  EXPECT_TRUE(isNoExtensionFound(set.error()));
  // A switch asked for an unknown extension leaves no switch file behind.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/enabled.json"));
}

TEST_F(ExtensionRegistryTests, RefusesIdentifiersAndPathsThatCannotBeUsedSafely) {
  browser::ExtensionRegistry registry(folder_);
  struct Case {
    const char* name;
    std::string identifier, plugin, bundle;
  };
  const Case cases[] = {
      {"empty identifier", "", "/p.so", "/b"},       {"dot-dot", "..", "/p.so", "/b"},
      {"slash", "../../etc/x", "/p.so", "/b"},       {"control character", "a\nb", "/p.so", "/b"},
      {"relative plug-in", "a.b", "p.so", "/b"},     {"relative bundle", "a.b", "/p.so", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = registry.install(c.identifier, c.plugin, c.bundle);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().domain(), browser::kBrowserErrorDomain);
  }
  // No refused install creates the registry file.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/extensions.json"));
}

TEST_F(ExtensionRegistryTests, DamagedRegistryIsReportedAndNeverOverwritten) {
  // Truncated JSON. The install must fail with the damaged-file code and leave the text byte for
  // byte.
  write("extensions.json", "{\"a.b\": {\"plugin\": ");
  browser::ExtensionRegistry registry(folder_);
  auto installed = registry.install("c.d", "/p.so", "/b");
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().is(browser::kBrowserErrorDomain,
                                   static_cast<std::int64_t>(browser::BrowserErrorCode::DamagedStateFile)));
  EXPECT_EQ(read("extensions.json"), "{\"a.b\": {\"plugin\": ");
  // The damaged file is not read as empty either: the entry it partly holds is not found.
  EXPECT_FALSE(registry.lookup("a.b"));
}

TEST_F(ExtensionRegistryTests, ConcurrentChangesLoseNoEntry) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // Each thread uses its own registry object over the same folder. That makes two
    // read-modify-writes per thread on shared files, and any overwrite between threads would drop
    // an entry or a switch.
    writers.emplace_back([this, i] {
      browser::ExtensionRegistry registry(folder_);
      std::string id = "ext" + std::to_string(i);
      EXPECT_TRUE(registry.install(id, "/p" + std::to_string(i) + ".so", "/b"));
      EXPECT_TRUE(registry.setEnabled(id, true));
    });
  }
  for (auto& t : writers) t.join();
  browser::ExtensionRegistry registry(folder_);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    auto found = registry.lookup("ext" + std::to_string(i));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pluginPath, "/p" + std::to_string(i) + ".so");
    EXPECT_EQ(registry.isEnabled("ext" + std::to_string(i)).valueOr(false), true);
  }
}

// The watch of the user's switches follows the browser folder's path: a folder moved aside and
// replaced is watched at the path, and a watch that cannot go on says so once and lets go of its
// descriptor.
TEST_F(ExtensionRegistryTests, TheSwitchWatchFollowsTheFolderAtItsPathAndSaysWhenItCannotGoOn) {
  // The browser folder is derived from this root. The Observing destructor resets the root, so
  // later tests do not use it.
  foundation::DeviceRoot::setPath(folder_);
  const std::string browserFolder = foundation::DeviceRoot::browserPath();
  const std::string id = "com.morvit.Fendrel.Quellbox";
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The switch each notification finds, as the app reads it then.
  std::vector<bool> seen;
  std::vector<bool> problems;  // whether each problem ended the watch
  // Removed however the test ends, before what they fill goes.
  struct Observing {
    foundation::NotificationCenter::ObserverToken changes, told;
    ~Observing() {
      // The vectors are declared before `observing`, so they outlive it and no callback can run
      // into a vector that is gone.
      foundation::NotificationCenter::defaultCenter().removeObserver(changes);
      foundation::NotificationCenter::defaultCenter().removeObserver(told);
      foundation::DeviceRoot::setPath("");
    }
  } observing{center.addObserver(browser::ContentBlockerStateDidChangeNotification, nullptr,
                                 [&](const foundation::Notification&) {
                                   // Reads the switch from a fresh registry when the notification
                                   // arrives, as the app would.
                                   seen.push_back(browser::ExtensionRegistry(browserFolder).isEnabled(id).valueOr(false));
                                 }),
              center.addObserver(foundation::FileWatchProblemNotification, nullptr, [&](const foundation::Notification& n) {
                // A problem without an "ended" flag counts as one that did not end the watch.
                problems.push_back(n.userInfo["ended"].asBool().value_or(false));
              })};
  const auto switchedOnSince = [&](std::size_t from) {
    // Only notifications from index `from` on count, so the switch seen in the first folder cannot
    // satisfy the check for the replaced one.
    return dispatch::runMainLoopUntil([&] { return std::find(seen.begin() + from, seen.end(), true) != seen.end(); }, 20);
  };
  auto watch = browser::ExtensionStateWatch::start();
  ASSERT_TRUE(watch.ok());
  // Counted with the watch running, so it includes the watch's own descriptor; the end expects one
  // fewer.
  const int descriptors = testing_support::openDescriptorsTo("anon_inode:inotify");
  browser::ExtensionRegistry first(browserFolder);
  ASSERT_TRUE(first.install(id, "/q.so", "/q"));
  ASSERT_TRUE(first.setEnabled(id, true));
  EXPECT_TRUE(switchedOnSince(0));

  // Moved aside and replaced: the switch in the new folder is the browser's now.
  std::filesystem::rename(browserFolder, browserFolder + ".old");
  std::filesystem::create_directory(browserFolder);
  // Marks where notifications about the replacement folder begin.
  const std::size_t moved = seen.size();
  browser::ExtensionRegistry replaced(browserFolder);
  ASSERT_TRUE(replaced.install(id, "/q.so", "/q"));
  ASSERT_TRUE(replaced.setEnabled(id, true));
  EXPECT_TRUE(switchedOnSince(moved)) << "the folder now at the path is not watched";

  // Moved aside again, and in its place a link that leads nowhere a watch can go.
  std::filesystem::rename(browserFolder, browserFolder + ".older");
  // The link's target "browser" is relative, so it resolves against the folder that holds the
  // link.
  std::filesystem::create_directory_symlink("browser", browserFolder);
  ASSERT_TRUE(dispatch::runMainLoopUntil([&] { return std::find(problems.begin(), problems.end(), true) != problems.end(); }, 20))
      << "the watch ended without a word";
  // The ended watch reports itself once, not on every later change.
  EXPECT_EQ(std::count(problems.begin(), problems.end(), true), 1);
  EXPECT_EQ(testing_support::openDescriptorsTo("anon_inode:inotify"), descriptors - 1) << "the watch kept its descriptor";
}

}  // namespace
