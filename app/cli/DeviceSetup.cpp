#include "app/cli/DeviceSetup.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/cli/CLIError.h"
#include "app/core/SharedAux.h"
#include "platform/browser/ExtensionRegistry.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Value.h"

namespace fendrel::cli {
namespace {

using foundation::FileManager;

constexpr const char* kPluginFileName = "libQuellbox.so";

/// The built plug-in: in lib/ beside the program's bin/ folder, else where the build put it.
std::string pluginPath() {
  const std::string beside = programFolder() + "/../lib/" + kPluginFileName;
  if (FileManager::defaultManager().fileExists(beside)) return beside;
  return FENDREL_QUELLBOX_PLUGIN;
}

// A bundle's Info.json holds a few keys: a file larger than this is none a bundle was made with.
constexpr std::uint64_t kMaxInfoLength = 1024 * 1024;

foundation::Result<foundation::Dictionary> readInfo(const std::string& bundleSource) {
  auto data = FileManager::defaultManager().readRegularFile(bundleSource + "/Info.json", kMaxInfoLength);
  if (!data) return data.error();
  auto json = foundation::JSONSerialization::JSONObjectWithData(data->view());
  if (!json) return json.error();
  if (!json->dictionary()) {
    return makeCLIError(DeviceErrorCode::DamagedBundleInfo,
                        "cannot read " + bundleSource + "/Info.json: not a JSON object");
  }
  return *json->dictionary();
}

/// The size of the regular file at `path` (a link there is not followed); none when there is none.
std::optional<std::uintmax_t> sizeOf(const std::string& path) {
  auto attributes = FileManager::defaultManager().attributesOfItem(path);
  if (!attributes || attributes->type != foundation::FileType::Regular) return std::nullopt;
  return attributes->size;
}

/// Whether the bundle in `installed` is whole: a readable Info.json, and a copy of each of
/// `copies`, of the same size as its source where the source is there. The copies are not
/// flushed to disk, so after the machine went down one may be missing or cut short.
bool isWhole(const std::string& installed, const std::vector<std::string>& copies) {
  if (!readInfo(installed)) return false;
  for (const std::string& copy : copies) {
    const auto copied = sizeOf(installed + "/" + copy.substr(copy.find_last_of('/') + 1));
    if (!copied) return false;
    if (const auto size = sizeOf(copy); size && *size != *copied) return false;
  }
  return true;
}

/// Installs bundle `name` from resources/<name> plus `extraFiles` unless it is there whole.
foundation::Result<std::string> ensureBundle(const std::string& name, const std::vector<std::string>& resourceNames,
                                             const std::vector<std::string>& extraFiles) {
  const std::string installed = foundation::DeviceRoot::bundlePath(name);
  const std::string source = resourcesFolder() + "/" + name;
  std::vector<std::string> copies;
  for (const std::string& resource : resourceNames) copies.push_back(source + "/" + resource);
  copies.insert(copies.end(), extraFiles.begin(), extraFiles.end());
  if (isWhole(installed, copies)) return installed;

  auto info = readInfo(source);
  if (!info) return info.error();
  return foundation::DeviceRoot::installBundle(name, *info, copies);
}

}  // namespace

std::string resourcesFolder() { return FENDREL_RESOURCES_DIR; }

std::string programFolder() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.find_last_of('/'));
}

foundation::Result<void> prepareDevice() {
  // Everything else would fail on it with a message about some file inside it.
  const std::string root = foundation::DeviceRoot::path();
  std::error_code error;
  if (std::filesystem::exists(root, error) && !std::filesystem::is_directory(root, error)) {
    return makeCLIError(DeviceErrorCode::NotAFolder, root + " is not a folder (give a folder with --device)");
  }
  // A root to be made under a file cannot be: the folder it would go in is a file.
  for (auto above = std::filesystem::path(root).parent_path(); !above.empty() && above != above.root_path();
       above = above.parent_path()) {
    if (!std::filesystem::exists(above, error)) continue;
    if (std::filesystem::is_directory(above, error)) break;
    return makeCLIError(DeviceErrorCode::NotAFolder, above.string() + " is not a folder, so the device root " + root +
                                                         " cannot be made in it (give a folder with --device)");
  }
  auto app = ensureBundle(kAppBundleName,
                          {"blockerList.json", "Main.storyboard", "Shared.storyboard", "Tutorial.storyboard",
                           "tutorial0@2x.png", "tutorial1@2x.png", "tutorial2@2x.png", "tutorial3@2x.png",
                           "tutorial4@2x.png"},
                          {});
  if (!app) return app.error();
  auto extension = ensureBundle(kExtensionBundleName, {"fallback.json"}, {pluginPath()});
  if (!extension) return extension.error();

  auto registry = browser::ExtensionRegistry::forDevice();
  if (!registry) return registry.error();
  const std::string identifier = SharedAux::kExtensionIdentifier;
  if (registry->lookup(identifier)) return {};
  auto installed = registry->install(identifier, *extension + "/" + kPluginFileName, *extension);
  if (!installed) return installed.error();
  return registry->setEnabled(identifier, true);
}

std::size_t removeAbandonedWrites() {
  auto& files = FileManager::defaultManager();
  std::vector<std::string> folders = {files.cachesDirectory().path()};
  if (auto container = files.containerURL(kAppGroupIdentifier)) {
    const std::string root = container->path();
    folders.insert(folders.end(), {root, root + "/Library/Preferences", root + "/Library/Caches"});
  }
  std::size_t removed = 0;
  for (const std::string& folder : folders) removed += files.removeAbandonedTemporaryFiles(folder);
  return removed;
}

}  // namespace fendrel::cli
