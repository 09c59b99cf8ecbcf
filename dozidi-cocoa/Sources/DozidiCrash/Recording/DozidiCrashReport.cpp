#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashCachedData.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashReportPaths.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/DozidiCrashScopeMirror.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Monitors/DozidiCrashMonitor.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFileUtils.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFormat.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashJSON.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMach.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashMachineContext.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashSignalInfo.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/detail/DozidiCrashReportSections.h"
#include "platform/kernel/SafeMemory.h"

// The report's sections are written from the parts in detail/DozidiCrashReportSections.h.
using detail::crashedThreadIndex;
using detail::prepareAbortMessage;
using detail::prepareReportWriter;
using detail::touchThreadsAheadPages;
using detail::writeAddressReferencedByString;
using detail::writeAllThreads;
using detail::writeBinaryImages;
using detail::writeThread;

namespace {

constexpr const char* kReportVersion = "3.2.0";
// On the signal stack: large enough that a report goes out in a few dozen writes, small enough
// for an alternate stack the app set up itself.
constexpr int kWriteBufferSize = 4096;
// Disk space held for the next report from install on. A report of a program with a dozen threads
// takes about 150 KiB; the rest is room for deep stacks and many images.
constexpr off_t kReservedReportBytes = 1024 * 1024;
// The standard report's buffer: large enough that each of the two parts of a report of 20 threads
// (about 40 KB before the threads, mostly the images, and 35 KB from them on) goes out in one
// write. Static, because the signal stack is small, and touched at install. One writer
// holds it at a time; a report written meanwhile (the recrash report of a fault inside this one,
// a user-reported snapshot on another thread) uses a stack buffer.
constexpr int kSectionBufferSize = 64 * 1024;
alignas(4096) char g_sectionBuffer[kSectionBufferSize];
std::atomic<bool> g_sectionBufferTaken{false};
// An unnamed file in the reports folder that the first standard report names and fills; -1
// when there is none (taken, or the file system has no unnamed files). A child forked from the
// process that made it shares the file, so only that process uses it.
std::atomic<int> g_preparedReportFile{-1};
std::atomic<pid_t> g_preparedReportFileOwner{0};

int takePreparedReportFile() {
  if (g_preparedReportFileOwner.load() != getpid()) return -1;
  return g_preparedReportFile.exchange(-1);
}
// ----------------------------------------------------------------------------------------------
// Settings

std::mutex g_userInfoMutex;
std::atomic<char*> g_userInfoJSON{nullptr};
std::atomic<bool> g_introspectionEnabled{false};

std::atomic<DozidiCrashReportWriteCallback> g_userSectionWriteCallback{nullptr};

int addJSONData(const char* data, int length, void* userData) {
  auto* bufferedWriter = static_cast<DozidiCrashBufferedWriter*>(userData);
  return dozidicrashfu_writeBufferedWriter(bufferedWriter, data, length) ? DozidiCrashJSON_OK
                                                                         : DozidiCrashJSON_ERROR_CANNOT_ADD_DATA;
}

// ----------------------------------------------------------------------------------------------
// Sections

void writeError(const DozidiCrashReportWriter* writer, const char* key, const DozidiCrash_MonitorContext* crash) {
  writer->beginObject(writer, key);
  {
    writer->beginObject(writer, "mach");
    const auto machException = static_cast<std::uint32_t>(crash->mach.type);
    const auto machCode = static_cast<std::uint32_t>(crash->mach.code);
    writer->addUIntegerElement(writer, "exception", machException);
    if (const char* name = dozidicrashmach_exceptionName(machException)) {
      writer->addStringElement(writer, "exception_name", name);
    }
    writer->addUIntegerElement(writer, "code", machCode);
    if (const char* name = dozidicrashmach_kernelReturnCodeName(machCode)) {
      writer->addStringElement(writer, "code_name", name);
    }
    writer->addUIntegerElement(writer, "subcode", static_cast<std::uint32_t>(crash->mach.subcode));
    writer->endContainer(writer);
  }
  {
    writer->beginObject(writer, "signal");
    const int sigNum = crash->signal.signum;
    const int sigCode = crash->signal.sigcode;
    writer->addUIntegerElement(writer, "signal", static_cast<std::uint64_t>(static_cast<std::uint32_t>(sigNum)));
    if (const char* name = dozidicrashsignal_signalName(sigNum)) writer->addStringElement(writer, "name", name);
    writer->addUIntegerElement(writer, "code", static_cast<std::uint64_t>(static_cast<std::int64_t>(sigCode)));
    if (const char* name = dozidicrashsignal_signalCodeName(sigNum, sigCode)) {
      writer->addStringElement(writer, "code_name", name);
    }
    writer->endContainer(writer);
  }
  writer->addUIntegerElement(writer, "address", crash->faultAddress);
  if (crash->crashReason != nullptr) writer->addStringElement(writer, "reason", crash->crashReason);

  switch (crash->crashType) {
    case DozidiCrashMonitorTypeMachException: writer->addStringElement(writer, "type", "mach"); break;
    case DozidiCrashMonitorTypeSignal: writer->addStringElement(writer, "type", "signal"); break;
    case DozidiCrashMonitorTypeCPPException:
      writer->addStringElement(writer, "type", "cpp_exception");
      writer->beginObject(writer, "cpp_exception");
      writer->addStringElement(writer, "name", crash->CPPException.name);
      writer->endContainer(writer);
      break;
    case DozidiCrashMonitorTypeNSException:
      writer->addStringElement(writer, "type", "nsexception");
      writer->beginObject(writer, "nsexception");
      writer->addStringElement(writer, "name", crash->NSException.name);
      writer->addStringElement(writer, "userInfo", crash->NSException.userInfo);
      writeAddressReferencedByString(writer, "referenced_object", crash->crashReason);
      writer->endContainer(writer);
      break;
    case DozidiCrashMonitorTypeUserReported:
      writer->addStringElement(writer, "type", "user");
      writer->beginObject(writer, "user_reported");
      writer->addStringElement(writer, "name", crash->userException.name);
      if (crash->userException.language != nullptr) {
        writer->addStringElement(writer, "language", crash->userException.language);
      }
      if (crash->userException.lineOfCode != nullptr) {
        writer->addStringElement(writer, "line_of_code", crash->userException.lineOfCode);
      }
      if (crash->userException.customStackTrace != nullptr) {
        writer->addJSONElement(writer, "backtrace", crash->userException.customStackTrace, true);
      }
      writer->endContainer(writer);
      break;
    case DozidiCrashMonitorTypeSystem:
    case DozidiCrashMonitorTypeApplicationState:
    case DozidiCrashMonitorTypeZombie:
      DOZIDICRASHLOG_ERROR("Crash monitor type 0x%x shouldn't be able to cause events!", crash->crashType);
      break;
    default: break;
  }
  writer->endContainer(writer);
}

void writeReportInfo(const DozidiCrashReportWriter* writer, const char* key, const char* type, const char* reportID,
                     const char* processName) {
  writer->beginObject(writer, key);
  writer->addStringElement(writer, "version", kReportVersion);
  writer->addStringElement(writer, "id", reportID);
  writer->addStringElement(writer, "process_name", processName);
  writer->addIntegerElement(writer, "timestamp", static_cast<std::int64_t>(time(nullptr)));
  writer->addStringElement(writer, "type", type);
  writer->endContainer(writer);
}

void writeProcessState(const DozidiCrashReportWriter* writer, const char* key, const DozidiCrash_MonitorContext* crash) {
  writer->beginObject(writer, key);
  if (crash->ZombieException.address != 0) {
    writer->beginObject(writer, "last_dealloced_nsexception");
    writer->addUIntegerElement(writer, "address", crash->ZombieException.address);
    writer->addStringElement(writer, "name", crash->ZombieException.name);
    writer->addStringElement(writer, "reason", crash->ZombieException.reason);
    writeAddressReferencedByString(writer, "referenced_object", crash->ZombieException.reason);
    writer->endContainer(writer);
  }
  writer->endContainer(writer);
}

void writeSystemInfo(const DozidiCrashReportWriter* writer, const char* key, const DozidiCrash_MonitorContext* crash) {
  const auto& s = crash->System;
  writer->beginObject(writer, key);
  writer->addStringElement(writer, "system_name", s.systemName);
  writer->addStringElement(writer, "system_version", s.systemVersion);
  writer->addStringElement(writer, "machine", s.machine);
  writer->addStringElement(writer, "model", s.model);
  writer->addStringElement(writer, "kernel_version", s.kernelVersion);
  writer->addStringElement(writer, "os_version", s.osVersion);
  writer->addBooleanElement(writer, "jailbroken", s.isJailbroken);
  writer->addStringElement(writer, "boot_time", s.bootTime);
  writer->addStringElement(writer, "app_start_time", s.appStartTime);
  writer->addStringElement(writer, "CFBundleExecutablePath", s.executablePath);
  writer->addStringElement(writer, "CFBundleExecutable", s.executableName);
  writer->addStringElement(writer, "CFBundleIdentifier", s.bundleID);
  writer->addStringElement(writer, "CFBundleName", s.bundleName);
  writer->addStringElement(writer, "CFBundleVersion", s.bundleVersion);
  writer->addStringElement(writer, "CFBundleShortVersionString", s.bundleShortVersion);
  writer->addStringElement(writer, "app_uuid", s.appID);
  writer->addStringElement(writer, "cpu_arch", s.cpuArchitecture);
  writer->addIntegerElement(writer, "cpu_type", s.cpuType);
  writer->addIntegerElement(writer, "cpu_subtype", s.cpuSubType);
  writer->addIntegerElement(writer, "binary_cpu_type", s.binaryCPUType);
  writer->addIntegerElement(writer, "binary_cpu_subtype", s.binaryCPUSubType);
  writer->addStringElement(writer, "process_name", s.processName);
  writer->addIntegerElement(writer, "process_id", s.processID);
  writer->addIntegerElement(writer, "parent_process_id", s.parentProcessID);
  writer->addStringElement(writer, "device_app_hash", s.deviceAppHash);
  writer->addStringElement(writer, "build_type", s.buildType);
  writer->addIntegerElement(writer, "total_storage", static_cast<std::int64_t>(s.storageSize));
  writer->addIntegerElement(writer, "free_storage", static_cast<std::int64_t>(s.freeStorageSize));

  writer->beginObject(writer, "memory");
  writer->addUIntegerElement(writer, "size", s.memorySize);
  writer->addUIntegerElement(writer, "usable", s.usableMemory);
  writer->addUIntegerElement(writer, "free", s.freeMemory);
  writer->endContainer(writer);

  const auto& a = crash->AppState;
  writer->beginObject(writer, "application_stats");
  writer->addBooleanElement(writer, "application_active", a.applicationIsActive);
  writer->addBooleanElement(writer, "application_in_foreground", a.applicationIsInForeground);
  writer->addIntegerElement(writer, "launches_since_last_crash", a.launchesSinceLastCrash);
  writer->addIntegerElement(writer, "sessions_since_last_crash", a.sessionsSinceLastCrash);
  writer->addFloatingPointElement(writer, "active_time_since_last_crash", a.activeDurationSinceLastCrash);
  writer->addFloatingPointElement(writer, "background_time_since_last_crash", a.backgroundDurationSinceLastCrash);
  writer->addIntegerElement(writer, "sessions_since_launch", a.sessionsSinceLaunch);
  writer->addFloatingPointElement(writer, "active_time_since_launch", a.activeDurationSinceLaunch);
  writer->addFloatingPointElement(writer, "background_time_since_launch", a.backgroundDurationSinceLaunch);
  writer->endContainer(writer);

  writer->endContainer(writer);
}

void writeScope(const DozidiCrashReportWriter* writer, const char* key) {
  const CrashScopeMirror* scope = crashscopemirror_get();
  writer->beginObject(writer, key);
  struct Member {
    const char* key;
    const std::atomic<char*>* text;
  };
  const Member members[] = {
      {"user", &scope->user},         {"dist", &scope->dist},   {"context", &scope->context},
      {"environment", &scope->environment}, {"tags", &scope->tags}, {"extra", &scope->extras},
      {"fingerprint", &scope->fingerprint}, {"level", &scope->level},
  };
  // Each member is a complete JSON value of its own, closed where it ends.
  for (const Member& member : members) {
    if (const char* text = member.text->load()) writer->addJSONElement(writer, member.key, text, true);
  }
  constexpr int kMaxCrumbs = 1024;
  const char* crumbs[kMaxCrumbs];
  const int crumbCount = crashscopemirror_getBreadcrumbs(crumbs, kMaxCrumbs);
  if (crumbCount > 0) {
    writer->beginArray(writer, "breadcrumbs");
    for (int i = 0; i < crumbCount; ++i) writer->addJSONElement(writer, "crumb", crumbs[i], true);
    writer->endContainer(writer);
  }
  writer->endContainer(writer);
}

void writeUserSection(const DozidiCrashReportWriter* writer, const char* key, const DozidiCrash_MonitorContext* crash,
                      DozidiCrashBufferedWriter* bufferedWriter) {
  // Read without the setter's lock: in a crash the setter's thread is stopped.
  if (const char* userInfoJSON = g_userInfoJSON.load()) {
    writer->addJSONElement(writer, key, userInfoJSON, false);
  } else {
    writer->beginObject(writer, key);
  }
  // The app's own code may fault: what was written so far goes to the file first.
  DozidiCrashReportWriteCallback callback = g_userSectionWriteCallback.load();
  if (callback != nullptr && !crash->currentSnapshotUserReported) {
    dozidicrashfu_flushBufferedWriter(bufferedWriter);
    callback(writer);
  }
  writer->endContainer(writer);
}

void writeDebugInfo(const DozidiCrashReportWriter* writer, const char* key, const DozidiCrash_MonitorContext* crash) {
  writer->beginObject(writer, key);
  if (crash->consoleLogPath != nullptr) writer->addTextFileLinesElement(writer, "console_log", crash->consoleLogPath);
  writer->endContainer(writer);
}

// Opens the file and the encoder; false when the file cannot be created.
bool beginReport(const char* path, DozidiCrashBufferedWriter* bufferedWriter, char* writeBuffer, int writeBufferSize,
                 DozidiCrashJSONEncodeContext* jsonContext, DozidiCrashReportWriter* writer, int preparedFile = -1) {
  const bool opened =
      (preparedFile >= 0 &&
       dozidicrashfu_openBufferedWriterOnUnnamedFile(bufferedWriter, preparedFile, path, writeBuffer, writeBufferSize)) ||
      dozidicrashfu_openBufferedWriter(bufferedWriter, path, writeBuffer, writeBufferSize);
  if (!opened) return false;
  dozidicrashccd_freeze();
  prepareReportWriter(writer, jsonContext);
  dozidicrashjson_beginEncode(jsonContext, true, addJSONData, bufferedWriter);
  writer->beginObject(writer, "report");
  return true;
}

void endReport(DozidiCrashBufferedWriter* bufferedWriter, DozidiCrashJSONEncodeContext* jsonContext) {
  dozidicrashjson_endEncode(jsonContext);
  dozidicrashfu_closeBufferedWriter(bufferedWriter);
  dozidicrashccd_unfreeze();
}

}  // namespace

void dozidicrashreport_writeStandardReport(const DozidiCrash_MonitorContext* monitorContext, const char* path) {
  char stackBuffer[kWriteBufferSize];
  const bool holdsSectionBuffer = !g_sectionBufferTaken.exchange(true, std::memory_order_acquire);
  char* writeBuffer = holdsSectionBuffer ? g_sectionBuffer : stackBuffer;
  const int writeBufferSize = holdsSectionBuffer ? kSectionBufferSize : kWriteBufferSize;
  DozidiCrashBufferedWriter bufferedWriter;
  DozidiCrashJSONEncodeContext jsonContext;
  DozidiCrashReportWriter concreteWriter;
  const DozidiCrashReportWriter* writer = &concreteWriter;
  const int preparedFile = takePreparedReportFile();
  if (!beginReport(path, &bufferedWriter, writeBuffer, writeBufferSize, &jsonContext, &concreteWriter, preparedFile)) {
    if (holdsSectionBuffer) g_sectionBufferTaken.store(false, std::memory_order_release);
    return;
  }

  // The report goes out in two writes (each a costly system call): what the crash itself
  // tells, while the other threads stop, and the rest once they have. A fault in between still
  // leaves the first part in the file for the recrash report.
  writeReportInfo(writer, "report", "standard", monitorContext->eventID, monitorContext->System.processName);
  writeBinaryImages(writer, "binary_images");
  writeProcessState(writer, "process", monitorContext);
  writeSystemInfo(writer, "system", monitorContext);

  writer->beginObject(writer, "crash");
  writeError(writer, "error", monitorContext);
  dozidicrashfu_flushBufferedWriter(&bufferedWriter);
  // Everything from here on reads what the other threads hold: each is read once it has stopped,
  // and what follows the threads once all have.
  writeAllThreads(writer, "threads", monitorContext, g_introspectionEnabled.load(), holdsSectionBuffer);
  writer->endContainer(writer);

  writeScope(writer, "dozidi_sdk_scope");
  writeUserSection(writer, "user", monitorContext, &bufferedWriter);
  writeDebugInfo(writer, "debug", monitorContext);

  writer->endContainer(writer);
  endReport(&bufferedWriter, &jsonContext);
  if (holdsSectionBuffer) g_sectionBufferTaken.store(false, std::memory_order_release);
}

void dozidicrashreport_writeRecrashReport(const DozidiCrash_MonitorContext* monitorContext, const char* path) {
  // Static: the alternate stack is small and this runs at most once.
  static char tempPath[kDozidiCrashStorePathSize];
  const std::size_t pathLength = std::strlen(path);
  if (pathLength < 5 || pathLength + 1 > sizeof(tempPath)) return;
  std::memcpy(tempPath, path, pathLength - 5);
  std::memcpy(tempPath + pathLength - 5, ".old", 5);
  if (rename(path, tempPath) < 0) {
    DOZIDICRASHLOG_ERROR("Could not rename %s to %s: %s", path, tempPath, dozidicrashfmt_errorText(errno));
  }

  char writeBuffer[kWriteBufferSize];
  DozidiCrashBufferedWriter bufferedWriter;
  DozidiCrashJSONEncodeContext jsonContext;
  DozidiCrashReportWriter concreteWriter;
  const DozidiCrashReportWriter* writer = &concreteWriter;
  if (!beginReport(path, &bufferedWriter, writeBuffer, kWriteBufferSize, &jsonContext, &concreteWriter)) return;

  writer->addJSONFileElement(writer, "recrash_report", tempPath, true);
  dozidicrashfu_flushBufferedWriter(&bufferedWriter);
  if (unlink(tempPath) < 0) {
    DOZIDICRASHLOG_ERROR("Could not remove %s: %s", tempPath, dozidicrashfmt_errorText(errno));
  }
  writeReportInfo(writer, "report", "minimal", monitorContext->eventID, monitorContext->System.processName);
  dozidicrashfu_flushBufferedWriter(&bufferedWriter);

  writer->beginObject(writer, "crash");
  writeError(writer, "error", monitorContext);
  dozidicrashfu_flushBufferedWriter(&bufferedWriter);
  // A fault before the first report's threads were written leaves its suspension to finish.
  dozidicrashmc_finishSuspendEnvironment();
  if (monitorContext->offendingMachineContext != nullptr) {
    writeThread(writer, "crashed_thread", monitorContext, monitorContext->offendingMachineContext,
                crashedThreadIndex(monitorContext), false);
  }
  dozidicrashfu_flushBufferedWriter(&bufferedWriter);
  writer->endContainer(writer);

  writer->endContainer(writer);
  endReport(&bufferedWriter, &jsonContext);
}

void dozidicrashreport_prepare(const char* reportsFolder) {
  prepareAbortMessage();
  if (g_preparedReportFile.load() < 0) {
    const int fd = dozidicrashfu_openUnnamedFile(reportsFolder);
    // The report's blocks are taken now: a crash on a disk that filled up since still writes a
    // whole report into them. The file's length stays 0 until the crash writes.
    if (fd >= 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, kReservedReportBytes) != 0) {
      DOZIDICRASHLOG_ERROR("Could not reserve space for a crash report: %s", dozidicrashfmt_errorText(errno));
    }
    int none = -1;
    g_preparedReportFileOwner.store(getpid());
    if (fd >= 0 && !g_preparedReportFile.compare_exchange_strong(none, fd)) close(fd);
  }
  if (g_sectionBufferTaken.exchange(true, std::memory_order_acquire)) return;
  // A write to each page backs it now; a first write during the crash would stop for the fault.
  kernel::touchPagesInPlace(g_sectionBuffer, sizeof g_sectionBuffer);
  touchThreadsAheadPages();
  g_sectionBufferTaken.store(false, std::memory_order_release);
}

void dozidicrashreport_setUserInfoJSON(const char* userInfoJSON) {
  std::lock_guard<std::mutex> lock(g_userInfoMutex);
  char* copy = userInfoJSON != nullptr ? strdup(userInfoJSON) : nullptr;
  std::free(g_userInfoJSON.exchange(copy));
}

void dozidicrashreport_setIntrospectMemory(bool shouldIntrospectMemory) {
  g_introspectionEnabled.store(shouldIntrospectMemory);
}

void dozidicrashreport_setUserSectionWriteCallback(DozidiCrashReportWriteCallback userSectionWriteCallback) {
  g_userSectionWriteCallback.store(userSectionWriteCallback);
}
