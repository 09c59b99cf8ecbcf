/*
 * Tests how the device root lays out an app's world: which group containers FileManager hands out,
 * where the home, temporary and caches folders sit, how the root path is taken from the
 * environment, and how DeviceFacts fills in missing or mistyped JSON fields from uname. Every
 * expected path is built from root_ of the TemporaryDeviceRoot base, so the tests never touch the
 * real device folders.
 */
#include "platform/foundation/DeviceRoot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include "platform/foundation/DeviceFacts.h"
#include "platform/foundation/tests/TemporaryDeviceRoot.h"

namespace foundation {
namespace {

constexpr const char* kGroup = "group.com.morvit.Fendrel";

class DeviceRootTest : public test_support::TemporaryDeviceRoot {
 protected:
  FileManager& files = FileManager::defaultManager();
  // fileExists fills isDirectory, so this is true only for an existing directory; a regular file
  // under the same path gives false.
  bool isFolder(const std::string& path) {
    bool isDirectory = false;
    return files.fileExists(path, &isDirectory) && isDirectory;
  }
};

TEST_F(DeviceRootTest, ContainerOnlyWithTheEntitlement) {
  struct Case {
    const char* name;
    bool install;
    Array groups;
    bool available;
  };
  // Only the last row lists the requested group among its entitlements, so only it may get a URL;
  // the other rows cover having no app at all, an empty list and a list naming some other group.
  const Case cases[] = {
      {"no main bundle", false, {}, false},
      {"entitlement missing", true, Array{}, false},
      {"another group", true, Array{"group.other"}, false},
      {"entitled", true, Array{"group.other", kGroup}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.install) installApp(c.groups);
    auto container = files.containerURL(kGroup);
    EXPECT_EQ(container.has_value(), c.available);
    // The folder on disk must exist exactly when a URL comes back, so a refused request leaves
    // nothing behind under containers.
    EXPECT_EQ(isFolder(root_ + "/containers/" + kGroup), c.available);
    if (container) {
      EXPECT_EQ(container->path(), root_ + "/containers/" + kGroup);
      EXPECT_TRUE(container->hasDirectoryPath());
      EXPECT_TRUE(isFolder(container->appendingPathComponent("Library/Caches").path()));
      EXPECT_TRUE(isFolder(container->appendingPathComponent("Library/Preferences").path()));
    }
  }
  // A group name that would climb out of the containers folder gets no path at all.
  EXPECT_FALSE(DeviceRoot::containerPath(".."));
}

TEST_F(DeviceRootTest, HomeTemporaryAndCachesFoldersExist) {
  installApp(Array{kGroup});
  const std::string home = root_ + "/data/com.morvit.Fendrel";
  EXPECT_EQ(files.temporaryDirectory().path(), home + "/tmp");
  EXPECT_EQ(files.cachesDirectory().path(), home + "/Library/Caches");
  EXPECT_TRUE(isFolder(home + "/tmp"));
  EXPECT_TRUE(isFolder(home + "/Library/Caches"));

  // A file made in the temporary folder can be moved into the container with one rename.
  const URL temporary = files.temporaryDirectory().appendingPathComponent("output.json");
  ASSERT_TRUE(files.writeFileAtomically(temporary, Data::fromView("[]")).ok());
  // replaceItem takes the destination first and the replacement second; dereferencing containerURL
  // holds because the group was installed above.
  ASSERT_TRUE(files.replaceItem(files.containerURL(kGroup)->appendingPathComponent("output.json"), temporary).ok());
}

TEST_F(DeviceRootTest, RootComesFromTheEnvironment) {
  DeviceRoot::setPath("");
  // The variable's old value is saved and put back at the end, so the root set here does not
  // outlive this test.
  const char* saved = std::getenv("FENDREL_DEVICE_ROOT");
  const std::string previous = saved ? saved : "";
  ::setenv("FENDREL_DEVICE_ROOT", (root_ + "/from-env").c_str(), 1);
  // Resetting with an empty path makes path() read the environment variable again, and the folder
  // it names is created, as the next two checks show.
  DeviceRoot::setPath("");
  EXPECT_EQ(DeviceRoot::path(), root_ + "/from-env");
  EXPECT_TRUE(isFolder(root_ + "/from-env"));
  if (saved) ::setenv("FENDREL_DEVICE_ROOT", previous.c_str(), 1);
  else ::unsetenv("FENDREL_DEVICE_ROOT");
}

TEST_F(DeviceRootTest, DeviceFactsHaveDefaultsAndReadDeviceJSON) {
  struct utsname names;
  ASSERT_EQ(::uname(&names), 0);
  // With no facts file, names come from uname, and there is neither a vendor identifier nor a
  // screen.
  DeviceFacts defaults = DeviceFacts::current();
  EXPECT_FALSE(defaults.identifierForVendor);
  EXPECT_EQ(defaults.systemName, names.sysname);
  EXPECT_EQ(defaults.systemVersion, names.release);
  EXPECT_EQ(defaults.machine, names.machine);
  EXPECT_FALSE(defaults.screen) << "no display, no screen";

  // Fields are taken one by one: machine is a number, not a string, so uname's value stays; width
  // 414 is used, the missing height becomes 667, and scale given as the string "3" is ignored in
  // favour of 2.
  ASSERT_TRUE(files.writeFileAtomically(DeviceRoot::deviceFactsPath(),
                                        R"({"identifierForVendor":"ABC","machine":7,"screen":{"width":414,"scale":"3"}})")
                  .ok());
  DeviceFacts facts = DeviceFacts::current();
  EXPECT_EQ(facts.identifierForVendor, "ABC");
  EXPECT_EQ(facts.machine, names.machine);  // mistyped: default
  ASSERT_TRUE(facts.screen);
  EXPECT_EQ(facts.screen->width, 414);
  EXPECT_EQ(facts.screen->height, 667);
  EXPECT_EQ(facts.screen->scale, 2);

  // An unfinished array cannot be parsed, and current() still returns the defaults instead of
  // failing.
  ASSERT_TRUE(files.writeFileAtomically(DeviceRoot::deviceFactsPath(), "[1,2").ok());
  EXPECT_EQ(DeviceFacts::current().systemName, names.sysname);
}

}  // namespace
}  // namespace foundation
