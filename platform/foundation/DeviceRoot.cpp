/*
 * Chooses, caches and creates the device root folder, and derives the folders below it, creating
 * those on demand. One mutex-guarded RootState holds three things: the override set by setPath,
 * the root that path() settled on, and whether creating that root has succeeded. Until creation
 * succeeds, path() retries it on every call. chosenPath reports the same choice without caching or
 * creating anything. setPath and installBundle both end by resetting the main bundle, after any
 * lock is released.
 */
#include "platform/foundation/DeviceRoot.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/Value.h"

namespace foundation {

namespace {

// An empty overridePath means the environment decides. setPath clears `resolved`, and path() fills
// it again. `created` stays false after a failed creation, so the next path() call tries again.
struct RootState {
  std::mutex mutex;
  std::string overridePath;
  std::string resolved;  ///< the root in use, once known
  bool created = false;
};

RootState& rootState() {
  static foundation::NeverDestroyed<RootState> state;
  return *state;
}

// An unset variable and an empty one are treated alike, so an empty value falls through to the
// next choice.
std::string nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string();
}

std::string rootFromEnvironment() {
  if (auto root = nonEmptyEnv("FENDREL_DEVICE_ROOT"); !root.empty()) return root;
  if (auto data = nonEmptyEnv("XDG_DATA_HOME"); !data.empty()) return data + "/fendrel";
  std::string home = nonEmptyEnv("HOME");
  // With HOME unset or empty, the password database's home folder for the real user id is used;
  // when that is missing too, the root lands under /tmp.
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) home = "/tmp";
  return home + "/.local/share/fendrel";
}

/// Creates `path` and the given subfolders; failures surface later as errors of the file
/// operations that need them.
void createFolders(const std::string& path, std::initializer_list<const char*> subfolders) {
  auto& files = FileManager::defaultManager();
  // Creation is skipped only when the folder and every listed subfolder already exist. With an
  // empty list, only the folder itself is checked.
  bool complete = files.fileExists(path);
  for (const char* sub : subfolders) complete = complete && files.fileExists(path + "/" + sub);
  if (complete) return;
  (void)files.createDirectory(path, Intermediates::Yes);
  for (const char* sub : subfolders) (void)files.createDirectory(path + "/" + sub, Intermediates::Yes);
}

// True only when the Info dictionary's groups key holds an array with an entry whose text equals
// `group` exactly. Entries that are not text are skipped.
bool bundleIsEntitled(const Bundle& bundle, std::string_view group) {
  const Array* groups = bundle.infoDictionary()[kApplicationGroupsKey].array();
  if (!groups) return false;
  for (const Value& entry : *groups) {
    if (const std::string* id = entry.string(); id && *id == group) return true;
  }
  return false;
}

std::string homeIdentity() {
  auto main = Bundle::main();
  // Each candidate is used only if it passes isPlainName, so it adds exactly one path component
  // under data/.
  if (auto id = main->bundleIdentifier(); id && DeviceRoot::isPlainName(*id)) return *id;
  if (const auto& path = main->bundlePath(); !path.empty()) {
    // A path without '/' makes find_last_of return npos, and npos + 1 wraps to 0, so the whole
    // path is taken. "/x/apps/Foo.app" gives "Foo.app".
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (DeviceRoot::isPlainName(name)) return name;
  }
  return program_invocation_short_name;
}

}  // namespace

bool DeviceRoot::isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string DeviceRoot::path() {
  auto& state = rootState();
  std::lock_guard lock(state.mutex);
  // Once resolved, the root no longer follows changes to the environment until setPath clears it.
  if (state.resolved.empty()) {
    state.resolved = state.overridePath.empty() ? rootFromEnvironment() : state.overridePath;
  }
  if (!state.created) {
    state.created = FileManager::defaultManager().createDirectory(state.resolved, Intermediates::Yes).ok();
  }
  return state.resolved;
}

std::string DeviceRoot::chosenPath() {
  auto& state = rootState();
  std::lock_guard lock(state.mutex);
  // After path() has run, this returns the cached root, so both functions agree even if the
  // environment changed since.
  if (!state.resolved.empty()) return state.resolved;
  return state.overridePath.empty() ? rootFromEnvironment() : state.overridePath;
}

void DeviceRoot::setPath(std::string path) {
  {
    auto& state = rootState();
    std::lock_guard lock(state.mutex);
    state.overridePath = std::move(path);
    state.resolved.clear();
    state.created = false;
  }
  Bundle::resetMain();
}

std::optional<std::string> DeviceRoot::containerPath(std::string_view groupIdentifier) {
  // The group id is checked before it is joined into a path, so it cannot climb out of
  // containers/.
  if (!isPlainName(groupIdentifier)) return std::nullopt;
  if (!bundleIsEntitled(*Bundle::main(), groupIdentifier)) return std::nullopt;
  // path() creates the root before the container folders are made beneath it.
  std::string container = path() + "/containers/" + std::string(groupIdentifier);
  createFolders(container, {"Library/Caches", "Library/Preferences"});
  return container;
}

// The name is not checked here; installBundle runs isPlainName on it before calling.
std::string DeviceRoot::bundlePath(std::string_view bundleName) { return path() + "/apps/" + std::string(bundleName); }

std::string DeviceRoot::homePath() {
  std::string home = path() + "/data/" + homeIdentity();
  createFolders(home, {"Library/Caches", "Library/Preferences", "tmp"});
  return home;
}

std::string DeviceRoot::browserPath() {
  std::string browser = path() + "/browser";
  // The empty list means only "<root>/browser" itself is checked and created.
  createFolders(browser, {});
  return browser;
}

std::string DeviceRoot::deviceFactsPath() { return path() + "/device.json"; }

Result<std::string> DeviceRoot::installBundle(std::string_view name, const Dictionary& infoDictionary,
                                              const std::vector<std::string>& resourcesToCopy) {
  if (!isPlainName(name)) {
    return Error::cocoa(CocoaError::FileWriteUnknown,
                        "cannot install bundle '" + std::string(name) + "': not a plain folder name");
  }
  auto& files = FileManager::defaultManager();
  const std::string bundle = bundlePath(name);
  // A folder that already exists counts as success, so installing again writes over the earlier
  // files.
  if (auto made = files.createDirectory(bundle, Intermediates::Yes); !made) return made.error();

  auto info = JSONSerialization::dataWithJSONObject(Value(infoDictionary), JSONWritingOptions::PrettyPrinted);
  if (!info) return info.error();
  // Not flushed to disk file by file: a flush each costs the launch seconds on a busy disk, and
  // the files are copies of what the program ships, which the caller copies again when it finds
  // one missing or cut short after the machine went down.
  if (auto written = files.writeFileAtomically(bundle + "/Info.json", std::string_view(*info), FlushToDisk::No);
      !written) {
    return written.error();
  }
  // Resources are copied in order. The first failure returns at once, and the files already
  // written stay in place.
  for (const auto& resource : resourcesToCopy) {
    auto bytes = files.readFile(resource);
    if (!bytes) return bytes.error();
    // The target is named after the last path component: "res/icons/a.png" becomes
    // "<bundle>/a.png". Two resources with the same file name leave only the later one.
    const std::string target = bundle + "/" + resource.substr(resource.find_last_of('/') + 1);
    if (auto written = files.writeFileAtomically(target, bytes->view(), FlushToDisk::No); !written) {
      return written.error();
    }
  }
  // Reached only after every file is written; a failed install returns before this reset.
  Bundle::resetMain();
  return bundle;
}

}  // namespace foundation
