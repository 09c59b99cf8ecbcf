/*
 * Tracks launches, sessions and active or background time since launch and since the last crash,
 * in one global state record. dozidicrashstate_loadState runs first: it stores the file path and
 * start time and decodes the previous launch's JSON file into the state through the load
 * callbacks. Enabling through the monitor API turns those loaded values into this launch's
 * counters and saves them, and the notify calls are ignored until then. Each save encodes the
 * state into a stack buffer padded to a fixed size, then replaces the file, or overwrites it in
 * place when the replacement fails.
 */
#include "DozidiCrashMonitor_AppState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFileUtils.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFormat.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashJSON.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashLogger.h"
#include "platform/foundation/SystemCalls.h"

namespace {

// This version is written into every save, and on load any other value makes decoding fail.
constexpr int kFormatVersion = 1;
constexpr int kPathSize = 500;
// This is the size limit passed to readEntireFile when loading.
constexpr std::int64_t kMaxStateFileSize = 50'000;
// This is the scratch buffer the decoder uses for names and string values.
constexpr int kStringBufferSize = 1000;

DozidiCrash_AppState g_state{};
// A fixed array: the crash path saves to it without allocating.
char g_stateFilePath[kPathSize];
double g_initializationTime = 0;
std::atomic<bool> g_isEnabled{false};
// Set by dozidicrashstate_keepLastLaunchCrash, this makes the saved crashedLastLaunch true even
// when this launch has not crashed.
std::atomic<bool> g_keepsLastLaunchCrash{false};
// Tests install a clock here; null means the wall clock read by now().
std::atomic<double (*)()> g_timeSource{nullptr};

double now() {
  if (double (*source)() = g_timeSource.load()) return source();
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  // The seconds and microseconds are combined into fractional seconds; for example, tv_sec 100 and
  // tv_usec 250000 give 100.25.
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1'000'000.0;
}

// Loading ----------------------------------------------------------------------------------

int onBoolean(const char* name, bool value, void*) {
  // Only named values are accepted, and unknown names are ignored without error, so extra keys in
  // the file do not stop the load.
  if (name == nullptr) return DozidiCrashJSON_ERROR_INVALID_DATA;
  if (std::strcmp(name, "crashedLastLaunch") == 0) g_state.crashedLastLaunch = value;
  return DozidiCrashJSON_OK;
}

int onFloat(const char* name, double value, void*) {
  if (name == nullptr) return DozidiCrashJSON_ERROR_INVALID_DATA;
  if (std::strcmp(name, "durationFromCrashStateInitToLastCrash") == 0) {
    g_state.durationFromCrashStateInitToLastCrash = value;
  } else if (std::strcmp(name, "activeDurationSinceLastCrash") == 0) {
    g_state.activeDurationSinceLastCrash = value;
  } else if (std::strcmp(name, "backgroundDurationSinceLastCrash") == 0) {
    g_state.backgroundDurationSinceLastCrash = value;
  }
  return DozidiCrashJSON_OK;
}

// The counters are 32-bit, so larger values saturate; for example, 5000000000 is stored as
// 2147483647.
std::int32_t clampToInt32(std::int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

int onInteger(const char* name, std::int64_t value, void* userData) {
  if (name == nullptr) return DozidiCrashJSON_ERROR_INVALID_DATA;
  // The version is checked whenever the key is met, not only when it comes first, so keys decoded
  // before it have already been stored.
  if (std::strcmp(name, "version") == 0 && value != kFormatVersion) {
    DOZIDICRASHLOG_ERROR("Expected version 1 but got %lld", static_cast<long long>(value));
    return DozidiCrashJSON_ERROR_INVALID_DATA;
  }
  if (std::strcmp(name, "launchesSinceLastCrash") == 0) g_state.launchesSinceLastCrash = clampToInt32(value);
  if (std::strcmp(name, "sessionsSinceLastCrash") == 0) g_state.sessionsSinceLastCrash = clampToInt32(value);
  // A duration that happens to be whole is written as an integer.
  return onFloat(name, static_cast<double>(value), userData);
}

int onIgnoredNamed(const char* name, void*) {
  return name == nullptr ? DozidiCrashJSON_ERROR_INVALID_DATA : DozidiCrashJSON_OK;
}
int onIgnoredString(const char* name, const char*, void* userData) { return onIgnoredNamed(name, userData); }
int onBeginContainer(const char* name, void* userData) {
  // The top-level object has no name; every other element needs one.
  auto* depth = static_cast<int*>(userData);
  // The depth counter lives in userData; the top-level object at depth 0 may be unnamed, but an
  // array nested inside an array has a null name and fails.
  if (*depth > 0 && name == nullptr) return DozidiCrashJSON_ERROR_INVALID_DATA;
  ++*depth;
  return DozidiCrashJSON_OK;
}
int onEndContainer(void* userData) {
  --*static_cast<int*>(userData);
  return DozidiCrashJSON_OK;
}
int onEndData(void*) { return DozidiCrashJSON_OK; }

// The entries follow the callback struct's field order, and onBeginContainer serves both objects
// and arrays.
constexpr DozidiCrashJSONDecodeCallbacks kLoadCallbacks = {
    onBoolean, onFloat, onInteger, onIgnoredNamed, onIgnoredString, onBeginContainer, onBeginContainer,
    onEndContainer, onEndData,
};

// Saving -----------------------------------------------------------------------------------

// The size of every saved state file: the state's text is a few hundred bytes at most.
constexpr int kStateFileReserve = 768;

/// Runs during a crash: no allocation, no locks.
/// Overwrites the existing file's bytes without growing it: the new text, then blanks up to the
/// old length (white space after the object is valid JSON). Fails when the text is longer than
/// the file.
bool overwriteInPlace(const char* path, const char* bytes, int length) {
  // Only the file saved before: nothing that stands in its place is followed or waited for.
  const int fd = foundation::openRegularFile(path, O_WRONLY);
  if (fd < 0) return false;
  struct stat status {};
  // A file shorter than the new text fails before anything is written, so the old contents stay
  // intact.
  bool written = ::fstat(fd, &status) == 0 && status.st_size >= length &&
                 dozidicrashfu_writeBytesToFD(fd, bytes, length);
  char blanks[64];
  std::memset(blanks, ' ', sizeof blanks);
  // The remainder is blanked in chunks of at most 64; for example, a 900-byte file with 768 new
  // bytes gets chunks of 64, 64 and 4.
  for (off_t left = written ? status.st_size - length : 0; written && left > 0;) {
    const int chunk = left < static_cast<off_t>(sizeof blanks) ? static_cast<int>(left) : static_cast<int>(sizeof blanks);
    written = dozidicrashfu_writeBytesToFD(fd, blanks, chunk);
    left -= chunk;
  }
  // A failed close also counts as a failed save.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    DOZIDICRASHLOG_ERROR("%s: cannot overwrite in place", path);
    return false;
  }
  return true;
}

int writeToFile(const char* data, int length, void* userData) {
  auto* writer = static_cast<DozidiCrashBufferedWriter*>(userData);
  return dozidicrashfu_writeBufferedWriter(writer, data, length) ? DozidiCrashJSON_OK
                                                                 : DozidiCrashJSON_ERROR_CANNOT_ADD_DATA;
}

int encodeState(DozidiCrashJSONEncodeContext* encoder) {
  int result = dozidicrashjson_beginObject(encoder, nullptr);
  if (result == DozidiCrashJSON_OK) result = dozidicrashjson_addIntegerElement(encoder, "version", kFormatVersion);
  if (result == DozidiCrashJSON_OK) {
    // For the next launch, crashedLastLaunch means that this launch crashed.
    result = dozidicrashjson_addBooleanElement(encoder, "crashedLastLaunch",
                                               g_state.crashedThisLaunch || g_keepsLastLaunchCrash.load());
  }
  if (result == DozidiCrashJSON_OK) {
    // The duration is 0 unless this launch crashed.
    const double duration = g_state.crashedThisLaunch ? now() - g_initializationTime : 0.0;
    result = dozidicrashjson_addFloatingPointElement(encoder, "durationFromCrashStateInitToLastCrash", duration);
  }
  if (result == DozidiCrashJSON_OK) {
    result = dozidicrashjson_addFloatingPointElement(encoder, "activeDurationSinceLastCrash",
                                                      g_state.activeDurationSinceLastCrash);
  }
  if (result == DozidiCrashJSON_OK) {
    result = dozidicrashjson_addFloatingPointElement(encoder, "backgroundDurationSinceLastCrash",
                                                      g_state.backgroundDurationSinceLastCrash);
  }
  if (result == DozidiCrashJSON_OK) {
    result = dozidicrashjson_addIntegerElement(encoder, "launchesSinceLastCrash", g_state.launchesSinceLastCrash);
  }
  if (result == DozidiCrashJSON_OK) {
    result = dozidicrashjson_addIntegerElement(encoder, "sessionsSinceLastCrash", g_state.sessionsSinceLastCrash);
  }
  if (result == DozidiCrashJSON_OK) result = dozidicrashjson_endEncode(encoder);
  return result;
}

void saveIfPossible() {
  // An empty path means loadState was not called or rejected the path, so the state then lives in
  // memory only.
  if (g_stateFilePath[0] != '\0') dozidicrashstate_saveState(g_stateFilePath);
}

// Monitor ----------------------------------------------------------------------------------

void setEnabled(bool isEnabled) {
  // Repeating the same setting is a no-op, so counters are never incremented twice in one launch.
  if (isEnabled == g_isEnabled.load()) return;
  g_isEnabled.store(isEnabled);
  if (!isEnabled) return;
  g_state.sessionsSinceLaunch = 1;
  g_state.activeDurationSinceLaunch = 0;
  g_state.backgroundDurationSinceLaunch = 0;
  // After a crash the counters restart at 1, counting this launch; otherwise they grow, so a
  // loaded launchesSinceLastCrash of 3 becomes 4.
  if (g_state.crashedLastLaunch) {
    g_state.activeDurationSinceLastCrash = 0;
    g_state.backgroundDurationSinceLastCrash = 0;
    g_state.launchesSinceLastCrash = 1;
    g_state.sessionsSinceLastCrash = 1;
  } else {
    g_state.launchesSinceLastCrash++;
    g_state.sessionsSinceLastCrash++;
  }
  g_state.crashedThisLaunch = false;
  g_state.applicationIsInForeground = true;
  // Saving at once records this launch's counts even if the process is killed before any other
  // save.
  saveIfPossible();
}

bool isEnabled() { return g_isEnabled.load(); }

void addContextualInfoToEvent(DozidiCrash_MonitorContext* event) {
  if (!g_isEnabled.load()) return;
  auto& facts = event->AppState;
  facts.applicationIsActive = g_state.applicationIsActive;
  facts.applicationIsInForeground = g_state.applicationIsInForeground;
  facts.appStateTransitionTime = g_state.appStateTransitionTime;
  facts.activeDurationSinceLastCrash = g_state.activeDurationSinceLastCrash;
  facts.backgroundDurationSinceLastCrash = g_state.backgroundDurationSinceLastCrash;
  facts.activeDurationSinceLaunch = g_state.activeDurationSinceLaunch;
  facts.backgroundDurationSinceLaunch = g_state.backgroundDurationSinceLaunch;
  facts.crashedLastLaunch = g_state.crashedLastLaunch;
  facts.crashedThisLaunch = g_state.crashedThisLaunch;
  facts.launchesSinceLastCrash = g_state.launchesSinceLastCrash;
  facts.sessionsSinceLastCrash = g_state.sessionsSinceLastCrash;
  facts.sessionsSinceLaunch = g_state.sessionsSinceLaunch;
}

constexpr DozidiCrashMonitorAPI kAPI = {setEnabled, isEnabled, addContextualInfoToEvent};

}  // namespace

// Every call resets the state, the path and the start time before reading, so a failed load leaves
// a zeroed state.
void dozidicrashstate_loadState(const char* stateFilePath) {
  g_initializationTime = now();
  g_state = DozidiCrash_AppState{};
  g_stateFilePath[0] = '\0';
  // Paths of 500 characters or more are rejected, since the terminator must also fit.
  if (std::strlen(stateFilePath) >= sizeof g_stateFilePath) {
    // A cut path could name another file: the state is then kept in memory only.
    DOZIDICRASHLOG_ERROR("State file path too long: %s", stateFilePath);
    return;
  }
  dozidicrashfmt_format(g_stateFilePath, sizeof g_stateFilePath, "%s", stateFilePath);
  dozidicrashfu_removeAbandonedTemporaries(stateFilePath);
  // A missing or unreadable file is the first-launch case: the state stays zeroed, and no error is
  // logged.
  if (::access(stateFilePath, R_OK) != 0) return;
  const std::optional<std::string> text = dozidicrashfu_readEntireFile(stateFilePath, kMaxStateFileSize);
  if (!text) {
    DOZIDICRASHLOG_ERROR("%s: Could not load file", stateFilePath);
    return;
  }
  char stringBuffer[kStringBufferSize];
  int depth = 0;
  int errorOffset = 0;
  // The callbacks fill g_state as decoding proceeds, so fields decoded before an error keep their
  // values.
  const int result = dozidicrashjson_decode(text->data(), static_cast<int>(text->size()), stringBuffer,
                                            sizeof stringBuffer, &kLoadCallbacks, &depth, &errorOffset);
  if (result != DozidiCrashJSON_OK) {
    DOZIDICRASHLOG_ERROR("%s, offset %d: %s", stateFilePath, errorOffset, dozidicrashjson_stringForError(result));
  }
}

bool dozidicrashstate_saveState(const char* path) {
  // The state is a few hundred bytes: encoded into memory first and written at once, not a call
  // per token (this also runs in the crash path). The writer has no file: more than the buffer
  // holds is an error.
  char buffer[1024];
  DozidiCrashBufferedWriter writer{buffer, sizeof buffer, 0, -1};
  DozidiCrashJSONEncodeContext encoder;
  dozidicrashjson_beginEncode(&encoder, true, writeToFile, &writer);
  const int result = encodeState(&encoder);
  if (result != DozidiCrashJSON_OK) {
    DOZIDICRASHLOG_ERROR("%s: %s", path, dozidicrashjson_stringForError(result));
    return false;
  }
  // Every save is blanked out to the same size, so that the in-place overwrite below always has
  // room for the next state, whatever the width of its numbers.
  while (writer.position < kStateFileReserve) buffer[writer.position++] = ' ';
  if (dozidicrashfu_replaceFile(path, buffer, writer.position)) return true;
  // A full disk refuses the new file. The existing one is overwritten in place instead, so that
  // the next launch still learns that this launch crashed.
  return overwriteInPlace(path, buffer, writer.position);
}

void dozidicrashstate_notifyAppActive(bool isActive) {
  if (!g_isEnabled.load()) return;
  g_state.applicationIsActive = isActive;
  // Becoming active records the start time; becoming inactive adds the elapsed time, so active at
  // 100 and inactive at 130 adds 30.
  if (isActive) {
    g_state.appStateTransitionTime = now();
    return;
  }
  const double duration = now() - g_state.appStateTransitionTime;
  g_state.activeDurationSinceLaunch += duration;
  g_state.activeDurationSinceLastCrash += duration;
}

void dozidicrashstate_notifyAppInForeground(bool isInForeground) {
  if (!g_isEnabled.load()) return;
  g_state.applicationIsInForeground = isInForeground;
  // Going to the background stores the transition time and saves; returning adds the background
  // time and counts a new session.
  if (!isInForeground) {
    g_state.appStateTransitionTime = now();
    saveIfPossible();
    return;
  }
  const double duration = now() - g_state.appStateTransitionTime;
  g_state.backgroundDurationSinceLaunch += duration;
  g_state.backgroundDurationSinceLastCrash += duration;
  g_state.sessionsSinceLastCrash++;
  g_state.sessionsSinceLaunch++;
}

void dozidicrashstate_notifyAppTerminate() {
  if (!g_isEnabled.load()) return;
  // Termination counts the time since the last transition as background time.
  g_state.backgroundDurationSinceLastCrash += now() - g_state.appStateTransitionTime;
  saveIfPossible();
}

void dozidicrashstate_notifyAppCrash() {
  if (!g_isEnabled.load()) return;
  // A crash while active adds active time, and a crash in the background adds background time; a
  // crash in the foreground while inactive adds none.
  if (g_state.applicationIsActive || !g_state.applicationIsInForeground) {
    const double duration = now() - g_state.appStateTransitionTime;
    if (g_state.applicationIsActive) {
      g_state.activeDurationSinceLaunch += duration;
      g_state.activeDurationSinceLastCrash += duration;
    } else {
      g_state.backgroundDurationSinceLaunch += duration;
      g_state.backgroundDurationSinceLastCrash += duration;
    }
  }
  g_state.crashedThisLaunch = true;
  saveIfPossible();
}

// This returns the live state, so the values seen through it change with later notify calls.
const DozidiCrash_AppState* dozidicrashstate_currentState() { return &g_state; }

void dozidicrashstate_keepLastLaunchCrash(bool keeps) {
  // exchange returns the previous setting, so a save happens only when the setting actually
  // changes.
  if (!g_isEnabled.load() || g_keepsLastLaunchCrash.exchange(keeps) == keeps) return;
  saveIfPossible();
}

const DozidiCrashMonitorAPI* dozidicrashcm_appstate_getAPI() { return &kAPI; }

// Declared for tests in tests/CrashStateTesting.h.
void dozidicrashstate_setTimeSourceForTesting(double (*source)());

// Passing null restores the gettimeofday clock.
void dozidicrashstate_setTimeSourceForTesting(double (*source)()) { g_timeSource.store(source); }
