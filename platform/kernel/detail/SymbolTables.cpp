#include "platform/kernel/detail/SymbolTables.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "platform/kernel/ElfFile.h"

namespace kernel::detail {

namespace {

struct FileSymbolTable {
  std::uintptr_t header;
  const char* path;
  const FileSymbol* symbols;
  std::size_t count;
  const char* strings;
};
struct SymbolTableSet {
  const FileSymbolTable* tables;
  std::size_t count;
};
std::atomic<const SymbolTableSet*> gFileTables{nullptr};


// The string table of an open file, for the rest of the process: a read-only mapping of the file,
// never unmapped (a crash handler may read a name at any moment), whose pages are read from the
// file only where a name is looked up; copied into memory instead when it cannot be mapped or
// does not end with a terminator (a name read up to its terminator must not run past it).
const char* mapStrings(const ElfFile& file, const ElfSymbolTable& table) {
  const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t start = table.stringsOffset - table.stringsOffset % pageSize;
  const std::size_t length = table.stringsSize + (table.stringsOffset - start);
  char last = '\0';
  if (file.read(table.stringsOffset + table.stringsSize - 1, &last, 1) && last == '\0') {
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.descriptor(), static_cast<off_t>(start));
    if (mapped != MAP_FAILED) return static_cast<const char*>(mapped) + (table.stringsOffset - start);
  }
  auto* copy = new char[table.stringsSize + 1];
  if (!file.read(table.stringsOffset, copy, table.stringsSize)) {
    delete[] copy;
    return nullptr;
  }
  copy[table.stringsSize] = '\0';
  return copy;
}

// Reads the .symtab of one file into a table that lives for the rest of the process, in table
// order: the caller sorts it before it is published. The file is not mapped whole: most loaded
// libraries are stripped, so only their headers are read, and no mapping is made and torn down
// while the app starts (each unmapping interrupts every processor that runs a thread of this
// process, or a child it has just spawned, to flush their address translations).
bool readFileSymbols(const LoadedFile& loaded, KeptMemory& kept, FileSymbolTable* table) {
  ElfFile file;
  ElfSymbolTable symtab;
  if (!file.open(loaded.path.c_str()) || !file.findSymbolTable(SHT_SYMTAB, &symtab)) return false;
  // Read once into room for the whole table, which the reader checked against the file's size;
  // what is not kept is given back.
  auto* stored = kept.take<FileSymbol>(symtab.count);
  if (stored == nullptr) return false;
  std::size_t at = 0;
  const char* strings = nullptr;
  const bool read = file.forEachCodeSymbol(symtab, [&](const ElfW(Sym)& symbol) {
    stored[at++] = {symbol.st_value, symbol.st_size, symbol.st_name};
  }) && (strings = mapStrings(file, symtab)) != nullptr;
  kept.keepOnly(stored, read ? at : 0);
  if (!read) return false;
  auto* path = new char[loaded.path.size() + 1];
  std::memcpy(path, loaded.path.c_str(), loaded.path.size() + 1);
  *table = FileSymbolTable{loaded.header, path, stored, at, strings};
  return true;
}

}  // namespace

void searchDynamicSymbols(const DynamicTables& tables, std::size_t count, std::uint64_t target, Best* best) {
  forEachDynamicSymbol(tables, count, [&](const ElfW(Sym)& symbol) {
    best->offer(symbol.st_value, symbol.st_size, target, reinterpret_cast<const char*>(tables.strings + symbol.st_name));
  });
}

void sortByStart(FileSymbol* symbols, std::size_t count, FileSymbol* scratch) {
  constexpr int kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  std::uint64_t highest = 0;
  for (std::size_t i = 0; i < count; ++i) highest = std::max(highest, symbols[i].value);
  int passes = 0;
  for (int shift = 0; shift < 64 && (highest >> shift) != 0; shift += kDigitBits) ++passes;
  // Each pass moves the symbols to the other buffer: an odd count starts from the scratch copy,
  // so that the last pass ends in place.
  FileSymbol* from = symbols;
  FileSymbol* to = scratch;
  if (passes % 2 != 0) {
    std::copy(symbols, symbols + count, scratch);
    std::swap(from, to);
  }
  for (int pass = 0; pass < passes; ++pass) {
    const int shift = pass * kDigitBits;
    std::size_t starts[kDigits] = {};
    for (std::size_t i = 0; i < count; ++i) ++starts[(from[i].value >> shift) & (kDigits - 1)];
    std::size_t next = 0;
    for (std::size_t& start : starts) next += std::exchange(start, next);
    for (std::size_t i = 0; i < count; ++i) to[starts[(from[i].value >> shift) & (kDigits - 1)]++] = from[i];
    std::swap(from, to);
  }
}

void searchSortedSymbols(const FileSymbol* symbols, std::size_t count, std::uintptr_t strings, std::uint64_t target,
                         Best* best) {
  const FileSymbol* at = std::upper_bound(symbols, symbols + count, target,
                                          [](std::uint64_t t, const FileSymbol& s) { return t < s.value; });
  while (at != symbols) {
    const FileSymbol* group = at - 1;
    while (group != symbols && (group - 1)->value == group->value) --group;
    const FileSymbol* chosen = nullptr;
    for (const FileSymbol* s = group; s != at; ++s) {
      bool covers = target < s->value + s->size;
      if (covers) {
        chosen = s;
        break;
      }
      if (s->size == 0 && chosen == nullptr) chosen = s;
    }
    if (chosen != nullptr) {
      best->offer(chosen->value, chosen->size, target, reinterpret_cast<const char*>(strings + chosen->name));
      return;
    }
    at = group;
  }
}

void searchFileSymbols(std::uintptr_t header, std::uint64_t target, Best* best) {
  const SymbolTableSet* set = gFileTables.load(std::memory_order_acquire);
  if (set == nullptr) return;
  for (std::size_t i = 0; i < set->count; ++i) {
    const FileSymbolTable& table = set->tables[i];
    if (table.header != header) continue;
    const FileSymbol* end = table.symbols + table.count;
    const FileSymbol* above = std::upper_bound(table.symbols, end, target,
                                               [](std::uint64_t t, const FileSymbol& s) { return t < s.value; });
    // Several symbols may start at one address; look at all of them.
    for (const FileSymbol* s = above; s != table.symbols && (s - 1)->value == (above - 1)->value; --s) {
      best->offer((s - 1)->value, (s - 1)->size, target, table.strings + (s - 1)->name);
    }
    return;
  }
}

bool fileSymbolTablesRead() { return gFileTables.load(std::memory_order_acquire) != nullptr; }

void readFileSymbolTables(const std::vector<LoadedFile>& files, KeptMemory& memory) {
  const SymbolTableSet* previous = gFileTables.load(std::memory_order_acquire);
  std::vector<FileSymbolTable> tables;
  std::vector<std::size_t> read;  // the tables read now, by index in `tables`
  for (const LoadedFile& file : files) {
    bool reused = false;
    for (std::size_t i = 0; previous != nullptr && i < previous->count; ++i) {
      if (previous->tables[i].header == file.header && file.path == previous->tables[i].path) {
        tables.push_back(previous->tables[i]);
        reused = true;
        break;
      }
    }
    FileSymbolTable table;
    if (!reused && readFileSymbols(file, memory, &table)) {
      tables.push_back(table);
      read.push_back(tables.size() - 1);
    }
  }
  // The tables just read are sorted through one scratch area, given back after.
  std::size_t largest = 0;
  for (std::size_t i : read) largest = std::max(largest, tables[i].count);
  if (!read.empty()) {
    FileSymbol* scratch = memory.take<FileSymbol>(largest);
    if (scratch == nullptr) return;
    for (std::size_t i : read) sortByStart(const_cast<FileSymbol*>(tables[i].symbols), tables[i].count, scratch);
    memory.keepOnly(scratch, 0);
  }
  auto* stored = new FileSymbolTable[tables.size() > 0 ? tables.size() : 1];
  std::copy(tables.begin(), tables.end(), stored);
  gFileTables.store(new SymbolTableSet{stored, tables.size()}, std::memory_order_release);
}

}  // namespace kernel::detail
