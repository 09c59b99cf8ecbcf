/*
 * Keeps two JSON state files in the browser folder: extensions.json maps each identifier to its
 * plug-in and bundle paths, and enabled.json maps it to the user's switch. install and setEnabled
 * each do a read-modify-write under detail::FolderLock. setEnabled first confirms through lookup
 * that the extension is installed. The readers take no lock, and they treat an identifier that
 * fails isValidIdentifier as not installed.
 */
#include "platform/browser/ExtensionRegistry.h"

#include "platform/browser/BrowserError.h"
#include "platform/browser/detail/BrowserFiles.h"
#include "platform/foundation/DeviceRoot.h"

namespace browser {

namespace {

constexpr const char* kExtensionsFile = "extensions.json";
constexpr const char* kEnabledFile = "enabled.json";

// Used by lookup, and through it by setEnabled and isEnabled, whenever the identifier has no
// usable entry.
foundation::Error notInstalled(const std::string& identifier) {
  return makeSFError(SFErrorCode::NoExtensionFound, "no extension found: " + identifier);
}

}  // namespace

ExtensionRegistry::ExtensionRegistry(std::string browserFolder) : folder_(std::move(browserFolder)) {}

foundation::Result<ExtensionRegistry> ExtensionRegistry::forDevice() {
  return ExtensionRegistry(foundation::DeviceRoot::browserPath());
}

bool ExtensionRegistry::isValidIdentifier(const std::string& identifier) {
  // Besides the DeviceRoot plain-name rule, bytes 0x00 to 0x1F and 0x7F are refused, so
  // "ad\tblock" is not valid.
  if (!foundation::DeviceRoot::isPlainName(identifier)) return false;
  for (unsigned char c : identifier) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

foundation::Result<void> ExtensionRegistry::install(const std::string& identifier, const std::string& pluginPath,
                                                    const std::string& bundlePath) {
  if (!isValidIdentifier(identifier)) {
    return makeBrowserError(BrowserErrorCode::InvalidIdentifier,
                            "cannot install extension '" + identifier + "': not a valid identifier");
  }
  // Only the first character is checked; the paths need not exist yet.
  if (pluginPath.empty() || pluginPath[0] != '/' || bundlePath.empty() || bundlePath[0] != '/') {
    return makeBrowserError(BrowserErrorCode::InvalidPath,
                            "cannot install extension '" + identifier + "': plug-in and bundle paths must be absolute");
  }
  // The lock is held until return, across both the read and writeStateObject, so two installs
  // cannot both read the old file and drop each other's entry.
  detail::FolderLock lock(folder_);
  const std::string path = folder_ + "/" + kExtensionsFile;
  auto extensions = detail::readStateObject(path);
  if (!extensions) return extensions.error();
  // Replaces any existing entry. enabled.json is left alone, so a reinstalled extension keeps its
  // earlier switch.
  extensions->set(identifier, foundation::Dictionary{{"plugin", pluginPath}, {"bundle", bundlePath}});
  return detail::writeStateObject(path, *extensions);
}

foundation::Result<void> ExtensionRegistry::setEnabled(const std::string& identifier, bool enabled) {
  detail::FolderLock lock(folder_);
  // lookup runs under the lock, so the extension cannot be replaced between this check and the
  // write.
  auto installed = lookup(identifier);
  if (!installed) return installed.error();
  const std::string path = folder_ + "/" + kEnabledFile;
  auto flags = detail::readStateObject(path);
  if (!flags) return flags.error();
  flags->set(identifier, enabled);
  return detail::writeStateObject(path, *flags);
}

foundation::Result<bool> ExtensionRegistry::isEnabled(const std::string& identifier) const {
  auto installed = lookup(identifier);
  if (!installed) return installed.error();
  auto flags = detail::readStateObject(folder_ + "/" + kEnabledFile);
  if (!flags) return flags.error();
  const foundation::Value& flag = (*flags)[identifier];
  // An identifier that was never switched counts as disabled; a value other than true or false is
  // reported as damage rather than guessed.
  if (flag.isAbsent()) return false;
  if (auto value = flag.asBool()) return *value;
  return makeBrowserError(BrowserErrorCode::DamagedStateFile,
                          "cannot read enabled.json: the entry of '" + identifier + "' is not true or false");
}

foundation::Result<std::vector<std::string>> ExtensionRegistry::enabledIdentifiers() const {
  auto extensions = detail::readStateObject(folder_ + "/" + kExtensionsFile);
  if (!extensions) return extensions.error();
  auto flags = detail::readStateObject(folder_ + "/" + kEnabledFile);
  if (!flags) return flags.error();
  std::vector<std::string> enabled;
  // Iterates extensions.json, so switches for identifiers that are not installed are ignored. A
  // switch is counted only when asBool gives exactly true; a damaged entry counts as disabled
  // here, whereas isEnabled reports it as an error.
  for (const auto& [identifier, entry] : *extensions)
    if (isValidIdentifier(identifier) && (*flags)[identifier].asBool() == true) enabled.push_back(identifier);
  return enabled;
}

foundation::Result<InstalledExtension> ExtensionRegistry::lookup(const std::string& identifier) const {
  auto extensions = detail::readStateObject(folder_ + "/" + kExtensionsFile);
  if (!extensions) return extensions.error();
  const foundation::Value& entry = (*extensions)[identifier];
  // A hand-written key that fails isValidIdentifier is reported as not installed, the same as an
  // absent one.
  if (entry.isAbsent() || !isValidIdentifier(identifier)) return notInstalled(identifier);
  auto plugin = entry["plugin"].asString();
  auto bundle = entry["bundle"].asString();
  // An entry missing either path string is damage, not absence.
  if (!plugin || !bundle) {
    return makeBrowserError(BrowserErrorCode::DamagedStateFile,
                            "cannot read extensions.json: the entry of '" + identifier + "' lacks its paths");
  }
  return InstalledExtension{identifier, *plugin, *bundle};
}

}  // namespace browser
