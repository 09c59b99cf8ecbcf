#include "app/core/ListCacheCleanup.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/core/CloudObject.h"
#include "app/core/ListElement.h"
#include "app/core/Singleton.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ProgramWorkLock.h"

namespace fendrel {
namespace {

/// How long a program waits for the lock of the list cache while another removes files: removing
/// takes milliseconds, so a longer wait means a program stopped in the middle, which must not
/// hold up the start of this one.
constexpr int kReaderLockAttempts = 50;
constexpr auto kReaderLockPause = std::chrono::milliseconds(20);

/// What the files of the lists in use are: names to keep, and the last path components of lists
/// whose current file is not there yet (their older versions stay until it is).
struct ListsInUse {
  std::set<std::string> names;
  std::set<std::string> componentsWaiting;
  std::set<std::string> iconNames;
};

/// Whether `text` is whole seconds as a cache file name begins with them ("1600000000", "-5").
bool isWholeSeconds(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

/// Whether `name` is named as a list file is: whole seconds, then a last path component. A file
/// being written by foundation::FileManager::writeFileAtomically, in any program, is not.
bool isListFileName(std::string_view name) {
  constexpr std::string_view kTemporaryMark = ".tmp-";
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (mark != std::string_view::npos && name.size() - mark == kTemporaryMark.size() + 6) return false;
  const std::size_t component = name.find_first_not_of("0123456789", name.starts_with('-') ? 1 : 0);
  return component != std::string_view::npos && isWholeSeconds(name.substr(0, component));
}

/// Whether `name` is a version of a list whose current file is not there yet.
bool isVersionOfAListWaiting(std::string_view name, const std::set<std::string>& componentsWaiting) {
  for (const auto& component : componentsWaiting) {
    if (name.size() > component.size() && name.ends_with(component) &&
        isWholeSeconds(name.substr(0, name.size() - component.size()))) {
      return true;
    }
  }
  return false;
}

ListsInUse listsInUse(const std::string& folder) {
  ListsInUse inUse;
  auto& files = foundation::FileManager::defaultManager();
  for (const auto& snapshot : Singleton::shared().listsInUse()) {
    for (const auto& element : *snapshot) {
      const CloudObject& obj = element->obj();
      if (auto icon = CloudObject::iconCacheFileName(obj.iconUrl())) inUse.iconNames.insert(std::move(*icon));
      auto name = obj.attachmentFileName();
      if (!name) continue;
      if (!files.fileExists(folder + "/" + *name)) inUse.componentsWaiting.insert(obj.attachmentUrl()->lastPathComponent());
      inUse.names.insert(std::move(*name));
    }
  }
  for (const auto& app : *Singleton::shared().apps()) {
    if (auto icon = CloudObject::iconCacheFileName(app.iconUrl())) inUse.iconNames.insert(std::move(*icon));
  }
  return inUse;
}

/// Removes each of `candidates` that is a regular list file no list in use needs, while no other
/// program reads the cache. Returns how many went.
std::size_t removeUnneeded(const std::vector<std::string>& candidates) {
  if (candidates.empty()) return 0;
  auto folder = CloudObject::cachesFolderURL();
  if (!folder) return 0;
  const std::string path = folder->path();
  std::size_t removed = 0;
  auto alone = foundation::ProgramWorkLock::whileAlone(listCacheLockPath(), [&] {
    // Judged inside the lock: no other program stores or chooses a file meanwhile.
    const ListsInUse inUse = listsInUse(path);
    auto& files = foundation::FileManager::defaultManager();
    for (const std::string& name : candidates) {
      if (!isListFileName(name) || inUse.names.contains(name) || inUse.iconNames.contains(name) ||
          isVersionOfAListWaiting(name, inUse.componentsWaiting)) {
        continue;
      }
      const std::string file = path + "/" + name;
      auto attributes = files.attributesOfItem(file);
      if (!attributes || attributes->type != foundation::FileType::Regular) continue;
      if (files.removeItem(file)) ++removed;
    }
  });
  (void)alone;
  return removed;
}

/// The cache file names seen for each list identifier in this process.
struct SeenVersions {
  std::mutex mutex;
  std::map<std::string, std::set<std::string>> names;

  static SeenVersions& shared() {
    static foundation::NeverDestroyed<SeenVersions> seen;
    return *seen;
  }
};

}  // namespace

std::string listCacheLockPath() { return foundation::DeviceRoot::chosenPath() + "/list-cache.lock"; }

void holdListCacheForReading() {
  static foundation::NeverDestroyed<std::mutex> mutex;
  static foundation::NeverDestroyed<std::set<std::string>> tried;
  const std::string path = listCacheLockPath();
  {
    std::lock_guard lock(*mutex);
    if (!tried->insert(path).second) return;
  }
  for (int attempt = 0; attempt < kReaderLockAttempts; ++attempt) {
    auto held = foundation::ProgramWorkLock::holdUntilExit(path);
    if (held) return;
    std::this_thread::sleep_for(kReaderLockPause);
  }
}

void rememberListVersions(const std::vector<std::shared_ptr<ListElement>>& catalogue) {
  auto& seen = SeenVersions::shared();
  std::lock_guard lock(seen.mutex);
  for (const auto& element : catalogue) {
    if (auto name = element->obj().attachmentFileName()) seen.names[element->obj().objectId()].insert(std::move(*name));
  }
}

std::size_t removeUnusedCachedLists() {
  auto folder = CloudObject::cachesFolderURL();
  if (!folder) return 0;
  auto names = foundation::FileManager::defaultManager().contentsOfDirectory(folder->path());
  if (!names) return 0;
  return removeUnneeded(*names);
}

std::size_t removeOlderVersions(const CloudObject& stored) {
  const auto current = stored.attachmentFileName();
  if (!current) return 0;
  std::vector<std::string> older;
  {
    auto& seen = SeenVersions::shared();
    std::lock_guard lock(seen.mutex);
    auto found = seen.names.find(stored.objectId());
    if (found == seen.names.end()) return 0;
    for (const auto& name : found->second) {
      if (name != *current) older.push_back(name);
    }
  }
  auto folder = CloudObject::cachesFolderURL();
  if (!folder) return 0;
  // Most downloads are of a list's first version: nothing older is there, and nothing is judged.
  auto& files = foundation::FileManager::defaultManager();
  std::erase_if(older, [&](const std::string& name) { return !files.fileExists(folder->path() + "/" + name); });
  return removeUnneeded(older);
}

}  // namespace fendrel
