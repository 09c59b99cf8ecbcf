/*
 * Checks an extension's files without loading any of their code. checkExtensionPlugIn reads the
 * ELF header and dynamic symbol table through kernel::ElfFile. checkExtensionBundle checks that a
 * folder's Info.json parses as a JSON object. Each check stops at its first failing test and
 * returns that reason in a browser error.
 */
#include "platform/browser/ExtensionFiles.h"

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/browser/BrowserError.h"
#include "platform/browser/ExtensionContext.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/kernel/ElfFile.h"

namespace browser {
namespace {

// The processor the extension host runs on, which is the one this code was built for.
#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "unknown processor"
#endif

// Wraps the reason so that every plug-in failure reads "<path> is not a plug-in: <reason>".
foundation::Error notAPlugIn(const std::string& path, const std::string& reason) {
  return makeBrowserError(BrowserErrorCode::NotAPlugIn, path + " is not a plug-in: " + reason);
}

/// Whether the dynamic symbol table exports `name` as code or data.
bool exports(const kernel::ElfFile& file, const char* name) {
  kernel::ElfSymbolTable table;
  if (!file.findSymbolTable(SHT_DYNSYM, &table)) return false;
  // Comparing the terminating NUL as well makes the match exact rather than a prefix: for the name
  // "Begin", the candidate "BeginRequest" differs at index 5, where 'R' meets NUL.
  const std::size_t length = std::strlen(name) + 1;  // with its terminating NUL
  bool found = false;
  file.forEachCodeSymbol(table, [&](const Elf64_Sym& symbol) {
    // Skips once a match is found, and skips any name whose bytes would run past the end of the
    // string table, so the read below stays inside it.
    if (found || symbol.st_name + length > table.stringsSize) return;
    char candidate[64];
    static_assert(sizeof candidate > sizeof "BrowserExtensionBeginRequest");
    // A name longer than the 64-byte buffer is never read and so never matches; the static_assert
    // keeps the entry point's name within it.
    if (length > sizeof candidate) return;
    found = file.read(table.stringsOffset + symbol.st_name, candidate, length) &&
            std::memcmp(candidate, name, length) == 0;
  });
  return found;
}

}  // namespace

foundation::Result<void> checkExtensionPlugIn(const std::string& path) {
  std::error_code error;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  if (!std::filesystem::is_regular_file(path, error)) return notAPlugIn(path, "no such file");
  kernel::ElfFile file;
  // The tests run from the broadest to the narrowest, so the reason given is the first one that
  // fails.
  if (!file.open(path.c_str())) return notAPlugIn(path, "not a shared object (not a readable 64-bit ELF file)");
  if (file.header().e_type != ET_DYN) return notAPlugIn(path, "not a shared object (an ELF file of another kind)");
  if (file.header().e_machine != kMachine) return notAPlugIn(path, "built for another processor");
  if (!exports(file, kExtensionEntryPointSymbol)) {
    return notAPlugIn(path, std::string("it has no extension entry point (") + kExtensionEntryPointSymbol + ")");
  }
  return {};
}

foundation::Result<void> checkExtensionBundle(const std::string& path) {
  const auto notABundle = [&](const std::string& reason) {
    return makeBrowserError(BrowserErrorCode::NotABundle, path + " is not a bundle: " + reason);
  };
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return notABundle("no such folder");
  // Info.json is read only up to 1024 * 1024 bytes.
  auto info = foundation::FileManager::defaultManager().readRegularFile(path + "/Info.json", 1024 * 1024);
  if (!info) return notABundle("cannot read its Info.json: " + info.error().localizedDescription());
  auto parsed = foundation::JSONSerialization::JSONObjectWithData(info->view());
  // A top-level array or scalar fails here; nothing inside the object is checked.
  if (!parsed || !parsed->dictionary()) return notABundle("its Info.json is not a JSON object");
  return {};
}

}  // namespace browser
