#pragma once
// One step up a stopped thread's stack with the call-frame information that compilers leave in
// every image (.eh_frame, found through its .eh_frame_hdr search table): the caller's registers
// follow from the callee's, so frames of code built without frame pointers (the C library's, where
// most waiting threads stand) are walked like any other. Only x86_64 is read; elsewhere no
// information is ever found and callers walk frame pointers.

#include <cstddef>
#include <cstdint>

struct DozidiCrashMachineContext;

/// Registers by DWARF number (x86_64: rax rdx rcx rbx rsi rdi rbp rsp r8-r15, then 16, the
/// return address column, which holds the frame's instruction address).
inline constexpr int kDozidiCrashUnwindRegisterCount = 17;
inline constexpr int kDozidiCrashUnwindFramePointer = 6;
inline constexpr int kDozidiCrashUnwindStackPointer = 7;
inline constexpr int kDozidiCrashUnwindInstructionPointer = 16;

struct DozidiCrashUnwindRegisters {
  std::uint64_t values[kDozidiCrashUnwindRegisterCount];
  /// Bit n set: values[n] is known.
  std::uint32_t known;
};

/// Reads `length` bytes of the walked thread's stack at `address`; false when they cannot be read.
using DozidiCrashUnwindReadStack = bool (*)(void* context, std::uintptr_t address, void* destination, std::size_t length);

enum class DozidiCrashUnwindResult {
  /// The registers are now the caller's.
  Stepped,
  /// No image holds the instruction, or its image has no call-frame information for it.
  NoInformation,
  /// The information says this frame has no caller (a thread's or the program's first frame).
  Outermost,
  /// There is information, but it could not be followed (unreadable stack, a rule this reader
  /// does not evaluate, a caller that does not lie up the stack).
  Failed,
};

/// Maps the memory that steps keep what they found in, so that a crash does not fault its pages
/// in. Normal time; the recorder's preparation calls it.
void dozidicrashunwind_prepare();

/// The registers of the context's thread where it stands.
/// Runs during a crash: no allocation, no locks.
void dozidicrashunwind_registersFromContext(const DozidiCrashMachineContext* context, DozidiCrashUnwindRegisters* registers);

/// Replaces `registers` by the caller's. `isReturnAddress`: the instruction address is a return
/// address (every frame but a stopped thread's first), so the call before it is looked up. The
/// images' tables are read through safe reads, the stack through `readStack`; the image holding an
/// address is found with the dynamic linker's lock-free lookup.
/// Runs during a crash: no allocation, no locks.
DozidiCrashUnwindResult dozidicrashunwind_step(DozidiCrashUnwindRegisters* registers, bool isReturnAddress,
                                               DozidiCrashUnwindReadStack readStack, void* readContext);
