/*
 * Builds a DeviceFacts snapshot in three layers: the screen last passed to setDisplayedScreen,
 * then the kernel's names from uname, then any fact the device facts JSON object names with the
 * right type. The only shared state is one mutex-guarded optional screen, written by
 * setDisplayedScreen and copied by current(). A "screen" object in the file replaces the displayed
 * screen whole; numbers it leaves out keep the ScreenFacts defaults, not the displayed screen's
 * values.
 */
#include "platform/foundation/DeviceFacts.h"

#include <sys/utsname.h>

#include <mutex>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NeverDestroyed.h"

namespace foundation {

namespace {

// Leaves `into` as it was when the key is missing or not text, so the uname value stays the
// default.
void readText(const Dictionary& facts, std::string_view key, std::string& into) {
  if (const std::string* text = facts[key].string()) into = *text;
}

// When the key gives no number, `into` keeps its ScreenFacts default.
void readNumber(const Dictionary& facts, std::string_view key, double& into) {
  if (auto number = facts[key].asDouble()) into = *number;
}

// Both members are touched only with `lock` held.
struct DisplayedScreen {
  std::mutex lock;
  std::optional<ScreenFacts> screen;
};

DisplayedScreen& displayedScreen() {
  static NeverDestroyed<DisplayedScreen> shared;
  return *shared;
}

}  // namespace

void DeviceFacts::setDisplayedScreen(std::optional<ScreenFacts> screen) {
  std::lock_guard guard(displayedScreen().lock);
  displayedScreen().screen = screen;
}

DeviceFacts DeviceFacts::current() {
  DeviceFacts facts;
  {
    // Copied under the lock so that a concurrent setDisplayedScreen is never seen half-written.
    std::lock_guard guard(displayedScreen().lock);
    facts.screen = displayedScreen().screen;
  }
  struct utsname names;
  // When uname fails, the three names stay empty unless the file supplies them.
  if (::uname(&names) == 0) {
    facts.systemName = names.sysname;
    facts.systemVersion = names.release;
    facts.machine = names.machine;
  }
  // A few named facts; a file larger than a megabyte, or no regular file, is no file of facts.
  auto bytes = FileManager::defaultManager().readRegularFile(DeviceRoot::deviceFactsPath(), 1024 * 1024);
  // A missing, unreadable or oversized file yields just the uname names and the displayed screen.
  if (!bytes) return facts;
  auto parsed = JSONSerialization::JSONObjectWithData(bytes->view());
  if (!parsed || !parsed->dictionary()) return facts;
  const Dictionary& file = *parsed->dictionary();

  if (const std::string* id = file["identifierForVendor"].string()) facts.identifierForVendor = *id;
  readText(file, "systemName", facts.systemName);
  readText(file, "systemVersion", facts.systemVersion);
  readText(file, "machine", facts.machine);
  // For example, {"screen":{"width":414}} gives 414 by 667 at scale 2, whatever screen was
  // displayed.
  if (const Dictionary* screen = file["screen"].dictionary()) {
    ScreenFacts named;
    readNumber(*screen, "width", named.width);
    readNumber(*screen, "height", named.height);
    readNumber(*screen, "scale", named.scale);
    facts.screen = named;
  }
  return facts;
}

}  // namespace foundation
