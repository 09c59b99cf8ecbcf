/*
 * Holds constant tables of signal numbers and their names, built at compile time from the
 * <signal.h> constants, so nothing is allocated at crash time. The fatal and ending signal lists
 * are handed out as a pointer plus a count. Name lookups walk the one signal table linearly. Code
 * names sit in small per-signal tables that the signal table points to.
 */
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashSignalInfo.h"

#include <csignal>
#include <iterator>

namespace {

// One code of a signal, with its name spelled as the constant is spelled.
struct SignalCodeInfo {
  int code;
  const char* name;
};

// codes points to this signal's code table and numCodes is its length; they are null and 0 for
// signals without named codes.
struct SignalInfo {
  int signal;
  const char* name;
  const SignalCodeInfo* codes;
  int numCodes;
};

// The name is the constant's own spelling, so ENUM_NAME_MAPPING(ILL_ILLOPC) becomes {ILL_ILLOPC,
// "ILL_ILLOPC"}.
#define ENUM_NAME_MAPPING(A) {A, #A}

constexpr SignalCodeInfo kSigIll[] = {
    ENUM_NAME_MAPPING(ILL_ILLOPC), ENUM_NAME_MAPPING(ILL_ILLOPN), ENUM_NAME_MAPPING(ILL_ILLADR),
    ENUM_NAME_MAPPING(ILL_ILLTRP), ENUM_NAME_MAPPING(ILL_PRVOPC), ENUM_NAME_MAPPING(ILL_PRVREG),
    ENUM_NAME_MAPPING(ILL_COPROC), ENUM_NAME_MAPPING(ILL_BADSTK),
};
constexpr SignalCodeInfo kSigTrap[] = {ENUM_NAME_MAPPING(TRAP_BRKPT), ENUM_NAME_MAPPING(TRAP_TRACE)};
constexpr SignalCodeInfo kSigBus[] = {
    ENUM_NAME_MAPPING(BUS_ADRALN), ENUM_NAME_MAPPING(BUS_ADRERR), ENUM_NAME_MAPPING(BUS_OBJERR),
    ENUM_NAME_MAPPING(BUS_MCEERR_AR), ENUM_NAME_MAPPING(BUS_MCEERR_AO),
};
constexpr SignalCodeInfo kSigFpe[] = {
    ENUM_NAME_MAPPING(FPE_INTDIV), ENUM_NAME_MAPPING(FPE_INTOVF), ENUM_NAME_MAPPING(FPE_FLTDIV),
    ENUM_NAME_MAPPING(FPE_FLTOVF), ENUM_NAME_MAPPING(FPE_FLTUND), ENUM_NAME_MAPPING(FPE_FLTRES),
    ENUM_NAME_MAPPING(FPE_FLTINV), ENUM_NAME_MAPPING(FPE_FLTSUB),
};
constexpr SignalCodeInfo kSigSegv[] = {
    ENUM_NAME_MAPPING(SEGV_MAPERR), ENUM_NAME_MAPPING(SEGV_ACCERR), ENUM_NAME_MAPPING(SEGV_BNDERR),
    ENUM_NAME_MAPPING(SEGV_PKUERR),
};

// Taking the count from std::size keeps numCodes in step with the array it describes.
#define SIGNAL_INFO(SIGNAL, CODES) {SIGNAL, #SIGNAL, CODES, static_cast<int>(std::size(CODES))}
#define SIGNAL_INFO_NOCODES(SIGNAL) {SIGNAL, #SIGNAL, nullptr, 0}

// Each signal in the fatal and ending lists below appears here once, so signalName resolves every
// one of them.
constexpr SignalInfo kSignalInfo[] = {
    SIGNAL_INFO_NOCODES(SIGABRT), SIGNAL_INFO(SIGBUS, kSigBus),   SIGNAL_INFO(SIGFPE, kSigFpe),
    SIGNAL_INFO(SIGILL, kSigIll), SIGNAL_INFO_NOCODES(SIGPIPE),  SIGNAL_INFO(SIGSEGV, kSigSegv),
    SIGNAL_INFO_NOCODES(SIGSYS),  SIGNAL_INFO(SIGTRAP, kSigTrap),
    // The ending signals: a report of a run one of them ended is titled by its name.
    SIGNAL_INFO_NOCODES(SIGQUIT), SIGNAL_INFO_NOCODES(SIGUSR1),   SIGNAL_INFO_NOCODES(SIGUSR2),
    SIGNAL_INFO_NOCODES(SIGALRM), SIGNAL_INFO_NOCODES(SIGVTALRM), SIGNAL_INFO_NOCODES(SIGPROF),
    SIGNAL_INFO_NOCODES(SIGXCPU), SIGNAL_INFO_NOCODES(SIGXFSZ),   SIGNAL_INFO_NOCODES(SIGIO),
    SIGNAL_INFO_NOCODES(SIGSTKFLT), SIGNAL_INFO_NOCODES(SIGPWR),
};

constexpr int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGPIPE, SIGSEGV, SIGSYS, SIGTRAP};

// Every other catchable signal whose default action ends the process, but for the requests to end
// (SIGINT, SIGTERM, SIGHUP), which a program answers by ending in order, and the real-time signals,
// which the C library and the recorder's thread suspension use themselves.
constexpr int kEndingSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                  SIGXCPU, SIGXFSZ, SIGIO,   SIGSTKFLT, SIGPWR};

}  // namespace

// Returns the static array itself; callers read it only up to the matching count function.
const int* dozidicrashsignal_fatalSignals() { return kFatalSignals; }
int dozidicrashsignal_numFatalSignals() { return static_cast<int>(std::size(kFatalSignals)); }
const int* dozidicrashsignal_endingSignals() { return kEndingSignals; }
int dozidicrashsignal_numEndingSignals() { return static_cast<int>(std::size(kEndingSignals)); }

// A linear search; a signal missing from the table, such as SIGINT, yields null.
const char* dozidicrashsignal_signalName(int signal) {
  for (const SignalInfo& info : kSignalInfo) {
    if (info.signal == signal) return info.name;
  }
  return nullptr;
}

// Example: (SIGSEGV, SEGV_ACCERR) gives "SEGV_ACCERR". (SIGABRT, any code) gives null, because its
// numCodes of 0 skips the entry.
const char* dozidicrashsignal_signalCodeName(int signal, int code) {
  for (const SignalInfo& info : kSignalInfo) {
    if (info.signal != signal || info.numCodes == 0) continue;
    for (int i = 0; i < info.numCodes; ++i) {
      if (info.codes[i].code == code) return info.codes[i].name;
    }
    // The signal matched but its code did not; searching on is pointless because each signal is
    // listed once.
    return nullptr;
  }
  return nullptr;
}
