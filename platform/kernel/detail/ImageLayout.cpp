#include "platform/kernel/detail/ImageLayout.h"

#include <sys/auxv.h>
#include <unistd.h>

namespace kernel::detail {

namespace {

// Captured when the library loads: the loader lists the main program with an empty name, and a
// non-PIE program's header is not at its (zero) load bias.
char gExecutablePath[4096];
std::uintptr_t gProgramHeaders = 0;
std::size_t gProgramHeaderCount = 0;

[[gnu::constructor]] void captureProgramFacts() {
  ssize_t n = ::readlink("/proc/self/exe", gExecutablePath, sizeof gExecutablePath - 1);
  gExecutablePath[n > 0 ? n : 0] = '\0';
  gProgramHeaders = ::getauxval(AT_PHDR);
  gProgramHeaderCount = ::getauxval(AT_PHNUM);
}

void readBuildId(const ImageLayout& layout, BinaryImage* image, const Memory& memory);

// The loader relocates these addresses in place, except in the vDSO, whose values stay relative.
std::uintptr_t dynamicAddress(std::uintptr_t value, std::uintptr_t slide) {
  return value < slide ? value + slide : value;
}

}  // namespace

// Whether [address, address + length) lies inside one readable loadable segment of the image.
bool inReadableSegment(const dl_phdr_info& image, std::uintptr_t address, std::size_t length) {
  for (int i = 0; i < image.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = image.dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0) continue;
    std::uintptr_t start = image.dlpi_addr + segment.p_vaddr;
    if (address >= start && length <= segment.p_memsz && address - start <= segment.p_memsz - length) return true;
  }
  return false;
}

bool isElfHeader(const ElfW(Ehdr)& header) {
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64;
}

namespace {

void readBuildId(const ImageLayout& layout, BinaryImage* image, const Memory& memory) {
  for (int i = 0; i < layout.headerCount; ++i) {
    const ElfW(Phdr)& segment = layout.headers[i];
    if (segment.p_type != PT_NOTE) continue;
    // The notes are read in one safe read (one system call) and walked in memory.
    alignas(4) char notes[2048];
    const std::size_t length = std::min<std::size_t>(segment.p_memsz, sizeof notes);
    if (!memory.read(image->slide + segment.p_vaddr, notes, length)) continue;
    const auto readNotes = [&](std::uint64_t offset, void* to, std::size_t bytes) {
      if (offset > length || bytes > length - offset) return false;
      std::memcpy(to, notes + offset, bytes);
      return true;
    };
    BuildIdNote note;
    if (!findBuildIdNote(readNotes, length, &note)) continue;
    std::memset(image->uuid, 0, sizeof image->uuid);
    std::memcpy(image->uuid, notes + note.offset, std::min<std::size_t>(note.length, sizeof image->uuid));
    image->hasUUID = true;
    image->uuidAddress = note.length >= 16 ? image->slide + segment.p_vaddr + note.offset : 0;
    return;
  }
}

}  // namespace

bool readLayout(std::uintptr_t header, std::uintptr_t slide, const char* name, ImageLayout* layout,
                BuildId buildId, const Memory& memory) {
  ElfW(Ehdr) elf;
  if (!memory.read(header, &elf, sizeof elf) || !isElfHeader(elf)) return false;
  int count = std::min<int>(elf.e_phnum, kMaxProgramHeaders);
  if (elf.e_phentsize != sizeof(ElfW(Phdr)) || !memory.read(header + elf.e_phoff, layout->headers, count * sizeof(ElfW(Phdr)))) {
    return false;
  }
  layout->headerCount = count;
  BinaryImage& image = layout->image;
  image = BinaryImage{};
  image.header = header;
  image.slide = slide;
  image.name = name != nullptr ? name : "";
  image.machine = elf.e_machine;
  std::uint64_t low = ~std::uint64_t{0};
  std::uint64_t high = 0;
  for (int i = 0; i < count; ++i) {
    if (layout->headers[i].p_type != PT_LOAD) continue;
    low = std::min<std::uint64_t>(low, layout->headers[i].p_vaddr);
    high = std::max<std::uint64_t>(high, layout->headers[i].p_vaddr + layout->headers[i].p_memsz);
  }
  if (high == 0) return false;
  image.vmAddress = low;
  image.size = high - low;
  if (buildId == BuildId::Read) readBuildId(*layout, &image, memory);
  return true;
}

// The header of a listed image: at its load bias for libraries and PIE programs, found through
// the auxiliary vector for a non-PIE main program.
bool layoutOfListed(const link_map& entry, bool first, const char* name, ImageLayout* layout,
                    BuildId buildId) {
  if (readLayout(entry.l_addr, entry.l_addr, name, layout, buildId)) return true;
  if (!first || gProgramHeaders == 0) return false;
  for (std::size_t i = 0; i < gProgramHeaderCount; ++i) {
    ElfW(Phdr) segment;
    if (!readValue(gProgramHeaders + i * sizeof segment, &segment)) return false;
    if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
      return readLayout(entry.l_addr + segment.p_vaddr, entry.l_addr, name, layout, buildId);
    }
  }
  return false;
}

// The layout of an image the loader describes while its lock is held: the header lies at the
// start of the loadable segment that maps the file's first byte, for the main program too.
bool layoutOfLoaded(const dl_phdr_info& loaded, const char* name, ImageLayout* layout) {
  for (int i = 0; i < loaded.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = loaded.dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
      return readLayout(loaded.dlpi_addr + segment.p_vaddr, loaded.dlpi_addr, name, layout, BuildId::Read, Memory{&loaded});
    }
  }
  return false;
}

const char* nameOf(const link_map& entry, int index) {
  char first = '\0';
  if (entry.l_name == nullptr || !readValue(reinterpret_cast<std::uintptr_t>(entry.l_name), &first)) return "";
  if (first == '\0' && index == 0) return gExecutablePath;
  return entry.l_name;
}

// The name the loader gives an image, the main program's (empty there) replaced by its path.
const char* loadedName(const dl_phdr_info& loaded, int index) {
  if (loaded.dlpi_name == nullptr) return "";
  return loaded.dlpi_name[0] == '\0' && index == 0 ? gExecutablePath : loaded.dlpi_name;
}

bool findImageHolding(std::uintptr_t address, ImageLayout* layout) {
  bool found = false;
  walkLinkMap([&](int index, const link_map& entry, std::uintptr_t) {
    if (!layoutOfListed(entry, index == 0, nameOf(entry, index), layout, BuildId::Skip)) return true;
    for (int i = 0; i < layout->headerCount; ++i) {
      const ElfW(Phdr)& segment = layout->headers[i];
      std::uintptr_t start = entry.l_addr + segment.p_vaddr;
      if (segment.p_type == PT_LOAD && address >= start && address < start + segment.p_memsz) {
        found = true;
        return false;
      }
    }
    return true;
  });
  return found;
}

bool readDynamicTables(const ImageLayout& layout, DynamicTables* tables, const Memory& memory) {
  for (int i = 0; i < layout.headerCount; ++i) {
    if (layout.headers[i].p_type != PT_DYNAMIC) continue;
    std::uintptr_t at = layout.image.slide + layout.headers[i].p_vaddr;
    // Read a block of entries in one safe read (one system call); a block that runs past the
    // readable memory is read entry by entry.
    constexpr int kBlock = 32;
    ElfW(Dyn) block[kBlock];
    int blockStart = -kBlock;
    bool blockRead = false;
    for (int n = 0; n < 512; ++n, at += sizeof(ElfW(Dyn))) {
      if (n >= blockStart + kBlock) {
        blockStart = n;
        blockRead = memory.read(at, block, sizeof block);
      }
      ElfW(Dyn) entry;
      if (blockRead) {
        entry = block[n - blockStart];
      } else if (!memory.read(at, &entry, sizeof entry)) {
        break;
      }
      if (entry.d_tag == DT_NULL) break;
      std::uintptr_t slide = layout.image.slide;
      switch (entry.d_tag) {
        case DT_SYMTAB: tables->symbols = dynamicAddress(entry.d_un.d_ptr, slide); break;
        case DT_STRTAB: tables->strings = dynamicAddress(entry.d_un.d_ptr, slide); break;
        case DT_STRSZ: tables->stringsSize = entry.d_un.d_val; break;
        case DT_GNU_HASH: tables->gnuHash = dynamicAddress(entry.d_un.d_ptr, slide); break;
        case DT_HASH: tables->hash = dynamicAddress(entry.d_un.d_ptr, slide); break;
        default: break;
      }
    }
    return tables->symbols != 0 && tables->strings != 0;
  }
  return false;
}

// The dynamic symbol count is not stored anywhere: it follows from the hash table.
std::size_t dynamicSymbolCount(const DynamicTables& tables, const Memory& memory) {
  std::uint32_t words[4];
  if (tables.hash != 0) return memory.read(tables.hash, words, 8) ? words[1] : 0;
  if (tables.gnuHash == 0 || !memory.read(tables.gnuHash, words, 16)) return 0;
  std::uint32_t bucketCount = words[0], symbolOffset = words[1], bloomSize = words[2];
  std::uintptr_t buckets = tables.gnuHash + 16 + std::uintptr_t{bloomSize} * sizeof(ElfW(Addr));
  std::uint32_t last = 0;
  std::uint32_t chunk[256];
  for (std::uint32_t i = 0; i < bucketCount; i += 256) {
    std::uint32_t n = std::min<std::uint32_t>(256, bucketCount - i);
    if (!memory.read(buckets + i * 4, chunk, n * 4)) return 0;
    for (std::uint32_t j = 0; j < n; ++j) last = std::max(last, chunk[j]);
  }
  if (last < symbolOffset) return symbolOffset;
  std::uintptr_t chains = buckets + std::uintptr_t{bucketCount} * 4;
  for (std::uint32_t guard = 0; guard < (1u << 24); ++guard, ++last) {
    std::uint32_t value;
    if (!memory.read(chains + std::uintptr_t{last - symbolOffset} * 4, &value, sizeof value)) return 0;
    if ((value & 1) != 0) return last + 1;
  }
  return 0;
}

}  // namespace kernel::detail
