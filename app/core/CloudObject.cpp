#include "app/core/CloudObject.h"

#include <cmath>
#include <string>

#include "TovelCommon/CloudConfigValue.h"
#include "app/core/CloudObjectDownloader.h"
#include "app/core/RuleCompiler/RuleListReading.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"

namespace fendrel {
namespace {

using foundation::Dictionary;
using foundation::URL;
using foundation::Value;

std::optional<std::string> stringFor(const Dictionary& dictionary, std::string_view key) {
  return dictionary[key].asString();
}

/// A number that is exactly an integer that fits (12 and 12.0, not 12.5, "12" or true).
std::optional<std::int64_t> integerFor(const Dictionary& dictionary, std::string_view key) {
  const auto* number = dictionary[key].number();
  if (!number || number->isBool()) return std::nullopt;
  return number->exactInt64();
}

std::optional<URL> linkFor(const Dictionary& dictionary, std::string_view key,
                           const std::optional<URL>& baseUrl) {
  auto text = stringFor(dictionary, key);
  if (!text) return std::nullopt;
  return tovel::resolveConfigURL(*text, baseUrl);
}

/// The whole seconds of `seconds`, truncated toward zero, when they fit a signed 64-bit integer.
/// 2^63 is exactly representable as a double, so the bounds test is exact.
std::optional<std::int64_t> wholeSeconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  double whole = std::trunc(seconds);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (whole < -kLimit || whole >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

}  // namespace

std::optional<CloudObject> CloudObject::make(Kind kind, const Dictionary& dictionary,
                                             const std::optional<URL>& baseUrl, std::string* whyNot) {
  auto refuse = [whyNot](std::string reason) -> std::optional<CloudObject> {
    if (whyNot) *whyNot = std::move(reason);
    return std::nullopt;
  };
  auto name = stringFor(dictionary, "name");
  if (!name) return refuse("\"name\" is missing or not a text");
  const auto* modifiedAt = dictionary["modifiedAt"].number();
  if (!modifiedAt || modifiedAt->isBool()) return refuse("\"modifiedAt\" is missing or not a number of seconds");
  auto iconText = stringFor(dictionary, "iconUrl");
  if (!iconText) return refuse("\"iconUrl\" is missing or not a text");
  auto iconUrl = tovel::resolveConfigURL(*iconText, baseUrl);
  if (!iconUrl) return refuse("\"iconUrl\" is not a URL");
  auto objectId = stringFor(dictionary, "objectId");
  if (!objectId) return refuse("\"objectId\" is missing or not a text");
  // An entry whose time has no whole-second form could never name its cache file.
  double seconds = modifiedAt->doubleValue();
  auto whole = wholeSeconds(seconds);
  if (!whole) return refuse("\"modifiedAt\" is not a usable date");

  CloudObject object(kind, std::move(*iconUrl));
  object.objectId_ = std::move(*objectId);
  object.name_ = std::move(*name);
  object.modifiedAt_ = foundation::Date::fromTimeIntervalSince1970(seconds);
  object.modifiedAtSeconds_ = *whole;
  object.debugOnly_ = dictionary["debugOnly"].asBool().value_or(false);

  if (kind == Kind::List) {
    auto attachmentUrl = linkFor(dictionary, "attachmentUrl", baseUrl);
    if (!attachmentUrl) return refuse("\"attachmentUrl\" is missing or not a URL");
    auto count = integerFor(dictionary, "count");
    if (!count) return refuse("\"count\" is missing or not a whole number");
    auto desc = stringFor(dictionary, "desc");
    if (!desc) return refuse("\"desc\" is missing or not a text");
    auto num = integerFor(dictionary, "num");
    if (!num) return refuse("\"num\" is missing or not a whole number");
    // The component becomes part of a file name in the cache folder: one that names a folder or
    // climbs out of it ("x/..", "a%2Fb", "/") must never reach the file system.
    if (!foundation::DeviceRoot::isPlainName(attachmentUrl->lastPathComponent()))
      return refuse("\"attachmentUrl\" does not end in a plain file name");
    object.attachmentUrl_ = std::move(*attachmentUrl);
    object.count_ = *count;
    object.desc_ = std::move(*desc);
    object.num_ = *num;
  } else {
    auto iTunesId = stringFor(dictionary, "iTunesId");
    if (!iTunesId) return refuse("\"iTunesId\" is missing or not a text");
    object.iTunesId_ = std::move(*iTunesId);
  }
  return object;
}

std::string CloudObject::localFileName(std::string_view lastPathComponent) const {
  std::string name = std::to_string(modifiedAtSeconds_);
  name.append(lastPathComponent);
  return name;
}

std::optional<URL> CloudObject::cachesFolderURL() {
  auto container = foundation::FileManager::defaultManager().containerURL(kAppGroupIdentifier);
  if (!container) return std::nullopt;
  return container->appendingPathComponent("Library/Caches", true);
}

std::optional<URL> CloudObject::cachesURL(std::string_view fileName) {
  if (!foundation::DeviceRoot::isPlainName(fileName)) return std::nullopt;
  auto folder = cachesFolderURL();
  if (!folder) return std::nullopt;
  return folder->appendingPathComponent(fileName);
}

std::optional<std::string> CloudObject::attachmentFileName() const {
  if (!attachmentUrl_) return std::nullopt;
  return localFileName(attachmentUrl_->lastPathComponent());
}

std::optional<URL> CloudObject::attachmentCacheURL() const {
  auto name = attachmentFileName();
  if (!name) return std::nullopt;
  return cachesURL(*name);
}

std::optional<URL> CloudObject::existingAttachmentURL() const {
  auto url = attachmentCacheURL();
  // A damaged file counts as missing: it is downloaded again rather than compiled as no rules.
  if (!url || !isReadableRuleList(*url)) return std::nullopt;
  return url;
}

void CloudObject::downloadAttachment(ProgressBlock progress, CompletionBlock completion) const {
  if (existingAttachmentURL()) {
    if (completion) completion();
    return;
  }
  if (!attachmentUrl_) return;
  auto destination = attachmentCacheURL();
  if (!destination) return;
  // The downloader keeps itself alive through its session until the task has ended.
  CloudObjectDownloader::create(*attachmentUrl_, *destination, std::move(progress), std::move(completion));
}

std::optional<std::string> CloudObject::lastDownloadFailure() const {
  auto destination = attachmentCacheURL();
  if (!destination) return std::nullopt;
  return CloudObjectDownloader::lastFailure(*destination);
}

}  // namespace fendrel
