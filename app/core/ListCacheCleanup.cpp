#include "app/core/ListCacheCleanup.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/core/CloudObject.h"
#include "app/core/ListElement.h"
#include "app/core/Singleton.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Error.h"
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

/// Where the last path component may begin in `name`, a list file name: after one or more of
/// its leading digits, since the component may begin with digits too ("16002024.json" is
/// 1600 then "2024.json", or 16002 then "024.json"). None for a name that is no list file name,
/// and for a file being written by foundation::FileManager::writeFileAtomically, in any program.
std::vector<std::string_view> possibleComponents(std::string_view name) {
  constexpr std::string_view kTemporaryMark = ".tmp-";
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (mark != std::string_view::npos && name.size() - mark == kTemporaryMark.size() + 6) return {};
  const std::size_t digits = name.starts_with('-') ? 1 : 0;
  const std::size_t end = name.find_first_not_of("0123456789", digits);
  if (end == std::string_view::npos) return {};
  std::vector<std::string_view> components;
  for (std::size_t at = digits + 1; at <= end; ++at) components.push_back(name.substr(at));
  return components;
}

/// One catalogue's list files, looked up by last path component. Made once per catalogue: a
/// scan of thousands of lists after each of their downloads would make the downloads quadratic.
struct CatalogueFiles {
  std::unordered_map<std::string, std::vector<std::string>> namesByComponent;
  std::unordered_set<std::string> iconNames;
};

/// The index of each catalogue in use, made on first need.
struct CatalogueFilesCache {
  std::mutex mutex;
  std::map<const void*, std::pair<std::weak_ptr<const Singleton::ListElements>, std::shared_ptr<const CatalogueFiles>>>
      byCatalogue;

  static CatalogueFilesCache& shared() {
    static foundation::NeverDestroyed<CatalogueFilesCache> cache;
    return *cache;
  }

  std::shared_ptr<const CatalogueFiles> filesOf(const std::shared_ptr<const Singleton::ListElements>& catalogue) {
    std::lock_guard lock(mutex);
    std::erase_if(byCatalogue, [](const auto& entry) { return entry.second.first.expired(); });
    auto& entry = byCatalogue[catalogue.get()];
    if (!entry.second) {
      auto files = std::make_shared<CatalogueFiles>();
      for (const auto& element : *catalogue) {
        const CloudObject& obj = element->obj();
        if (auto icon = CloudObject::iconCacheFileName(obj.iconUrl())) files->iconNames.insert(std::move(*icon));
        if (auto name = obj.attachmentFileName()) {
          files->namesByComponent[obj.attachmentUrl()->lastPathComponent()].push_back(std::move(*name));
        }
      }
      entry = {catalogue, std::move(files)};
    }
    return entry.second;
  }
};

/// What the lists in use need of the cache folder `folder`.
class ListsInUse {
 public:
  explicit ListsInUse(std::string folder) : folder_(std::move(folder)) {
    for (const auto& catalogue : Singleton::shared().listsInUse()) {
      catalogues_.push_back(CatalogueFilesCache::shared().filesOf(catalogue));
    }
    for (const auto& app : *Singleton::shared().apps()) {
      if (auto icon = CloudObject::iconCacheFileName(app.iconUrl())) appIcons_.insert(std::move(*icon));
    }
  }

  /// Whether `name` may go: a list file name that is no list's current file nor an icon's, and
  /// no older version of a list whose current file is not there yet (it stays until that is).
  bool mayRemove(const std::string& name) const {
    const auto components = possibleComponents(name);
    if (components.empty() || appIcons_.contains(name)) return false;
    auto& files = foundation::FileManager::defaultManager();
    for (const auto& catalogue : catalogues_) {
      if (catalogue->iconNames.contains(name)) return false;
      for (const std::string_view component : components) {
        auto found = catalogue->namesByComponent.find(std::string(component));
        if (found == catalogue->namesByComponent.end()) continue;
        for (const std::string& current : found->second) {
          if (current == name || !files.fileExists(folder_ + "/" + current)) return false;
        }
      }
    }
    return true;
  }

 private:
  const std::string folder_;
  std::vector<std::shared_ptr<const CatalogueFiles>> catalogues_;
  std::unordered_set<std::string> appIcons_;
};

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
    const ListsInUse inUse(path);
    auto& files = foundation::FileManager::defaultManager();
    for (const std::string& name : candidates) {
      if (!inUse.mayRemove(name)) continue;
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
    // Only a lock held exclusively is worth waiting for; a file that cannot be made stays so.
    if (!held.error().is(foundation::kPOSIXErrorDomain, EAGAIN) && !held.error().is(foundation::kPOSIXErrorDomain, EACCES)) {
      return;
    }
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
