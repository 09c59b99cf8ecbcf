/*
 * Opens a file read-only and keeps it only when it is a regular 64-bit ELF file whose program and
 * section header tables lie inside it; the size recorded then bounds every later read. Segments
 * and sections are read one header at a time through `read`, so nothing is sized from the file's
 * counts. After a failed `open` the descriptor is -1 and size 0, so every read fails.
 */
#include "platform/kernel/ElfFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/RetryOnInterrupt.h"

namespace kernel {

namespace {

// Whether `count` entries of `entrySize` bytes from `offset` lie inside a file of `size` bytes.
bool fitsInFile(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize, std::uint64_t size) {
  // Divides instead of multiplying, so a huge count cannot overflow: offset 64, size 1000, entry
  // 56 gives 936 / 56 = 16 entries at most.
  return offset <= size && count <= (size - offset) / entrySize;
}

}  // namespace

ElfFile::~ElfFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ElfFile::open(const char* path) {
  // A second open is refused and keeps the first file.
  if (fd_ >= 0) return false;
  fd_ = foundation::retryOnInterrupt([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
  if (fd_ >= 0 && openedIsElf()) return true;
  // A file that is refused is not read at all.
  if (fd_ >= 0) ::close(fd_);
  // Reset together so a refused file leaves nothing that reads could use.
  fd_ = -1;
  size_ = 0;
  header_ = Elf64_Ehdr{};
  return false;
}

bool ElfFile::openedIsElf() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Recorded before the header read, which is bounded by it.
  size_ = static_cast<std::uint64_t>(info.st_size);
  if (!read(0, &header_, sizeof header_) || std::memcmp(header_.e_ident, ELFMAG, SELFMAG) != 0 ||
      header_.e_ident[EI_CLASS] != ELFCLASS64) {
    return false;
  }
  // The header tables themselves must lie inside the file: a reader of them sizes nothing from
  // counts that the file cannot back.
  const bool programHeadersFit =
      header_.e_phnum == 0 ||
      (header_.e_phentsize == sizeof(Elf64_Phdr) && fitsInFile(header_.e_phoff, header_.e_phnum, sizeof(Elf64_Phdr), size_));
  const bool sectionHeadersFit =
      header_.e_shnum == 0 ||
      (header_.e_shentsize == sizeof(Elf64_Shdr) && fitsInFile(header_.e_shoff, header_.e_shnum, sizeof(Elf64_Shdr), size_));
  return programHeadersFit && sectionHeadersFit;
}

bool ElfFile::read(std::uint64_t offset, void* to, std::uint64_t length) const {
  // Written as a subtraction so that offset + length cannot wrap past the check.
  if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
  return foundation::readFullyAt(fd_, offset, to, static_cast<std::size_t>(length));
}

template <typename Visit>
bool ElfFile::findSegment(Visit&& visit) const {
  for (std::uint64_t i = 0; i < header_.e_phnum; ++i) {
    Elf64_Phdr segment;
    if (!read(header_.e_phoff + i * sizeof segment, &segment, sizeof segment)) return false;
    if (visit(segment)) return true;
  }
  return false;
}

std::uint64_t ElfFile::readBuildId(unsigned char* into, std::size_t capacity) const {
  std::uint64_t length = 0;
  findSegment([&](const Elf64_Phdr& segment) {
    // A note segment lying past the file's end is passed over and the next one tried.
    if (segment.p_type != PT_NOTE || !fitsInFile(segment.p_offset, segment.p_filesz, 1, size_)) return false;
    BuildIdNote note;
    const auto readNotes = [&](std::uint64_t offset, void* to, std::size_t bytes) {
      return read(segment.p_offset + offset, to, bytes);
    };
    if (!findBuildIdNote(readNotes, segment.p_filesz, &note)) return false;
    // Copies at most `capacity` bytes but keeps the full length, so a caller can see that the
    // build-id was cut short.
    if (!read(segment.p_offset + note.offset, into, note.length < capacity ? note.length : capacity)) return false;
    length = note.length;
    return true;
  });
  return length;
}

bool ElfFile::headerAddress(std::uint64_t* address) const {
  return findSegment([&](const Elf64_Phdr& segment) {
    // The first loadable segment starting at file offset 0 answers.
    if (segment.p_type != PT_LOAD || segment.p_offset != 0) return false;
    *address = segment.p_vaddr;
    return true;
  });
}

bool ElfFile::readSection(std::uint64_t index, Elf64_Shdr* section) const {
  // The bound keeps reads within the table that open checked.
  return index < header_.e_shnum && read(header_.e_shoff + index * sizeof *section, section, sizeof *section);
}

bool ElfFile::findSymbolTable(std::uint32_t type, ElfSymbolTable* table) const {
  for (std::uint64_t i = 0; i < header_.e_shnum; ++i) {
    Elf64_Shdr symbols;
    if (!readSection(i, &symbols)) return false;
    if (symbols.sh_type != type) continue;
    Elf64_Shdr strings;
    // The first table of the type decides: one whose sizes lie is refused, not passed over.
    if (!readSection(symbols.sh_link, &strings) || strings.sh_type != SHT_STRTAB || strings.sh_size == 0 ||
        !fitsInFile(strings.sh_offset, strings.sh_size, 1, size_) ||
        !fitsInFile(symbols.sh_offset, symbols.sh_size, 1, size_)) {
      return false;
    }
    *table = ElfSymbolTable{symbols.sh_offset, symbols.sh_size / sizeof(Elf64_Sym), strings.sh_offset, strings.sh_size};
    return true;
  }
  return false;
}

}  // namespace kernel
