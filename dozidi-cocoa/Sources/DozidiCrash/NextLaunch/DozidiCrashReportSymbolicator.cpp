#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashReportSymbolicator.h"

#include "platform/foundation/Value.h"
#include "platform/kernel/ElfFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

struct Symbol {
  std::uint64_t value;
  std::uint64_t size;
  std::uint32_t name;
};

// One image file's symbols, as far as it is the build the report names.
struct ImageSymbols {
  std::uint64_t slide = 0;  // memory address minus file address, as the image was loaded
  std::vector<Symbol> symbols;  // sorted by value
  std::string strings;
};

std::string buildIdText(const unsigned char* bytes, std::size_t length) {
  unsigned char uuid[16] = {};
  std::memcpy(uuid, bytes, std::min<std::size_t>(length, sizeof uuid));
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", uuid[0], uuid[1],
                uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7], uuid[8], uuid[9], uuid[10], uuid[11], uuid[12], uuid[13],
                uuid[14], uuid[15]);
  return text;
}

// Reads the full symbol table (the dynamic one when the file has no other). Memory is sized only
// from tables the reader has checked against the file's size. False when the file has neither or
// they cannot be read.
bool readSymbols(const kernel::ElfFile& file, ImageSymbols* image) {
  kernel::ElfSymbolTable table;
  if (!file.findSymbolTable(SHT_SYMTAB, &table) && !file.findSymbolTable(SHT_DYNSYM, &table)) return false;
  image->strings.resize(table.stringsSize + 1);
  if (!file.read(table.stringsOffset, image->strings.data(), table.stringsSize)) return false;
  image->strings[table.stringsSize] = '\0';  // a name read up to its terminator stays inside
  image->symbols.reserve(table.count);
  const bool read = file.forEachCodeSymbol(
      table, [&](const Elf64_Sym& entry) { image->symbols.push_back({entry.st_value, entry.st_size, entry.st_name}); });
  if (!read) return false;
  std::stable_sort(image->symbols.begin(), image->symbols.end(), [](const Symbol& a, const Symbol& b) { return a.value < b.value; });
  return true;
}

// The symbols of the file at `path` when its build-id is `uuid`, with the slide of an image whose
// header was loaded at `imageAddress`; none when the file is missing, another build, damaged or
// has no symbols.
std::optional<ImageSymbols> loadImage(const std::string& path, const std::string& uuid, std::uint64_t imageAddress) {
  kernel::ElfFile file;
  if (!file.open(path.c_str())) return std::nullopt;
  unsigned char buildId[16];
  const std::uint64_t buildIdLength = file.readBuildId(buildId, sizeof buildId);
  if (buildIdLength == 0 || buildIdText(buildId, static_cast<std::size_t>(std::min<std::uint64_t>(buildIdLength, 16))) != uuid) {
    return std::nullopt;
  }
  // The header lies at the start of the loadable segment that maps the file's first byte.
  std::uint64_t headerAddress = 0;
  if (!file.headerAddress(&headerAddress)) return std::nullopt;
  ImageSymbols image;
  image.slide = imageAddress - headerAddress;
  if (!readSymbols(file, &image)) return std::nullopt;
  return image;
}

// The nearest symbol at or below the file address, preferring one whose size covers it; a sized
// symbol that ends before the address is not it (the address lies in code the table does not name).
const Symbol* symbolFor(const ImageSymbols& image, std::uint64_t fileAddress) {
  auto above = std::upper_bound(image.symbols.begin(), image.symbols.end(), fileAddress,
                                [](std::uint64_t address, const Symbol& s) { return address < s.value; });
  const Symbol* unsized = nullptr;
  for (auto it = above; it != image.symbols.begin() && (it - 1)->value == (above - 1)->value; --it) {
    const Symbol& s = *(it - 1);
    if (fileAddress < s.value + s.size) return &s;
    if (s.size == 0) unsized = &s;
  }
  return unsized;
}

struct BinaryImage {
  std::uint64_t address;
  std::uint64_t size;
  std::string name;
  std::string uuid;
};

std::vector<BinaryImage> binaryImages(const Value& images) {
  std::vector<BinaryImage> result;
  const Array* array = images.array();
  if (array == nullptr) return result;
  for (const Value& image : *array) {
    const std::optional<std::uint64_t> address = image["image_addr"].asUInt64();
    const std::optional<std::uint64_t> size = image["image_size"].asUInt64();
    const std::string* name = image["name"].string();
    const std::string* uuid = image["uuid"].string();
    if (address && size && name != nullptr && uuid != nullptr) result.push_back({*address, *size, *name, *uuid});
  }
  return result;
}

class Symbolicator {
 public:
  explicit Symbolicator(const Value& images) : images_(binaryImages(images)) {}

  void nameThreads(Value* threads) {
    Array* array = threads != nullptr ? threads->mutableArray() : nullptr;
    for (std::size_t t = 0; array != nullptr && t < array->size(); ++t) {
      Value* thread = array->mutableAt(t);
      Dictionary* backtrace = thread->mutableDictionary() != nullptr ? mutableChild(*thread, "backtrace") : nullptr;
      Value* contents = backtrace != nullptr ? backtrace->findMutable("contents") : nullptr;
      Array* frames = contents != nullptr ? contents->mutableArray() : nullptr;
      for (std::size_t f = 0; frames != nullptr && f < frames->size(); ++f) {
        Dictionary* frame = frames->mutableAt(f)->mutableDictionary();
        // A thread's first frame is where it stands; every later one is a return address, whose
        // call lies just before it.
        if (frame != nullptr) nameFrame(*frame, f == 0);
      }
    }
  }

 private:
  static Dictionary* mutableChild(Value& parent, const char* key) {
    Value* child = parent.mutableDictionary()->findMutable(key);
    return child != nullptr ? child->mutableDictionary() : nullptr;
  }

  void nameFrame(Dictionary& frame, bool isFirst) {
    if (frame.contains("symbol_name")) return;
    const Value* instruction = frame.find("instruction_addr");
    const std::optional<std::uint64_t> address = instruction != nullptr ? instruction->asUInt64() : std::nullopt;
    if (!address || *address == 0) return;
    const std::uint64_t lookup = isFirst ? *address : *address - 1;
    const BinaryImage* image = imageHolding(lookup);
    if (image == nullptr) return;
    const ImageSymbols* symbols = symbolsOf(*image);
    if (symbols == nullptr) return;
    const Symbol* symbol = symbolFor(*symbols, lookup - symbols->slide);
    if (symbol == nullptr) return;
    frame.set("symbol_name", std::string(symbols->strings.c_str() + symbol->name));
    frame.set("symbol_addr", symbol->value + symbols->slide);
    if (!frame.contains("object_addr")) frame.set("object_addr", image->address);
    if (!frame.contains("object_name")) {
      const std::size_t slash = image->name.rfind('/');
      frame.set("object_name", slash == std::string::npos ? image->name : image->name.substr(slash + 1));
    }
  }

  const BinaryImage* imageHolding(std::uint64_t address) const {
    for (const BinaryImage& image : images_) {
      if (address >= image.address && address - image.address < image.size) return &image;
    }
    return nullptr;
  }

  // Each file is read once per report, also when it is not the build or has no symbols.
  const ImageSymbols* symbolsOf(const BinaryImage& image) {
    auto [at, added] = loaded_.try_emplace(image.address);
    if (added && !image.name.empty() && image.name[0] == '/') {
      if (std::optional<ImageSymbols> symbols = loadImage(image.name, image.uuid, image.address)) {
        at->second = std::make_unique<ImageSymbols>(std::move(*symbols));
      }
    }
    return at->second.get();
  }

  std::vector<BinaryImage> images_;
  std::map<std::uint64_t, std::unique_ptr<ImageSymbols>> loaded_;
};

void symbolicateReport(Dictionary& report) {
  const Value* images = report.find("binary_images");
  if (images == nullptr) return;
  Symbolicator symbolicator(*images);
  Value* crash = report.findMutable("crash");
  if (crash != nullptr && crash->mutableDictionary() != nullptr) symbolicator.nameThreads(crash->mutableDictionary()->findMutable("threads"));
}

}  // namespace

void dozidicrash_symbolicateUnnamedFrames(Dictionary& report) {
  symbolicateReport(report);
  Value* recrash = report.findMutable("recrash_report");
  if (recrash != nullptr && recrash->mutableDictionary() != nullptr) symbolicateReport(*recrash->mutableDictionary());
}
