// The catalogue refresh from the configuration's "lists" and "apps".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/ListElement.h"
#include "app/core/SharedAux.h"
#include "app/core/Singleton.h"
#include "app/core/tests/CoreDoubles.h"
#include "app/core/tests/CoreTestSupport.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/UserDefaults.h"

namespace fendrel {
namespace {

using foundation::Array;
using foundation::Dictionary;

// Builds a list entry whose attachment "<id>.json" is relative, so it resolves against the
// configuration's URL; "num" sets its place in the display order.
Dictionary list(const std::string& id, std::int64_t num, bool debugOnly = false) {
  Dictionary entry = test_support::listDictionary(id, id + ".json");
  entry.set("num", num);
  if (debugOnly) entry.set("debugOnly", true);
  return entry;
}

Dictionary app(const std::string& name) {
  return Dictionary{{"name", name}, {"modifiedAt", 1.0}, {"iconUrl", "i.png"}, {"objectId", "app-" + name},
                    {"iTunesId", "1"}};
}

class CatalogueRefreshTests : public ::testing::Test {
 protected:
  // Stores the configuration as if fetched from the loopback server's "/config.json", the base for
  // relative links in its entries.
  void configure(Dictionary raw) { state_.config->set(std::move(raw), foundation::URL::parse(server_.url("/config.json"))); }
  Dictionary standardConfig() const {
    // The entry without a name and the debug-only entry are both left out of the displayed lists
    // below.
    Dictionary nameless = list("x", 0);
    nameless.remove("name");
    return Dictionary{{"lists", Array{list("three", 3), list("oneA", 1), nameless, list("debug", 0, true),
                                      list("oneB", 1)}},
                      {"apps", Array{app("b"), app("B"), app("a")}}};
  }
  /// Runs one refresh and waits for its completion; false when the completion never ran.
  bool refresh(tovel::CloudConfigSource source) {
    // Compares the reported flag with the source: a local refresh passes on false, a remote one on
    // true. An empty optional equals neither.
    const bool remote = source == tovel::CloudConfigSource::Remote;
    auto completed = std::make_shared<std::optional<bool>>();
    SharedAux::applyCloudConfig(source, Singleton::shared(), [completed](bool r) { *completed = r; });
    // The completion runs on a later turn of the main queue, never within the call.
    EXPECT_FALSE(completed->has_value());
    // Runs the queued completion; until then the optional stays empty.
    dispatch::drainMainQueue();
    return *completed == remote;
  }
  std::vector<std::string> listIDs() const {
    std::vector<std::string> ids;
    for (const auto& element : *Singleton::shared().lists()) ids.push_back(element->obj().objectId());
    return ids;
  }
  std::vector<std::string> appNames() const {
    std::vector<std::string> names;
    for (const auto& obj : *Singleton::shared().apps()) names.push_back(obj.name());
    return names;
  }
  std::set<std::string> enabled() const { return Singleton::shared().extConfigIDs(); }
  void setLaunchCount(std::int64_t count) { ASSERT_TRUE(Singleton::shared().userDefs()->setInteger("launchCount", count).ok()); }

  test_support::ScopedManualClock clock_;
  test_support::ScopedDeviceRoot root_;
  test_support::ScopedAppState state_;
  test_support::LoopbackServer server_;
};

TEST_F(CatalogueRefreshTests, BuildsTheDisplayListsInOrder) {
  configure(standardConfig());
  setLaunchCount(5);
  ASSERT_TRUE(refresh(tovel::CloudConfigSource::Local));
  // Lists are ordered by "num", and ties keep their configuration order (oneA before oneB). Apps
  // follow the byte order of their names, where "B" precedes "a".
  EXPECT_EQ(listIDs(), (std::vector<std::string>{"oneA", "oneB", "three"}));
  EXPECT_EQ(appNames(), (std::vector<std::string>{"B", "a", "b"}));
}

TEST_F(CatalogueRefreshTests, OnlyARemoteRefreshOfTheFirstLaunchEnablesTheFirstList) {
  struct Case {
    const char* name;
    tovel::CloudConfigSource source;
    std::int64_t launchCount;
    std::set<std::string> expected;
  };
  // Only a remote refresh at launch count 1 enables "oneA", the first list in display order.
  const Case cases[] = {
      {"first launch, remote", tovel::CloudConfigSource::Remote, 1, {"oneA"}},
      {"first launch, local", tovel::CloudConfigSource::Local, 0, {}},
      {"later launch, remote", tovel::CloudConfigSource::Remote, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case enabled, so each case sees only its own refresh.
    ASSERT_TRUE(Singleton::shared().userDefs()->set("extConfigIDs", Array{}));
    configure(standardConfig());
    setLaunchCount(c.launchCount);
    ASSERT_TRUE(refresh(c.source));
    EXPECT_EQ(enabled(), c.expected);
    if (!c.expected.empty()) {
      EXPECT_EQ(Singleton::shared().extConfigListNames(), (std::set<std::string>{"List oneA"}));
    }
    // The list's file is not cached: its download, not the refresh, asks for the compilation.
    EXPECT_TRUE(state_.compileService->compilations.empty());
  }
}

TEST_F(CatalogueRefreshTests, FirstListAlreadyCachedIsShownEnabledAndCompiled) {
  std::filesystem::create_directories(root_.cachesPath());
  // The cache name is the whole seconds of modifiedAt (1600000000.7 gives 1600000000) followed by
  // "oneA.json", so the list counts as already downloaded.
  std::ofstream(root_.cachesPath() + "/1600000000oneA.json") << "[]";
  configure(standardConfig());
  ASSERT_TRUE(refresh(tovel::CloudConfigSource::Remote));
  EXPECT_EQ(enabled(), (std::set<std::string>{"oneA"}));
  EXPECT_EQ(Singleton::shared().lists()->front()->state(), ListElementState::DownloadedEnabled());
  // With the file already cached, the refresh itself asks for one compilation.
  EXPECT_EQ(state_.compileService->compilations, std::vector<bool>{false});
}

TEST_F(CatalogueRefreshTests, ConfigurationWithoutBothArraysChangesNothing) {
  configure(standardConfig());
  setLaunchCount(5);
  ASSERT_TRUE(refresh(tovel::CloudConfigSource::Remote));
  struct Case {
    const char* name;
    Dictionary raw;
  };
  // Lacking either array, or having one of the wrong type, refuses the whole configuration.
  const Case cases[] = {
      {"apps missing", Dictionary{{"lists", Array{list("new", 1)}}}},
      {"lists not an array", Dictionary{{"lists", Dictionary{}}, {"apps", Array{}}}},
      {"empty configuration", Dictionary{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(c.raw);
    // The completion reports false, and the catalogue from the first refresh stays as it was.
    EXPECT_FALSE(refresh(tovel::CloudConfigSource::Remote));
    EXPECT_EQ(listIDs(), (std::vector<std::string>{"oneA", "oneB", "three"}));
    EXPECT_EQ(appNames(), (std::vector<std::string>{"B", "a", "b"}));
  }
}

TEST_F(CatalogueRefreshTests, ElementsThatMakeNoEntryAreLeftOutByNameAndTheRestStays) {
  Dictionary badId = list("bad-id", 2);
  badId.set("objectId", 7);
  Dictionary badDate = list("bad-date", 2);
  badDate.set("modifiedAt", "yesterday");
  // The report's positions are indices into the configuration's arrays, counting the refused
  // elements too: "kept" is lists[1].
  configure(Dictionary{{"lists", Array{1, list("kept", 1), badId, badDate}}, {"apps", Array{"an app", app("a")}}});
  ASSERT_TRUE(refresh(tovel::CloudConfigSource::Local));

  EXPECT_EQ(listIDs(), std::vector<std::string>{"kept"});
  EXPECT_EQ(appNames(), std::vector<std::string>{"a"});
  std::vector<std::string> leftOut;
  for (const auto& entry : SharedAux::shared().leftOutCatalogueEntries())
    leftOut.push_back(entry.where + " '" + entry.name + "': " + entry.reason);
  // A non-object element has no name to show, hence the empty quotes; a refused dictionary is
  // reported under its "name".
  EXPECT_EQ(leftOut, (std::vector<std::string>{
                         "lists[0] '': not a JSON object",
                         "lists[2] 'List bad-id': \"objectId\" is missing or not a text",
                         "lists[3] 'List bad-date': \"modifiedAt\" is missing or not a number of seconds",
                         "apps[0] '': not a JSON object",
                     }));
}

}  // namespace
}  // namespace fendrel
