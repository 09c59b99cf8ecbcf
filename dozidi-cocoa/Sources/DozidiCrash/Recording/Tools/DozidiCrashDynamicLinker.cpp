/*
 * Turns the kernel layer's ELF image facts into the crash recorder's image records and into
 * Dl_info results. Every path goes through fillRecord, which zeroes the record, copies address,
 * size and name, points the build-id at the image's own bytes and maps the ELF machine to report
 * CPU numbers. Lookups work by index, by header or by name. The two walks forward each image
 * through the Forward adapter. Callers can hold the image list by its token; when the token is 0,
 * the hold is already released.
 */
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashDynamicLinker.h"

#include "platform/kernel/BinaryImages.h"

#include <elf.h>

#include <cstring>

namespace {

// CPU type and subtype as reports and the system facts number them.
constexpr std::int32_t kCpuTypeX86_64 = 0x1000007;
constexpr std::int32_t kCpuSubTypeX86_64All = 3;
// Arm64 images get no subtype, so the memset leaves it at 0.
constexpr std::int32_t kCpuTypeArm64 = 0x100000C;

void fillRecord(const kernel::BinaryImage& from, DozidiCrashBinaryImage* image) {
  // Zeroing leaves the CPU type at 0 for machines other than these two, and leaves unset fields
  // empty.
  std::memset(image, 0, sizeof *image);
  image->address = from.header;
  image->vmAddress = from.vmAddress;
  image->size = from.size;
  image->name = from.name;
  // This points at the build-id bytes inside the mapped image itself, not at a copy.
  image->uuid = reinterpret_cast<const std::uint8_t*>(from.uuidAddress);
  switch (from.machine) {
    case EM_X86_64:
      image->cpuType = kCpuTypeX86_64;
      image->cpuSubType = kCpuSubTypeX86_64All;
      break;
    case EM_AARCH64: image->cpuType = kCpuTypeArm64; break;
    default: break;
  }
  // ELF images carry no library version and no crash-information section.
}

}  // namespace

bool dozidicrashdl_dladdr(std::uintptr_t address, Dl_info* info) {
  // The struct is cleared first, so a failed lookup leaves no stale fields behind.
  std::memset(info, 0, sizeof *info);
  kernel::SymbolInfo found;
  if (!kernel::lookupAddress(address, &found)) return false;
  info->dli_fname = found.imageName;
  info->dli_fbase = reinterpret_cast<void*>(found.imageBase);
  info->dli_sname = found.symbolName;
  info->dli_saddr = reinterpret_cast<void*>(found.symbolAddress);
  return true;
}

std::uint32_t dozidicrashdl_imageCount() { return static_cast<std::uint32_t>(kernel::imageCount()); }

bool dozidicrashdl_getBinaryImage(int index, DozidiCrashBinaryImage* image) {
  kernel::BinaryImage found;
  if (!kernel::imageAtIndex(index, &found)) return false;
  fillRecord(found, image);
  return true;
}

namespace {

struct Forward {
  void (*visit)(const DozidiCrashBinaryImage*, void*);
  void* context;
};

bool forwardImage(const kernel::BinaryImage& found, void* data) {
  auto* to = static_cast<Forward*>(data);
  // This record lives only for the visit, so a visitor must copy anything it keeps, as the system
  // facts do with the build-id.
  DozidiCrashBinaryImage image;
  fillRecord(found, &image);
  // The copy of the build-id taken when the image was read, which lives through the visit: the
  // bytes in the image itself lie on a page of its own that a crash would otherwise touch for them.
  if (image.uuid != nullptr) image.uuid = found.uuid;
  to->visit(&image, to->context);
  return true;
}

}  // namespace

std::uintptr_t dozidicrashdl_forEachBinaryImage(void (*visit)(const DozidiCrashBinaryImage* image, void* context),
                                                void* context) {
  Forward forward{visit, context};
  return kernel::forEachImage(forwardImage, &forward);
}

std::uintptr_t dozidicrashdl_imageListToken() { return kernel::imageListToken(); }

std::uintptr_t dozidicrashdl_holdImageList() {
  kernel::holdImageList();
  // The token is read after taking the hold. When it is 0 the hold is dropped at once, so a caller
  // that got 0 must not release.
  const std::uintptr_t token = kernel::imageListToken();
  if (token == 0) kernel::releaseImageList();
  return token;
}

void dozidicrashdl_releaseImageList() { kernel::releaseImageList(); }

bool dozidicrashdl_forEachLoadedBinaryImage(void (*visit)(const DozidiCrashBinaryImage* image, void* context),
                                            void* context) {
  Forward forward{visit, context};
  // On false, the system facts' image walk falls back to the walk with safe reads.
  return kernel::forEachLoadedImage(forwardImage, &forward);
}

bool dozidicrashdl_getBinaryImageForHeader(const void* header, const char* imageName, DozidiCrashBinaryImage* image) {
  kernel::BinaryImage found;
  if (!kernel::imageForHeader(reinterpret_cast<std::uintptr_t>(header), imageName, &found)) return false;
  fillRecord(found, image);
  return true;
}

std::uint32_t dozidicrashdl_imageNamed(const char* imageName, bool exactMatch) {
  // 0xFFFFFFFF is the not-found result, and a null name gives it too.
  if (imageName == nullptr) return 0xFFFFFFFF;
  int count = kernel::imageCount();
  for (int i = 0; i < count; ++i) {
    kernel::BinaryImage image;
    // An image that cannot be read is skipped, and the indices of the other images stay as they
    // are.
    if (!kernel::imageAtIndex(i, &image)) continue;
    // The inexact match is a substring test, so the first image whose name contains the text wins.
    bool matches = exactMatch ? std::strcmp(image.name, imageName) == 0 : std::strstr(image.name, imageName) != nullptr;
    if (matches) return static_cast<std::uint32_t>(i);
  }
  return 0xFFFFFFFF;
}

const std::uint8_t* dozidicrashdl_imageUUID(const char* imageName, bool exactMatch) {
  std::uint32_t index = dozidicrashdl_imageNamed(imageName, exactMatch);
  kernel::BinaryImage image;
  if (index == 0xFFFFFFFF || !kernel::imageAtIndex(static_cast<int>(index), &image)) return nullptr;
  // This returns a pointer into the image, which is meaningful only while that image stays loaded.
  return reinterpret_cast<const std::uint8_t*>(image.uuidAddress);
}

// `text` needs 37 bytes: 32 uppercase hex digits, 4 dashes and the terminator, grouped as
// 4-2-2-2-6 bytes. For example, bytes 0x00 to 0x0F give "00010203-0405-0607-0809-0A0B0C0D0E0F".
void dozidicrashdl_uuidToString(const std::uint8_t* bytes, char* text) {
  static const char kDigits[] = "0123456789ABCDEF";
  int out = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[out++] = '-';
    text[out++] = kDigits[bytes[i] >> 4];
    text[out++] = kDigits[bytes[i] & 0xF];
  }
  text[out] = '\0';
}
