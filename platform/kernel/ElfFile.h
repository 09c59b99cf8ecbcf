#pragma once
// The symbols of an ELF file: its GNU build-id note, its symbol tables and their code symbols.
// One reader for whoever names addresses from a file: the loaded images' full symbol tables
// (BinaryImages) and the next launch's naming of the frames a crash left unnamed. Every size and
// offset the file states is checked against the file's own size before anything is read or a
// caller sizes memory from it, so a damaged file (tables larger than the file, sections past its
// end) is refused instead of costing memory. The reader itself allocates nothing.

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kernel {

/// Where the bytes of a GNU build-id lie among the notes of one note segment.
struct BuildIdNote {
  std::uint64_t offset = 0;  ///< from the start of the notes
  std::uint64_t length = 0;  ///< in bytes
};

/// Walks the notes `[0, length)` of one note segment, read through `read(offset, to, size)`, for
/// the GNU build-id. False when there is none or the notes cannot be read.
/// Runs during a crash when `read` does: no allocation, no locks.
template <typename Read>
bool findBuildIdNote(Read&& read, std::uint64_t length, BuildIdNote* found) {
  std::uint64_t offset = 0;
  while (length >= sizeof(Elf64_Nhdr) && offset <= length - sizeof(Elf64_Nhdr)) {
    Elf64_Nhdr note;
    if (!read(offset, &note, sizeof note)) return false;
    const std::uint64_t nameAt = offset + sizeof note;
    const std::uint64_t descAt = nameAt + ((std::uint64_t{note.n_namesz} + 3) & ~std::uint64_t{3});
    const std::uint64_t next = descAt + ((std::uint64_t{note.n_descsz} + 3) & ~std::uint64_t{3});
    if (next > length || next <= offset) return false;
    char name[4];
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && read(nameAt, name, sizeof name) &&
        std::memcmp(name, "GNU", 4) == 0) {
      *found = BuildIdNote{descAt, note.n_descsz};
      return true;
    }
    offset = next;
  }
  return false;
}

/// Whether a symbol names code or data at an address of its image: a defined function, object or
/// indirect function with a non-zero value. Runs during a crash: no allocation, no locks.
inline bool isNamedCode(const Elf64_Sym& symbol) {
  const int type = ELF64_ST_TYPE(symbol.st_info);
  return symbol.st_value != 0 && symbol.st_shndx != SHN_UNDEF &&
         (type == STT_FUNC || type == STT_OBJECT || type == STT_GNU_IFUNC);
}

/// A symbol table section of a file and its string table, both checked to lie inside the file.
struct ElfSymbolTable {
  std::uint64_t offset = 0;         ///< of the first entry in the file
  std::uint64_t count = 0;          ///< entries (Elf64_Sym each)
  std::uint64_t stringsOffset = 0;  ///< of the string table in the file
  std::uint64_t stringsSize = 0;    ///< never 0
};

/// A 64-bit ELF file opened for its symbols. Normal time only (it opens and reads a file); no
/// allocation. Not for concurrent use.
class ElfFile {
 public:
  ElfFile() = default;
  ~ElfFile();
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  /// Opens the regular file at `path`. False when it cannot be opened, is no 64-bit ELF file, or
  /// states program or section headers that do not lie inside it.
  bool open(const char* path);

  /// The file's size in bytes, as it was when opened.
  std::uint64_t size() const { return size_; }
  /// The open descriptor (-1 before a successful `open`), for a caller that maps part of the file.
  int descriptor() const { return fd_; }
  const Elf64_Ehdr& header() const { return header_; }

  /// Reads `length` bytes at `offset`; false when they do not all lie inside the file or cannot be
  /// read.
  bool read(std::uint64_t offset, void* to, std::uint64_t length) const;

  /// The GNU build-id from the file's note segments: copies up to `capacity` of its bytes into
  /// `into` and returns its whole length; 0 when the file has none.
  std::uint64_t readBuildId(unsigned char* into, std::size_t capacity) const;

  /// The virtual address of the loadable segment that maps the file's first byte (where the ELF
  /// header lies once loaded). False when there is none.
  bool headerAddress(std::uint64_t* address) const;

  /// The first section of `type` (SHT_SYMTAB or SHT_DYNSYM) with its string table. False when
  /// there is none, or when the table or its strings do not lie inside the file.
  bool findSymbolTable(std::uint32_t type, ElfSymbolTable* table) const;

  /// Calls `keep(symbol)` for each named code symbol of `table` (see `isNamedCode`) whose name lies
  /// inside the string table, in table order, reading the table in blocks. False when the table
  /// could not be read (then `keep` may have been called for its first symbols).
  template <typename Keep>
  bool forEachCodeSymbol(const ElfSymbolTable& table, Keep&& keep) const {
    constexpr std::uint64_t kBlock = 512;
    Elf64_Sym block[kBlock];
    for (std::uint64_t first = 0; first < table.count; first += kBlock) {
      const std::uint64_t n = table.count - first < kBlock ? table.count - first : kBlock;
      if (!read(table.offset + first * sizeof(Elf64_Sym), block, n * sizeof(Elf64_Sym))) return false;
      for (std::uint64_t i = 0; i < n; ++i) {
        if (isNamedCode(block[i]) && block[i].st_name < table.stringsSize) keep(block[i]);
      }
    }
    return true;
  }

 private:
  bool openedIsElf();
  bool readSection(std::uint64_t index, Elf64_Shdr* section) const;
  /// Calls `visit(segment)` for each program header until it returns true; true when one did.
  template <typename Visit>
  bool findSegment(Visit&& visit) const;

  int fd_ = -1;
  std::uint64_t size_ = 0;
  Elf64_Ehdr header_{};
};

}  // namespace kernel
