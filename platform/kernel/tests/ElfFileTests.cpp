/*
 * Tests the ELF file reader against images built by a fixture builder and written to a temporary
 * folder. A sample image with a build-id note and five symbols of different kinds is written
 * either as is, with its symbols in a static or a dynamic table, or after a callback damages one
 * header field. Each test opens the written file, then asks for the build-id, the header address
 * or a symbol table and its code symbols. Damaged or foreign files must be refused at open or at
 * the later request, never read past their end.
 */
#include "platform/kernel/ElfFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/tests/fixtures/ElfImageBuilder.h"
#include "testing/TemporaryFolder.h"

namespace {

using elf_image_builder::Image;

// Twenty bytes, more than the 16-byte buffer the tests pass: readBuildId is expected to report the
// note's full length, 20, while filling only the 16 bytes it was given.
const std::vector<unsigned char> kBuildId = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The header sits at 0x10000, the address headerAddress must return; the undefined import and the
// section symbol are the entries no code-symbol walk may yield.
Image sampleImage(std::uint32_t tableType = SHT_SYMTAB) {
  return elf_image_builder::build(kBuildId,
                                  {
                                      {"first_function", 0x10100, 0x40},
                                      {"imported", 0, 0, STT_FUNC, SHN_UNDEF},
                                      {"a_table", 0x10200, 0x10, STT_OBJECT},
                                      {"a_section", 0x10000, 0, STT_SECTION},
                                      {"resolver", 0x10300, 0x8, STT_GNU_IFUNC},
                                  },
                                  0x10000, tableType);
}

// Writes the sample image, damaged by `damage`, into `folder`; returns its path.
std::string writeDamaged(const testing_support::TemporaryFolder& folder, const std::function<void(Image&)>& damage) {
  Image image = sampleImage();
  damage(image);
  const std::string path = folder.file("damaged.so");
  image.writeTo(path);
  return path;
}

// Reads the string table once and names each symbol by its st_name offset into that copy, so each
// name runs to the first NUL after that offset.
std::vector<std::string> codeSymbolNames(const kernel::ElfFile& file, const kernel::ElfSymbolTable& table) {
  std::string strings(table.stringsSize, '\0');
  EXPECT_TRUE(file.read(table.stringsOffset, strings.data(), table.stringsSize));
  std::vector<std::string> names;
  EXPECT_TRUE(file.forEachCodeSymbol(table, [&](const Elf64_Sym& symbol) { names.emplace_back(strings.c_str() + symbol.st_name); }));
  return names;
}

TEST(ElfFileTests, ReadsTheBuildIdTheHeaderAddressAndTheCodeSymbols) {
  testing_support::TemporaryFolder folder("elf-file");
  const std::string path = folder.file("image.so");
  sampleImage().writeTo(path);

  kernel::ElfFile file;
  ASSERT_TRUE(file.open(path.c_str()));
  unsigned char id[16];
  EXPECT_EQ(file.readBuildId(id, sizeof id), kBuildId.size());
  EXPECT_EQ(std::vector<unsigned char>(id, id + 16), std::vector<unsigned char>(kBuildId.begin(), kBuildId.begin() + 16));
  std::uint64_t headerAddress = 0;
  ASSERT_TRUE(file.headerAddress(&headerAddress));
  EXPECT_EQ(headerAddress, 0x10000u);

  kernel::ElfSymbolTable table;
  ASSERT_TRUE(file.findSymbolTable(SHT_SYMTAB, &table));
  // Six entries for five listed symbols; the count is what the file states, not only the symbols
  // given to the builder.
  EXPECT_EQ(table.count, 6u);
  // A function, an object and an indirect-function resolver count as code symbols, in table order;
  // the undefined and section symbols are skipped.
  EXPECT_EQ(codeSymbolNames(file, table), (std::vector<std::string>{"first_function", "a_table", "resolver"}));
  // A file with only a static table has no dynamic one.
  EXPECT_FALSE(file.findSymbolTable(SHT_DYNSYM, &table));

  kernel::ElfFile dynamicOnly;
  // The same symbols rewritten as a dynamic table to the same path give the same three code
  // symbols.
  sampleImage(SHT_DYNSYM).writeTo(path);
  ASSERT_TRUE(dynamicOnly.open(path.c_str()));
  ASSERT_TRUE(dynamicOnly.findSymbolTable(SHT_DYNSYM, &table));
  EXPECT_EQ(codeSymbolNames(dynamicOnly, table).size(), 3u);
}

// Every size and offset a damaged file states is checked against the file before it is used:
// such a file is refused where it lies, never read past its end or sized from.
TEST(ElfFileTests, RefusesTablesThatDoNotLieInsideTheFile) {
  struct Case {
    const char* name;
    std::function<void(Image&)> damage;
    bool opens;  // the header tables themselves fit
  };
  // Far beyond any test file, yet small enough that offset plus size stays within 64 bits; the
  // all-ones size case covers a sum that overflows.
  const std::uint64_t kHuge = std::uint64_t{1} << 40;
  // Damage to the ELF header's description of the header tables fails open; damage to one section
  // header lets open succeed and must fail the table lookup.
  const Case cases[] = {
      {"section headers past the end", [](Image& i) { i.patch<Elf64_Ehdr>(i.headerAt, [](Elf64_Ehdr& h) { h.e_shoff += 4096; }); }, false},
      {"more section headers than the file holds",
       [](Image& i) { i.patch<Elf64_Ehdr>(i.headerAt, [](Elf64_Ehdr& h) { h.e_shnum = 0xFFFF; }); }, false},
      {"section header size unknown", [](Image& i) { i.patch<Elf64_Ehdr>(i.headerAt, [](Elf64_Ehdr& h) { h.e_shentsize = 32; }); }, false},
      {"more program headers than the file holds",
       [](Image& i) { i.patch<Elf64_Ehdr>(i.headerAt, [](Elf64_Ehdr& h) { h.e_phnum = 0xFFFF; }); }, false},
      {"symbol table larger than the file",
       [&](Image& i) { i.patch<Elf64_Shdr>(i.symbolSectionAt, [&](Elf64_Shdr& s) { s.sh_size = kHuge; }); }, true},
      {"symbol table past the end",
       [&](Image& i) { i.patch<Elf64_Shdr>(i.symbolSectionAt, [&](Elf64_Shdr& s) { s.sh_offset = kHuge; }); }, true},
      {"strings larger than the file",
       [&](Image& i) { i.patch<Elf64_Shdr>(i.stringSectionAt, [&](Elf64_Shdr& s) { s.sh_size = kHuge; }); }, true},
      {"strings whose end wraps around",
       [](Image& i) { i.patch<Elf64_Shdr>(i.stringSectionAt, [](Elf64_Shdr& s) { s.sh_size = ~std::uint64_t{0}; }); }, true},
      {"no strings", [](Image& i) { i.patch<Elf64_Shdr>(i.stringSectionAt, [](Elf64_Shdr& s) { s.sh_size = 0; }); }, true},
      {"strings of another section kind",
       [](Image& i) { i.patch<Elf64_Shdr>(i.stringSectionAt, [](Elf64_Shdr& s) { s.sh_type = SHT_NOBITS; }); }, true},
      {"string table link out of range",
       [](Image& i) { i.patch<Elf64_Shdr>(i.symbolSectionAt, [](Elf64_Shdr& s) { s.sh_link = 99; }); }, true},
  };
  testing_support::TemporaryFolder folder("elf-file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeDamaged(folder, c.damage);
    kernel::ElfFile file;
    ASSERT_EQ(file.open(path.c_str()), c.opens);
    kernel::ElfSymbolTable table;
    // Asked even of a file that did not open: the lookup must still fail.
    EXPECT_FALSE(file.findSymbolTable(SHT_SYMTAB, &table));
  }
}

TEST(ElfFileTests, ANoteThatLiesAboutItsSizeGivesNoBuildId) {
  struct Case {
    const char* name;
    std::function<void(Image&)> damage;
  };
  // The note header is found by stepping back one Nhdr from the first "GNU" in the bytes, since a
  // note's name follows its header.
  const Case cases[] = {
      {"descriptor longer than the notes",
       [](Image& i) { i.patch<Elf64_Nhdr>(i.bytes.find("GNU") - sizeof(Elf64_Nhdr), [](Elf64_Nhdr& n) { n.n_descsz = 4096; }); }},
      {"note segment past the end",
       [](Image& i) { i.patch<Elf64_Phdr>(i.noteSegmentAt, [](Elf64_Phdr& p) { p.p_filesz = std::uint64_t{1} << 40; }); }},
  };
  testing_support::TemporaryFolder folder("elf-file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeDamaged(folder, c.damage);
    kernel::ElfFile file;
    ASSERT_TRUE(file.open(path.c_str()));
    unsigned char id[16];
    // The headers fit, so the file opens, but a note that does not fit gives a length of zero.
    EXPECT_EQ(file.readBuildId(id, sizeof id), 0u);
  }
}

TEST(ElfFileTests, RefusesWhatIsNoElfFile) {
  testing_support::TemporaryFolder folder("elf-file");
  kernel::ElfFile missing;
  EXPECT_FALSE(missing.open(folder.file("missing.so").c_str()));
  kernel::ElfFile directory;
  EXPECT_FALSE(directory.open(folder.path().c_str()));
  const std::string path = folder.file("text.so");
  // Long enough for an ELF header but without its magic bytes.
  Image image{std::string(200, 'x')};
  image.writeTo(path);
  kernel::ElfFile text;
  EXPECT_FALSE(text.open(path.c_str()));
  // Twenty bytes of a valid image, magic included, are shorter than a 64-byte Elf64_Ehdr.
  Image truncated{sampleImage().bytes.substr(0, 20)};
  truncated.writeTo(path);
  kernel::ElfFile cut;
  EXPECT_FALSE(cut.open(path.c_str()));
}

}  // namespace
