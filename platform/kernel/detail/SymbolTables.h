#pragma once
// The symbol tables binary-image look-ups search: the images' dynamic tables in memory, the
// same sorted once and kept, and the full symbol tables of the images' files, read at normal
// time and kept for the life of the process (a crash handler may read them at any moment).

#include <elf.h>
#include <link.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/detail/ImageLayout.h"

namespace kernel::detail {

// Nearest at or below, preferring a symbol whose size covers the address at equal start. A
// symbol whose known size ends before the address is not it: the address then lies in a
// function this table does not name, and naming its neighbour would be wrong.
struct Best {
  std::uint64_t value = 0;
  bool covers = false;
  const char* name = nullptr;

  void offer(std::uint64_t start, std::uint64_t size, std::uint64_t target, const char* symbolName) {
    if (start > target) return;
    bool doesCover = target < start + size;
    if (size != 0 && !doesCover) return;
    if (name == nullptr || start > value || (start == value && doesCover && !covers)) {
      value = start;
      covers = doesCover;
      name = symbolName;
    }
  }
};

/// Offers `best` each named code symbol of the image's dynamic table that holds `target`.
/// Runs during a crash: no allocation, no locks.
void searchDynamicSymbols(const DynamicTables& tables, std::size_t count, std::uint64_t target, Best* best);

// Full symbol tables read from the files. Immutable once published; never freed.
struct FileSymbol {
  std::uint64_t value;
  std::uint64_t size;
  std::uint32_t name;
};

// Sorts symbols collected in table order by start, table order kept among equal starts: a
// least-significant-digit radix sort, which is stable, through `scratch` (room for `count`), in
// as many passes as the highest start needs (two or three for a library). A comparison sort of a
// library's thousands of symbols took most of the time the tables take to prepare.
void sortByStart(FileSymbol* symbols, std::size_t count, FileSymbol* scratch);

// Memory for tables kept for the life of the process, cut from large anonymous mappings. Kept
// tables are never freed, so nothing is gained from the heap; and a heap grows step by step
// (an mprotect per step, which takes the address space's lock for writing and stalls the
// process's other threads where they start, map or fault meanwhile), where a mapping is one
// call for many tables and its pages come in as they are first written.
// Normal time only; callers serialise (prepareSymbolTables holds its lock).
class KeptMemory {
 public:
  /// Room for `count` elements of T (its bytes are not cleared), or null when no memory could be
  /// mapped.
  template <typename T>
  T* take(std::size_t count) {
    static_assert(alignof(T) <= kAlignment);
    const std::size_t bytes = roundUp(std::max<std::size_t>(count, 1) * sizeof(T));
    if (bytes > left_) {
      const std::size_t length = std::max(bytes, kMappingSize);
      void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (mapped == MAP_FAILED) return nullptr;
      next_ = static_cast<char*>(mapped);
      left_ = length;
    }
    T* taken = reinterpret_cast<T*>(next_);
    next_ += bytes;
    left_ -= bytes;
    last_ = reinterpret_cast<char*>(taken);
    return taken;
  }

  /// Gives back the end of the last block taken beyond its first `used` elements of T (all of
  /// it for none), for the next blocks to reuse.
  template <typename T>
  void keepOnly(const T* block, std::size_t used) {
    if (reinterpret_cast<const char*>(block) != last_) return;
    char* end = last_ + roundUp(used * sizeof(T));
    if (end > next_) return;
    left_ += static_cast<std::size_t>(next_ - end);
    next_ = end;
  }

 private:
  static constexpr std::size_t kAlignment = 16;
  // Large enough for the dynamic symbols of a program with a hundred libraries in one or two
  // mappings; reserved, not committed: untouched pages cost nothing.
  static constexpr std::size_t kMappingSize = std::size_t{8} << 20;
  static std::size_t roundUp(std::size_t bytes) { return (bytes + kAlignment - 1) & ~(kAlignment - 1); }

  char* next_ = nullptr;
  std::size_t left_ = 0;
  char* last_ = nullptr;
};

// Offers `best` what a scan of the whole table would: the symbol with the highest start at or
// below the target among those that hold it or have no size; at one start, the first that holds
// it, else the first. `symbols` is sorted by start, table order kept among equal starts.
// Runs during a crash: no allocation, no locks.
void searchSortedSymbols(const FileSymbol* symbols, std::size_t count, std::uintptr_t strings, std::uint64_t target,
                         Best* best);

/// Offers `best` what the full symbol table of the file of the image whose header is at
/// `header` holds for `target`, when that table has been read.
/// Runs during a crash: no allocation, no locks.
void searchFileSymbols(std::uintptr_t header, std::uint64_t target, Best* best);

struct LoadedFile {
  std::string path;
  std::uintptr_t header;
};

/// Whether the full symbol tables have been read once.
bool fileSymbolTablesRead();

/// Reads the full symbol tables of `files` (keeping those read before for the same image) and
/// publishes them for `searchFileSymbols`. Normal time only: allocates; callers serialise.
void readFileSymbolTables(const std::vector<LoadedFile>& files, KeptMemory& memory);

}  // namespace kernel::detail
