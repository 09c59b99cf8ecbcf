#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashUnwind.h"

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMachineContext.h"
#include "platform/kernel/SafeMemory.h"

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstring>

#if defined(__x86_64__)

// Named, so that its types do not meet those of other files compiled in the same batch.
namespace dozidicrashunwind {
namespace {

// Pointer encodings of .eh_frame and .eh_frame_hdr: the low four bits give the format, the next
// three how the value is applied.
constexpr std::uint8_t kEncodingOmit = 0xFF;
constexpr std::uint8_t kEncodingAbsolute = 0x00;
constexpr std::uint8_t kEncodingULEB128 = 0x01;
constexpr std::uint8_t kEncodingUData2 = 0x02;
constexpr std::uint8_t kEncodingUData4 = 0x03;
constexpr std::uint8_t kEncodingUData8 = 0x04;
constexpr std::uint8_t kEncodingSLEB128 = 0x09;
constexpr std::uint8_t kEncodingSData2 = 0x0A;
constexpr std::uint8_t kEncodingSData4 = 0x0B;
constexpr std::uint8_t kEncodingSData8 = 0x0C;
constexpr std::uint8_t kApplyPCRelative = 0x10;
constexpr std::uint8_t kApplyDataRelative = 0x30;
// What linkers write for the search table: entries of two 32-bit offsets from the header.
constexpr std::uint8_t kSearchTableEncoding = kApplyDataRelative | kEncodingSData4;

// Bytes of an image's tables, read through safe reads a block at a time: one system call reads a
// record and the instructions after it. A block never crosses a page end, so it can be read
// whenever its first byte can.
class CodeWindow {
 public:
  bool read(std::uintptr_t address, void* to, std::size_t length) {
    if (length_ > 0 && address >= start_ && address - start_ <= length_ && length <= length_ - (address - start_)) {
      std::memcpy(to, bytes_ + (address - start_), length);
      return true;
    }
    constexpr std::uintptr_t kPage = 4096;
    std::size_t block = kPage - (address & (kPage - 1));
    if (block > sizeof bytes_) block = sizeof bytes_;
    if (block < length) return kernel::copySafely(reinterpret_cast<const void*>(address), to, length);
    length_ = 0;
    if (!kernel::copySafely(reinterpret_cast<const void*>(address), bytes_, block)) return false;
    start_ = address;
    length_ = block;
    std::memcpy(to, bytes_, length);
    return true;
  }

 private:
  std::uintptr_t start_ = 0;
  std::size_t length_ = 0;
  unsigned char bytes_[256];
};

// A bounded reader over a range of an image's tables. Any read past the end or of memory that
// cannot be read clears `ok`; later reads give 0.
struct Stream {
  CodeWindow* window;
  std::uintptr_t position;
  std::uintptr_t end;
  bool ok = true;

  bool take(void* to, std::size_t length) {
    if (!ok || position > end || length > end - position || !window->read(position, to, length)) {
      ok = false;
      std::memset(to, 0, length);
      return false;
    }
    position += length;
    return true;
  }
  template <typename T>
  T value() {
    T v{};
    take(&v, sizeof v);
    return v;
  }
  std::uint64_t uleb() {
    std::uint64_t result = 0;
    for (int shift = 0; ok; shift += 7) {
      const auto byte = value<std::uint8_t>();
      if (shift < 64) result |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) break;
      if (shift > 70) ok = false;
    }
    return result;
  }
  std::int64_t sleb() {
    std::uint64_t result = 0;
    int shift = 0;
    std::uint8_t byte = 0;
    do {
      byte = value<std::uint8_t>();
      if (shift < 64) result |= std::uint64_t{byte & 0x7Fu} << shift;
      shift += 7;
      if (shift > 70) ok = false;
    } while (ok && (byte & 0x80) != 0);
    if (shift < 64 && (byte & 0x40) != 0) result |= ~std::uint64_t{0} << shift;
    return static_cast<std::int64_t>(result);
  }
  // A pointer in `encoding`; `dataBase` is what data-relative values are relative to. Indirect
  // values are given as the address that holds them: only their length matters here.
  std::uint64_t pointer(std::uint8_t encoding, std::uintptr_t dataBase) {
    if (encoding == kEncodingOmit) return 0;
    const std::uintptr_t at = position;
    std::uint64_t v = 0;
    switch (encoding & 0x0F) {
      case kEncodingAbsolute: v = value<std::uint64_t>(); break;
      case kEncodingULEB128: v = uleb(); break;
      case kEncodingUData2: v = value<std::uint16_t>(); break;
      case kEncodingUData4: v = value<std::uint32_t>(); break;
      case kEncodingUData8: v = value<std::uint64_t>(); break;
      case kEncodingSLEB128: v = static_cast<std::uint64_t>(sleb()); break;
      case kEncodingSData2: v = static_cast<std::uint64_t>(static_cast<std::int64_t>(value<std::int16_t>())); break;
      case kEncodingSData4: v = static_cast<std::uint64_t>(static_cast<std::int64_t>(value<std::int32_t>())); break;
      case kEncodingSData8: v = static_cast<std::uint64_t>(value<std::int64_t>()); break;
      default: ok = false; return 0;
    }
    switch (encoding & 0x70) {
      case 0: break;
      case kApplyPCRelative: v += at; break;
      case kApplyDataRelative: v += dataBase; break;
      default: ok = false; return 0;
    }
    return v;
  }
};

// The address of the frame description entry whose range may hold `target`: the last entry of
// the image's search table that starts at or below it. 0 when there is none.
std::uintptr_t findDescription(std::uintptr_t header, std::uintptr_t target) {
  CodeWindow window;
  Stream stream{&window, header, header + 64};
  const auto version = stream.value<std::uint8_t>();
  const auto frameEncoding = stream.value<std::uint8_t>();
  const auto countEncoding = stream.value<std::uint8_t>();
  const auto tableEncoding = stream.value<std::uint8_t>();
  if (!stream.ok || version != 1 || tableEncoding != kSearchTableEncoding) return 0;
  stream.pointer(frameEncoding, header);
  const std::uint64_t count = stream.pointer(countEncoding, header);
  if (!stream.ok || count == 0 || count > (std::uint64_t{1} << 28)) return 0;
  const std::uintptr_t table = stream.position;
  struct Entry {
    std::int32_t start;
    std::int32_t description;
  };
  // Narrow down with single probes, then read the last entries in one go: each probe and the read
  // are one system call, so the last read is large (2 KiB, on the stack).
  constexpr std::uint64_t kChunk = 256;
  std::uint64_t low = 0, high = count;  // the answer lies in [low, high)
  while (high - low > kChunk) {
    const std::uint64_t middle = low + (high - low) / 2;
    std::int32_t start = 0;
    if (!kernel::copySafely(reinterpret_cast<const void*>(table + middle * sizeof(Entry)), &start, sizeof start)) return 0;
    if (header + static_cast<std::intptr_t>(start) <= target) {
      low = middle;
    } else {
      high = middle;
    }
  }
  Entry entries[kChunk];
  if (!kernel::copySafely(reinterpret_cast<const void*>(table + low * sizeof(Entry)), entries, (high - low) * sizeof(Entry))) {
    return 0;
  }
  std::uintptr_t found = 0;
  for (std::uint64_t i = 0; i < high - low; ++i) {
    if (header + static_cast<std::intptr_t>(entries[i].start) > target) break;
    found = header + static_cast<std::intptr_t>(entries[i].description);
  }
  return found;
}

// How a register of the caller is found, once the canonical frame address (CFA) is known.
enum class Rule : std::uint8_t {
  SameValue,    // unchanged (also what an unmentioned register is)
  Undefined,    // not recoverable
  Offset,       // saved at CFA + value
  ValueOffset,  // is CFA + value
  Register,     // is in register `value` of the callee
  Unsupported,  // given by an expression: unknown
};

struct RegisterRule {
  Rule rule = Rule::SameValue;
  std::int32_t value = 0;  // offsets from the CFA and register numbers are small
};

struct RuleRow {
  int cfaRegister = kDozidiCrashUnwindStackPointer;
  std::int64_t cfaOffset = 0;
  bool cfaIsExpression = false;
  RegisterRule registers[kDozidiCrashUnwindRegisterCount];
};

// Deep enough for what compilers emit (one or two nested states).
constexpr int kMaxRememberedRows = 6;

struct CommonInformation {
  std::uint64_t codeAlignment = 1;
  std::int64_t dataAlignment = 1;
  std::uint64_t returnAddressRegister = kDozidiCrashUnwindInstructionPointer;
  std::uint8_t pointerEncoding = kEncodingAbsolute;
  bool hasAugmentationData = false;
  std::uintptr_t instructions = 0;
  std::uintptr_t end = 0;
};

// Reads the length of an entry at the stream's position; leaves the stream's end at the entry's.
bool readEntryLength(Stream& stream, bool* is64) {
  std::uint64_t length = stream.value<std::uint32_t>();
  *is64 = length == 0xFFFFFFFFu;
  if (*is64) length = stream.value<std::uint64_t>();
  if (!stream.ok || length == 0 || length > (std::uint64_t{1} << 30)) return false;
  stream.end = stream.position + length;
  return true;
}

bool readCommonInformation(CodeWindow& window, std::uintptr_t address, CommonInformation* cie) {
  Stream stream{&window, address, address + 16};
  bool is64 = false;
  if (!readEntryLength(stream, &is64)) return false;
  const std::uint64_t id = is64 ? stream.value<std::uint64_t>() : stream.value<std::uint32_t>();
  const auto version = stream.value<std::uint8_t>();
  if (!stream.ok || id != 0 || (version != 1 && version != 3)) return false;
  char augmentation[8];
  int length = 0;
  for (;;) {
    const auto c = stream.value<char>();
    if (!stream.ok) return false;
    if (c == '\0') break;
    if (length + 1 >= static_cast<int>(sizeof augmentation)) return false;
    augmentation[length++] = c;
  }
  augmentation[length] = '\0';
  cie->codeAlignment = stream.uleb();
  cie->dataAlignment = stream.sleb();
  cie->returnAddressRegister = version == 1 ? stream.value<std::uint8_t>() : stream.uleb();
  if (length > 0 && augmentation[0] == 'z') {
    cie->hasAugmentationData = true;
    const std::uint64_t dataLength = stream.uleb();
    const std::uintptr_t dataEnd = stream.position + dataLength;
    for (int i = 1; i < length && stream.ok; ++i) {
      switch (augmentation[i]) {
        case 'R': cie->pointerEncoding = stream.value<std::uint8_t>(); break;
        case 'P': stream.pointer(stream.value<std::uint8_t>() & 0x7F, 0); break;  // the personality routine
        case 'L': stream.value<std::uint8_t>(); break;                            // the LSDA's encoding
        case 'S': break;                                                          // a signal frame
        default: stream.position = dataEnd; i = length; break;  // unknown: the length lets us skip it
      }
    }
    stream.position = dataEnd;
  } else if (length > 0) {
    return false;  // augmentation data of unknown size
  }
  cie->instructions = stream.position;
  cie->end = stream.end;
  return stream.ok && cie->instructions <= cie->end;
}

struct Description {
  CommonInformation cie;
  std::uintptr_t start = 0;
  std::uintptr_t instructions = 0;
  std::uintptr_t end = 0;
};

// Reads the entry at `address` and whether it covers `target`.
// The entry's bytes and its instructions are read through `window`, the common entry's through
// `commonWindow`: each then usually costs one safe read.
bool readDescription(CodeWindow& window, CodeWindow& commonWindow, std::uintptr_t address, std::uintptr_t target,
                     Description* description) {
  Stream stream{&window, address, address + 16};
  bool is64 = false;
  if (!readEntryLength(stream, &is64)) return false;
  const std::uintptr_t idAt = stream.position;
  const std::uint64_t cieOffset = is64 ? stream.value<std::uint64_t>() : stream.value<std::uint32_t>();
  if (!stream.ok || cieOffset == 0 || cieOffset > idAt) return false;
  if (!readCommonInformation(commonWindow, idAt - cieOffset, &description->cie)) return false;
  const std::uint8_t encoding = description->cie.pointerEncoding;
  const std::uint64_t start = stream.pointer(encoding, 0);
  const std::uint64_t range = stream.pointer(encoding & 0x0F, 0);
  if (!stream.ok || target < start || target - start >= range) return false;
  if (description->cie.hasAugmentationData) stream.position += stream.uleb();
  description->start = start;
  description->instructions = stream.position;
  description->end = stream.end;
  return stream.ok && description->instructions <= description->end;
}

// A factored offset, in wrapping arithmetic: malformed tables must not make it undefined.
std::int64_t scaled(std::uint64_t factor, std::int64_t alignment) {
  return static_cast<std::int64_t>(factor * static_cast<std::uint64_t>(alignment));
}

void setRule(RuleRow& row, std::uint64_t reg, Rule rule, std::int64_t value) {
  if (reg >= kDozidiCrashUnwindRegisterCount) return;
  // An offset beyond what a frame can hold is no rule this reader can trust.
  if (value < INT32_MIN || value > INT32_MAX) rule = Rule::Unsupported;
  row.registers[reg] = RegisterRule{rule, static_cast<std::int32_t>(value)};
}

// Runs the instructions of [begin, end) over `row` until the location passes `target`. `initial`
// is the row after the common instructions (for the restore instructions), null while they run.
bool runInstructions(CodeWindow& window, std::uintptr_t begin, std::uintptr_t end, const CommonInformation& cie,
                     std::uintptr_t location, std::uintptr_t target, const RuleRow* initial, RuleRow* row) {
  Stream stream{&window, begin, end};
  RuleRow remembered[kMaxRememberedRows];
  int rememberedCount = 0;
  const auto advance = [&](std::uint64_t delta) {
    location += delta * cie.codeAlignment;
    return location <= target;
  };
  const auto restore = [&](std::uint64_t reg) {
    if (reg < kDozidiCrashUnwindRegisterCount) row->registers[reg] = initial != nullptr ? initial->registers[reg] : RegisterRule{};
  };
  while (stream.ok && stream.position < stream.end) {
    const auto op = stream.value<std::uint8_t>();
    switch (op & 0xC0) {
      case 0x40:
        if (!advance(op & 0x3F)) return true;
        continue;
      case 0x80: setRule(*row, op & 0x3F, Rule::Offset, scaled(stream.uleb(), cie.dataAlignment)); continue;
      case 0xC0: restore(op & 0x3F); continue;
      default: break;
    }
    switch (op) {
      case 0x00: break;  // nop
      case 0x01: {       // set_loc
        location = stream.pointer(cie.pointerEncoding, 0);
        if (location > target) return true;
        break;
      }
      case 0x02: if (!advance(stream.value<std::uint8_t>())) return true; break;
      case 0x03: if (!advance(stream.value<std::uint16_t>())) return true; break;
      case 0x04: if (!advance(stream.value<std::uint32_t>())) return true; break;
      case 0x05: {  // offset_extended
        const std::uint64_t reg = stream.uleb();
        setRule(*row, reg, Rule::Offset, scaled(stream.uleb(), cie.dataAlignment));
        break;
      }
      case 0x06: restore(stream.uleb()); break;
      case 0x07: setRule(*row, stream.uleb(), Rule::Undefined, 0); break;
      case 0x08: setRule(*row, stream.uleb(), Rule::SameValue, 0); break;
      case 0x09: {  // register
        const std::uint64_t reg = stream.uleb();
        const std::uint64_t from = stream.uleb();
        setRule(*row, reg, from < kDozidiCrashUnwindRegisterCount ? Rule::Register : Rule::Unsupported,
                static_cast<std::int64_t>(from));
        break;
      }
      case 0x0A:  // remember_state
        if (rememberedCount == kMaxRememberedRows) return false;
        remembered[rememberedCount++] = *row;
        break;
      case 0x0B:  // restore_state (the CFA rule included: epilogues rely on it)
        if (rememberedCount == 0) return false;
        *row = remembered[--rememberedCount];
        break;
      case 0x0C:  // def_cfa
        row->cfaRegister = static_cast<int>(stream.uleb());
        row->cfaOffset = static_cast<std::int64_t>(stream.uleb());
        row->cfaIsExpression = false;
        break;
      case 0x0D: row->cfaRegister = static_cast<int>(stream.uleb()); row->cfaIsExpression = false; break;
      case 0x0E: row->cfaOffset = static_cast<std::int64_t>(stream.uleb()); break;
      case 0x0F:  // def_cfa_expression
        stream.position += stream.uleb();
        row->cfaIsExpression = true;
        break;
      case 0x10:    // expression
      case 0x16: {  // val_expression
        const std::uint64_t reg = stream.uleb();
        stream.position += stream.uleb();
        setRule(*row, reg, Rule::Unsupported, 0);
        break;
      }
      case 0x11: {  // offset_extended_sf
        const std::uint64_t reg = stream.uleb();
        setRule(*row, reg, Rule::Offset, scaled(static_cast<std::uint64_t>(stream.sleb()), cie.dataAlignment));
        break;
      }
      case 0x12:  // def_cfa_sf
        row->cfaRegister = static_cast<int>(stream.uleb());
        row->cfaOffset = scaled(static_cast<std::uint64_t>(stream.sleb()), cie.dataAlignment);
        row->cfaIsExpression = false;
        break;
      case 0x13: row->cfaOffset = scaled(static_cast<std::uint64_t>(stream.sleb()), cie.dataAlignment); break;
      case 0x14: {  // val_offset
        const std::uint64_t reg = stream.uleb();
        setRule(*row, reg, Rule::ValueOffset, scaled(stream.uleb(), cie.dataAlignment));
        break;
      }
      case 0x15: {  // val_offset_sf
        const std::uint64_t reg = stream.uleb();
        setRule(*row, reg, Rule::ValueOffset, scaled(static_cast<std::uint64_t>(stream.sleb()), cie.dataAlignment));
        break;
      }
      case 0x2E: stream.uleb(); break;  // GNU_args_size
      case 0x2F: {                      // GNU_negative_offset_extended
        const std::uint64_t reg = stream.uleb();
        setRule(*row, reg, Rule::Offset, scaled(0 - stream.uleb(), cie.dataAlignment));
        break;
      }
      default: return false;  // an instruction of unknown length: the rest cannot be read
    }
  }
  return stream.ok;
}

bool isKnown(const DozidiCrashUnwindRegisters& registers, int reg) { return (registers.known >> reg & 1u) != 0; }

enum class RowSearch { Found, NoInformation, Failed };

// The rules for the caller of the frame at `target`, from the tables of its image, whose search
// table's header is at `header`.
RowSearch computeRow(std::uintptr_t header, std::uintptr_t target, RuleRow* row, std::uint64_t* returnColumn) {
  const std::uintptr_t entry = findDescription(header, target);
  CodeWindow window, commonWindow;
  Description description;
  if (entry == 0 || !readDescription(window, commonWindow, entry, target, &description)) return RowSearch::NoInformation;
  RuleRow initial;
  if (!runInstructions(commonWindow, description.cie.instructions, description.cie.end, description.cie, 0,
                       ~std::uintptr_t{0}, nullptr, &initial)) {
    return RowSearch::Failed;
  }
  *row = initial;
  if (!runInstructions(window, description.instructions, description.end, description.cie, description.start, target,
                       &initial, row)) {
    return RowSearch::Failed;
  }
  *returnColumn = description.cie.returnAddressRegister;
  return RowSearch::Found;
}

// Rows found before, by the address they were found for. Threads of one program wait in a few
// places (a pool's idle workers all stand in the same calls), and a report walks every thread,
// so most steps find their row here instead of searching the tables again (a dozen safe reads).
// An image that was unloaded and replaced by another at the same place could leave rows that no
// longer hold; the mapping's start and the table's address are kept with each row, so only an
// image of the very same layout could, and a wrong row gives a wrong frame, never a bad read.
// One user at a time: a walk that finds it in use (another thread's, or the walk that a crash on
// this thread interrupted) searches the tables without it.
struct MemoRow {
  std::uintptr_t target;
  std::uintptr_t mapStart;
  std::uintptr_t table;
  std::uint64_t returnColumn;
  RuleRow row;
};
constexpr std::size_t kMemoRows = 256;
MemoRow gMemo[kMemoRows];
std::atomic<bool> gMemoInUse{false};

// Each address has two places (a multiplicative hash and the place after it), so that two
// addresses that meet in one place, as a program's frames often do, do not push each other out.
std::size_t memoPlace(std::uintptr_t target) { return (target * 0x9E3779B97F4A7C15ULL) >> 56; }

RowSearch findRow(std::uintptr_t target, RuleRow* row, std::uint64_t* returnColumn) {
  // Lock-free and safe in a signal handler: the loader keeps the table it searches in two copies
  // and switches them atomically, so a thread stopped in the middle of loading a library does not
  // hold it up.
  dl_find_object object{};
  if (_dl_find_object(reinterpret_cast<void*>(target), &object) != 0 || object.dlfo_eh_frame == nullptr) {
    return RowSearch::NoInformation;
  }
  const auto mapStart = reinterpret_cast<std::uintptr_t>(object.dlfo_map_start);
  const auto table = reinterpret_cast<std::uintptr_t>(object.dlfo_eh_frame);
  if (gMemoInUse.exchange(true, std::memory_order_acquire)) return computeRow(table, target, row, returnColumn);
  static_assert(kMemoRows == 256, "memoPlace gives eight bits");
  MemoRow* places[2] = {&gMemo[memoPlace(target)], &gMemo[(memoPlace(target) + 1) % kMemoRows]};
  RowSearch result = RowSearch::NoInformation;
  for (MemoRow* memo : places) {
    if (memo->target == target && memo->mapStart == mapStart && memo->table == table) {
      *row = memo->row;
      *returnColumn = memo->returnColumn;
      result = RowSearch::Found;
      break;
    }
  }
  if (result != RowSearch::Found) {
    result = computeRow(table, target, row, returnColumn);
    MemoRow* place = places[0]->target != 0 && places[1]->target == 0 ? places[1] : places[0];
    if (result == RowSearch::Found) *place = MemoRow{target, mapStart, table, *returnColumn, *row};
  }
  gMemoInUse.store(false, std::memory_order_release);
  return result;
}

void registersFromContext(const DozidiCrashMachineContext* context, DozidiCrashUnwindRegisters* registers) {
  const greg_t* g = context->machineContext.gregs;
  constexpr int kOrder[kDozidiCrashUnwindRegisterCount] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI,
                                                           REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                                           REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
  for (int i = 0; i < kDozidiCrashUnwindRegisterCount; ++i) registers->values[i] = static_cast<std::uint64_t>(g[kOrder[i]]);
  registers->known = (1u << kDozidiCrashUnwindRegisterCount) - 1;
}

DozidiCrashUnwindResult step(DozidiCrashUnwindRegisters* registers, bool isReturnAddress, DozidiCrashUnwindReadStack readStack,
                             void* readContext) {
  using Result = DozidiCrashUnwindResult;
  if (!isKnown(*registers, kDozidiCrashUnwindInstructionPointer)) return Result::Failed;
  const std::uint64_t pc = registers->values[kDozidiCrashUnwindInstructionPointer];
  if (pc == 0) return Result::Outermost;
  const std::uintptr_t target = isReturnAddress ? pc - 1 : pc;
  RuleRow row;
  std::uint64_t returnColumn = 0;
  switch (findRow(target, &row, &returnColumn)) {
    case RowSearch::Found: break;
    case RowSearch::NoInformation: return Result::NoInformation;
    case RowSearch::Failed: return Result::Failed;
  }
  if (row.cfaIsExpression || row.cfaRegister < 0 || row.cfaRegister >= kDozidiCrashUnwindRegisterCount ||
      !isKnown(*registers, row.cfaRegister)) {
    return Result::Failed;
  }
  const std::uint64_t cfa = registers->values[row.cfaRegister] + static_cast<std::uint64_t>(row.cfaOffset);
  if (returnColumn >= kDozidiCrashUnwindRegisterCount) return Result::Failed;
  if (row.registers[returnColumn].rule == Rule::Undefined) return Result::Outermost;

  DozidiCrashUnwindRegisters caller = *registers;
  for (int reg = 0; reg < kDozidiCrashUnwindRegisterCount; ++reg) {
    const RegisterRule& rule = row.registers[reg];
    switch (rule.rule) {
      case Rule::SameValue: break;
      case Rule::Undefined:
      case Rule::Unsupported: caller.known &= ~(1u << reg); break;
      case Rule::Offset: {
        std::uint64_t saved = 0;
        if (!readStack(readContext, static_cast<std::uintptr_t>(cfa + static_cast<std::uint64_t>(rule.value)), &saved, sizeof saved)) {
          return Result::Failed;
        }
        caller.values[reg] = saved;
        caller.known |= 1u << reg;
        break;
      }
      case Rule::ValueOffset:
        caller.values[reg] = cfa + static_cast<std::uint64_t>(rule.value);
        caller.known |= 1u << reg;
        break;
      case Rule::Register: {
        const auto from = static_cast<int>(rule.value);
        caller.values[reg] = registers->values[from];
        caller.known = isKnown(*registers, from) ? caller.known | 1u << reg : caller.known & ~(1u << reg);
        break;
      }
    }
  }
  if (!isKnown(caller, static_cast<int>(returnColumn))) return Result::Failed;
  const std::uint64_t returnAddress = caller.values[returnColumn];
  if (returnAddress == 0) return Result::Outermost;
  // The caller's frame lies up the stack from the callee's: anything else is no frame, and
  // following it could walk in circles.
  if (isKnown(*registers, kDozidiCrashUnwindStackPointer) && cfa <= registers->values[kDozidiCrashUnwindStackPointer]) {
    return Result::Failed;
  }
  caller.values[kDozidiCrashUnwindStackPointer] = cfa;
  caller.values[kDozidiCrashUnwindInstructionPointer] = returnAddress;
  caller.known |= 1u << kDozidiCrashUnwindStackPointer | 1u << kDozidiCrashUnwindInstructionPointer;
  *registers = caller;
  return Result::Stepped;
}

}  // namespace
}  // namespace dozidicrashunwind

void dozidicrashunwind_prepare() { kernel::touchPagesInPlace(dozidicrashunwind::gMemo, sizeof dozidicrashunwind::gMemo); }

void dozidicrashunwind_registersFromContext(const DozidiCrashMachineContext* context, DozidiCrashUnwindRegisters* registers) {
  dozidicrashunwind::registersFromContext(context, registers);
}

DozidiCrashUnwindResult dozidicrashunwind_step(DozidiCrashUnwindRegisters* registers, bool isReturnAddress,
                                               DozidiCrashUnwindReadStack readStack, void* readContext) {
  return dozidicrashunwind::step(registers, isReturnAddress, readStack, readContext);
}

#else

void dozidicrashunwind_prepare() {}

void dozidicrashunwind_registersFromContext(const DozidiCrashMachineContext*, DozidiCrashUnwindRegisters* registers) {
  *registers = DozidiCrashUnwindRegisters{};
}

DozidiCrashUnwindResult dozidicrashunwind_step(DozidiCrashUnwindRegisters*, bool, DozidiCrashUnwindReadStack, void*) {
  return DozidiCrashUnwindResult::NoInformation;
}

#endif
