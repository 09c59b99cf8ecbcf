/*
 * Builds debug-image descriptions of the loaded binaries for events. getDebugImages asks the
 * binary image provider for each image in turn. It turns each 16-byte UUID into text, derives the
 * ELF code and debug ids from it, and formats addresses as fixed-width hex. serialize writes only
 * the fields that are set into a dictionary. getDebugImagesForThreads keeps just the images whose
 * address text appears in some stack frame of the given threads.
 */
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDebugImageProvider.h"

#include <cinttypes>
#include <cstdio>
#include <set>

using foundation::Dictionary;

namespace {

std::string hexAddress(std::uint64_t address) {
  char text[24];
  // Fixed width: 0x1000 becomes "0x0000000000001000", 18 characters, so equal addresses always
  // give equal text.
  std::snprintf(text, sizeof text, "0x%016" PRIx64, address);
  return text;
}

std::string lastPathComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // "/usr/lib/libc.so.6" gives "libc.so.6"; a name with no slash is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Dictionary DozidiDebugMeta::serialize() const {
  Dictionary result;
  if (uuid) result.set("uuid", *uuid);
  if (type) result.set("type", *type);
  if (imageAddress) result.set("image_addr", *imageAddress);
  if (imageSize) result.set("image_size", *imageSize);
  if (name) result.set("name", lastPathComponent(*name));
  if (imageVmAddress) result.set("image_vmaddr", *imageVmAddress);
  if (codeId) result.set("code_id", *codeId);
  if (debugId) result.set("debug_id", *debugId);
  return result;
}

void DozidiDebugMeta::setELFBuildId(const std::string& uuidText, const std::optional<std::string>& fullBuildId) {
  type = "elf";
  std::string hex;
  for (char c : uuidText) {
    if (c == '-') continue;
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // Any other character leaves the code and debug ids unset, though type is already "elf".
    if (!digit) return;
    hex.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // Needs exactly 16 bytes' worth of hex digits once hyphens are dropped.
  if (hex.size() != 32) return;
  // The full build id, when given, becomes the code id; otherwise the code id is the 32 lowercase
  // digits.
  codeId = fullBuildId.value_or(hex);
  // Little-endian GUID layout: the 4-, 2- and 2-byte groups are read in reverse byte order.
  auto swapped = [&](std::size_t start, std::size_t bytes) {
    std::string out;
    for (std::size_t i = bytes; i-- > 0;) out += hex.substr(start + 2 * i, 2);
    return out;
  };
  // E.g. "00112233445566778899aabbccddeeff" gives "33221100-5544-7766-8899-aabbccddeeff".
  debugId = swapped(0, 4) + "-" + swapped(8, 2) + "-" + swapped(12, 2) + "-" + hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::vector<std::shared_ptr<DozidiDebugMeta>> DozidiDebugImageProvider::getDebugImages() {
  std::vector<std::shared_ptr<DozidiDebugMeta>> images;
  // With no binary image provider the list is empty.
  if (!binaryImageProvider_) return images;
  const auto count = binaryImageProvider_->getImageCount();
  for (std::int64_t i = 0; i < count; ++i) {
    const auto image = binaryImageProvider_->getBinaryImage(i);
    auto meta = DozidiDebugMeta::create();
    meta->uuid = convertUUID(image.uuid);
    // The images are ELF files: the build-id names them, as in the crash events.
    meta->type = "elf";
    // The uuid is uppercase hyphenated text; setELFBuildId strips the hyphens and lowercases it
    // before deriving the ids.
    if (meta->uuid) meta->setELFBuildId(*meta->uuid);
    // A zero VM address is left out of the serialized output.
    if (image.vmAddress != 0) meta->imageVmAddress = hexAddress(image.vmAddress);
    meta->imageAddress = hexAddress(image.address);
    meta->imageSize = image.size;
    if (image.name) meta->name = std::string(image.name);
    images.push_back(std::move(meta));
  }
  return images;
}

std::vector<std::shared_ptr<DozidiDebugMeta>> DozidiDebugImageProvider::getDebugImagesForThreads(
    const std::vector<std::shared_ptr<DozidiThread>>& threads) {
  std::set<std::string> addresses;
  for (const auto& thread : threads) {
    // Null threads, or threads without a stacktrace, contribute no addresses.
    if (!thread || !thread->stacktrace) continue;
    for (const auto& frame : thread->stacktrace->frames) {
      if (frame && frame->imageAddress) addresses.insert(*frame->imageAddress);
    }
  }
  std::vector<std::shared_ptr<DozidiDebugMeta>> result;
  for (auto& image : getDebugImages()) {
    // Images are matched by address text, so a frame only matches when its address is written in
    // the same form that hexAddress produces.
    if (image->imageAddress && addresses.count(*image->imageAddress)) result.push_back(std::move(image));
  }
  return result;
}

std::optional<std::string> DozidiDebugImageProvider::convertUUID(const std::uint8_t* b) {
  if (!b) return std::nullopt;
  char text[40];
  // Reads 16 bytes; e.g. bytes 00 to 0F give "00010203-0405-0607-0809-0A0B0C0D0E0F", 36
  // characters, which fits the 40-byte buffer.
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(text);
}
