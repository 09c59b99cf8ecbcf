#pragma once
// How the binary images are read: one image's headers, build-id and dynamic tables, from memory
// through safe reads (at crash time) or directly while the loader's lock holds the image in
// place, and the walks of the loader's list. For BinaryImages and its kept layouts only.

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dispatch/CallbackGuard.h"
#include "platform/kernel/BinaryImages.h"
#include "platform/kernel/ElfFile.h"
#include "platform/kernel/SafeMemory.h"

namespace kernel::detail {

// Program headers beyond this are ignored; real images have about a dozen.
constexpr int kMaxProgramHeaders = 64;
// The list is walked with a bound so that a corrupt (cyclic) list cannot hang a crash handler.
constexpr int kMaxImages = 4096;

template <typename T>
bool readValue(std::uintptr_t address, T* value) {
  return copySafely(reinterpret_cast<const void*>(address), value, sizeof(T));
}

// Whether [address, address + length) lies inside one readable loadable segment of the image.
bool inReadableSegment(const dl_phdr_info& image, std::uintptr_t address, std::size_t length);

// How the readers of an image's headers, notes and tables reach its memory. Without a loaded
// image every read is a safe read (a system call): what a crash handler, or a reader that does not
// hold the loader's lock, must use. With the loader's description of an image, taken while its
// lock is held so that the image stays mapped, a range inside one of its readable segments is
// copied directly; anything else still goes through a safe read.
struct Memory {
  const dl_phdr_info* loaded = nullptr;

  /// Runs during a crash when `loaded` is null: no allocation, no locks.
  bool read(std::uintptr_t address, void* to, std::size_t length) const {
    if (loaded != nullptr && inReadableSegment(*loaded, address, length)) {
      std::memcpy(to, reinterpret_cast<const void*>(address), length);
      return true;
    }
    return copySafely(reinterpret_cast<const void*>(address), to, length);
  }
};
inline constexpr Memory kSafeReads{};

// What the walk, the lookup and the rebinder need of one image.
struct ImageLayout {
  BinaryImage image;
  ElfW(Phdr) headers[kMaxProgramHeaders];
  int headerCount = 0;
};

bool isElfHeader(const ElfW(Ehdr)& header);

// Whether to read an image's build-id note: lookups, done per frame, do not need it.
enum class BuildId : bool { Skip, Read };

/// Reads the layout of the image whose ELF header is at `header`, loaded with `slide`.
/// Runs during a crash with the safe reads: no allocation, no locks.
bool readLayout(std::uintptr_t header, std::uintptr_t slide, const char* name, ImageLayout* layout,
                BuildId buildId = BuildId::Read, const Memory& memory = kSafeReads);

/// The layout of an image of the loader's list (`first`: the main program).
/// Runs during a crash: no allocation, no locks.
bool layoutOfListed(const link_map& entry, bool first, const char* name, ImageLayout* layout,
                    BuildId buildId = BuildId::Read);

/// The layout of an image the loader describes while its lock is held. Normal time only.
bool layoutOfLoaded(const dl_phdr_info& loaded, const char* name, ImageLayout* layout);

// Calls `visit(index, entry, nodeAddress)` for each node of the loader's list until it returns
// false.
template <typename Visit>
void walkLinkMap(Visit visit) {
  r_debug debug;
  if (!readValue(reinterpret_cast<std::uintptr_t>(&_r_debug), &debug)) return;
  auto address = reinterpret_cast<std::uintptr_t>(debug.r_map);
  for (int index = 0; address != 0 && index < kMaxImages; ++index) {
    link_map entry;
    if (!readValue(address, &entry)) return;
    if (!visit(index, entry, address)) return;
    address = reinterpret_cast<std::uintptr_t>(entry.l_next);
  }
}

/// The name of the image at `index` of the loader's list, the main program's (empty there)
/// replaced by its path. Runs during a crash: no allocation, no locks.
const char* nameOf(const link_map& entry, int index);
/// The same for the loader's description of an image. Normal time only.
const char* loadedName(const dl_phdr_info& loaded, int index);

// Calls `visit(loaded, entry, nodeAddress, index)` for each image of the loader's list, the list
// `walkLinkMap` reads, in its order, until `visit` returns false. Everything runs while
// dl_iterate_phdr holds the loader's list lock: no image comes or goes, and the images' memory
// and the list's nodes stay in place. Images of other link namespaces, which dl_iterate_phdr
// visits after that list, are left out. What `visit` throws stops the walk and calls `failed()`.
// Normal time only.
template <typename Visit, typename Failed>
void forEachLoaderImage(const char* walkName, Visit visit, Failed failed) {
  struct Walk {
    Visit* visit;
    Failed* failed;
    const char* name;
    const link_map* next;
    int index;
  } walk{&visit, &failed, walkName, nullptr, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* loaded, std::size_t, void* data) noexcept {
        auto* walk = static_cast<Walk*>(data);
        if (walk->index == 0) walk->next = _r_debug.r_map;
        const link_map* node = walk->next;
        if (node == nullptr || node->l_addr != loaded->dlpi_addr || node->l_name != loaded->dlpi_name) return 1;
        walk->next = node->l_next;
        const int index = walk->index++;
        return dispatch::guardCallback(
            walk->name,
            [&] { return (*walk->visit)(*loaded, *node, reinterpret_cast<std::uintptr_t>(node), index) ? 0 : 1; },
            [&](const char*) {
              (*walk->failed)();
              return 1;
            });
      },
      &walk);
}

/// The layout of the listed image that holds `address`; false when none does.
/// Runs during a crash: no allocation, no locks.
bool findImageHolding(std::uintptr_t address, ImageLayout* layout);

struct DynamicTables {
  std::uintptr_t symbols = 0;
  std::uintptr_t strings = 0;
  std::size_t stringsSize = 0;
  std::uintptr_t gnuHash = 0;
  std::uintptr_t hash = 0;
};

/// Reads the image's dynamic symbol and string tables and hash tables from its dynamic section.
/// Runs during a crash with the safe reads: no allocation, no locks.
bool readDynamicTables(const ImageLayout& layout, DynamicTables* tables, const Memory& memory = kSafeReads);

/// The dynamic symbol count, which follows from the hash table. Runs during a crash with the
/// safe reads: no allocation, no locks.
std::size_t dynamicSymbolCount(const DynamicTables& tables, const Memory& memory = kSafeReads);

// Calls `visit(symbol)` for each named code symbol of the dynamic table, in table order. False
// when part of the table could not be read.
template <typename Visit>
bool forEachDynamicSymbol(const DynamicTables& tables, std::size_t count, Visit visit, const Memory& memory = kSafeReads) {
  // Large chunks: each is one safe read (a system call), and a library has thousands of symbols.
  constexpr std::size_t kChunk = 512;
  ElfW(Sym) chunk[kChunk];
  for (std::size_t i = 0; i < count; i += kChunk) {
    std::size_t n = std::min<std::size_t>(kChunk, count - i);
    if (!memory.read(tables.symbols + i * sizeof(ElfW(Sym)), chunk, n * sizeof(ElfW(Sym)))) return false;
    for (std::size_t j = 0; j < n; ++j) {
      if (!isNamedCode(chunk[j]) || (tables.stringsSize != 0 && chunk[j].st_name >= tables.stringsSize)) continue;
      visit(chunk[j]);
    }
  }
  return true;
}

}  // namespace kernel::detail
