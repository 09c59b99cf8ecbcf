#include "dozidi-cocoa/Sources/DozidiCrash/NextLaunch/DozidiCrashReportSymbolicator.h"

#include "platform/foundation/RetryOnInterrupt.h"
#include "platform/foundation/Value.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Bounds on what is read of a file, so that a damaged one cannot make the launch read gigabytes.
constexpr std::uint64_t kMaxSymbols = std::uint64_t{1} << 24;
constexpr std::uint64_t kMaxStrings = std::uint64_t{1} << 28;
constexpr std::uint64_t kMaxNotes = 64 * 1024;

class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) size_ = static_cast<std::uint64_t>(info.st_size);
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool read(std::uint64_t offset, void* to, std::uint64_t length) const {
    if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
    return foundation::readFullyAt(fd_, offset, to, static_cast<std::size_t>(length));
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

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

// The file's build-id as the report writes an image's UUID, from its note segments.
std::optional<std::string> readBuildId(const File& file, const std::vector<Elf64_Phdr>& segments) {
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type != PT_NOTE || segment.p_filesz > kMaxNotes) continue;
    std::vector<unsigned char> notes(segment.p_filesz);
    if (!file.read(segment.p_offset, notes.data(), notes.size())) continue;
    std::size_t offset = 0;
    while (offset + sizeof(Elf64_Nhdr) <= notes.size()) {
      Elf64_Nhdr note;
      std::memcpy(&note, notes.data() + offset, sizeof note);
      const std::size_t nameAt = offset + sizeof note;
      const std::size_t descAt = nameAt + ((std::size_t{note.n_namesz} + 3) & ~std::size_t{3});
      const std::size_t next = descAt + ((std::size_t{note.n_descsz} + 3) & ~std::size_t{3});
      if (next > notes.size() || next <= offset) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes.data() + nameAt, "GNU", 4) == 0) {
        return buildIdText(notes.data() + descAt, note.n_descsz);
      }
      offset = next;
    }
  }
  return std::nullopt;
}

bool isNamedCode(const Elf64_Sym& symbol) {
  const int type = ELF64_ST_TYPE(symbol.st_info);
  return symbol.st_value != 0 && symbol.st_shndx != SHN_UNDEF &&
         (type == STT_FUNC || type == STT_OBJECT || type == STT_GNU_IFUNC);
}

// Reads the full symbol table (the dynamic one when the file has no other). False when the file
// has neither or they cannot be read.
bool readSymbols(const File& file, const Elf64_Ehdr& header, ImageSymbols* image) {
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0) return false;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!file.read(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return false;
  const Elf64_Shdr* table = nullptr;
  for (const std::uint32_t type : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (const Elf64_Shdr& section : sections) {
      if (section.sh_type == type && section.sh_link < sections.size()) {
        table = &section;
        break;
      }
    }
    if (table != nullptr) break;
  }
  if (table == nullptr) return false;
  const Elf64_Shdr& strings = sections[table->sh_link];
  const std::uint64_t count = table->sh_size / sizeof(Elf64_Sym);
  if (count > kMaxSymbols || strings.sh_size == 0 || strings.sh_size > kMaxStrings) return false;
  std::vector<Elf64_Sym> entries(count);
  image->strings.resize(strings.sh_size + 1);
  if (!file.read(table->sh_offset, entries.data(), count * sizeof(Elf64_Sym)) ||
      !file.read(strings.sh_offset, image->strings.data(), strings.sh_size)) {
    return false;
  }
  image->strings[strings.sh_size] = '\0';  // a name read up to its terminator stays inside
  for (const Elf64_Sym& entry : entries) {
    if (isNamedCode(entry) && entry.st_name < strings.sh_size) image->symbols.push_back({entry.st_value, entry.st_size, entry.st_name});
  }
  std::stable_sort(image->symbols.begin(), image->symbols.end(), [](const Symbol& a, const Symbol& b) { return a.value < b.value; });
  return true;
}

// The symbols of the file at `path` when its build-id is `uuid`, with the slide of an image whose
// header was loaded at `imageAddress`; none when the file is missing, another build or has no
// symbols.
std::optional<ImageSymbols> loadImage(const std::string& path, const std::string& uuid, std::uint64_t imageAddress) {
  const File file(path);
  Elf64_Ehdr header;
  if (!file.read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0) {
    return std::nullopt;
  }
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!file.read(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return std::nullopt;
  const std::optional<std::string> buildId = readBuildId(file, segments);
  if (!buildId || *buildId != uuid) return std::nullopt;
  // The header lies at the start of the loadable segment that maps the file's first byte.
  const auto first = std::find_if(segments.begin(), segments.end(),
                                  [](const Elf64_Phdr& s) { return s.p_type == PT_LOAD && s.p_offset == 0; });
  if (first == segments.end()) return std::nullopt;
  ImageSymbols image;
  image.slide = imageAddress - first->p_vaddr;
  if (!readSymbols(file, header, &image)) return std::nullopt;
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
