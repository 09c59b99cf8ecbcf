/*
 * Times NSData file reads and writes as child spans of the span bound to the current hub's scope.
 * Each measure method wraps the original call it is given. It counts itself in a thread-local
 * nesting counter, starts a span only if it is the thread's outermost traced operation, runs the
 * call, and then finishes the span with the size of the data written or read. No span is made when
 * tracking is disabled, when the path lies inside the SDK's own folder, or when the scope has no
 * bound span. URL reads are traced only for file URLs, and they go through the path-based read.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/IO/DozidiNSDataTracker.h"

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSpan.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiFoundationHelpers.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/NSData.h"

namespace {

constexpr const char* kFileRead = "file.read";
constexpr const char* kFileWrite = "file.write";

/// The traced file operations under way on this thread: none outside of any. A read or write
/// that runs inside another one (the path read calling the read with options, a write calling
/// another write) is part of the outer operation's span.
thread_local std::optional<int> trackingCounter;

/// Ends the thread's count of one operation however the operation returns.
struct TrackingScope {
  // The first scope on a thread sees no count, is outermost, and sets the count to 1; a nested
  // read sees 1, is not outermost, and raises the count to 2.
  TrackingScope() : outermost(!trackingCounter) { trackingCounter = trackingCounter.value_or(0) + 1; }
  // Unwinding lowers the count from 2 to 1, then resets it to none rather than 0, so outside any
  // operation the thread's counter reads as none.
  ~TrackingScope() {
    if (*trackingCounter > 1) {
      --*trackingCounter;
    } else {
      trackingCounter.reset();
    }
  }
  // A copy would unwind the count a second time, so copying is not allowed.
  TrackingScope(const TrackingScope&) = delete;
  TrackingScope& operator=(const TrackingScope&) = delete;
  const bool outermost;
};

// Trailing slashes are trimmed except for a lone "/": "/a/b/" gives "b", "///" gives "/", and a
// name without a slash comes back as it is.
std::string lastPathComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos || trimmed == "/" ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

std::shared_ptr<DozidiNSDataTracker> DozidiNSDataTracker::sharedInstance() {
  // Never destroyed: swizzled methods reach it from any thread, also from threads that still
  // finish work while the process exits and runs its static destructors.
  static const foundation::NeverDestroyed<std::shared_ptr<DozidiNSDataTracker>> instance(
      std::make_shared<DozidiNSDataTracker>());
  return *instance;
}

void DozidiNSDataTracker::enable() {
  std::lock_guard guard(lock_);
  isEnabled_ = true;
}

void DozidiNSDataTracker::disable() {
  std::lock_guard guard(lock_);
  isEnabled_ = false;
}

bool DozidiNSDataTracker::isEnabled() const {
  std::lock_guard guard(lock_);
  return isEnabled_;
}

// Reports the calling thread's current nesting: none outside any traced operation, and 2 inside a
// read nested in another.
std::optional<int> DozidiNSDataTracker::trackingCounterOfCurrentThread() { return trackingCounter; }

bool DozidiNSDataTracker::measureNSData(const foundation::Data& data, const std::string& path, bool useAuxiliaryFile,
                                        const WriteAtomicallyMethod& method) {
  TrackingScope scope;
  // The span is null for nested calls and whenever spanForPath declines, so only the outer write
  // is timed.
  auto span = scope.outermost ? startTrackingWritingNSData(data, path) : nullptr;
  const bool result = method(path, useAuxiliaryFile);
  // Finishing after the call makes the span cover the whole write; the size recorded is the data's
  // size whether or not the write succeeded.
  if (span) finishTrackingNSData(&data, span);
  return result;
}

bool DozidiNSDataTracker::measureNSData(const foundation::Data& data, const std::string& path, std::uint32_t options,
                                        foundation::Error* error, const WriteOptionsMethod& method) {
  TrackingScope scope;
  auto span = scope.outermost ? startTrackingWritingNSData(data, path) : nullptr;
  const bool result = method(path, options, error);
  if (span) finishTrackingNSData(&data, span);
  return result;
}

runtime::NSData* DozidiNSDataTracker::measureNSDataFromFile(const std::string& path, const ReadFileMethod& method) {
  TrackingScope scope;
  auto span = scope.outermost ? startTrackingReadingFilePath(path) : nullptr;
  auto result = method(path);
  // A failed read returns null, and its span records a size of 0.
  if (span) finishTrackingNSData(result ? &result->data() : nullptr, span);
  return result;
}

runtime::NSData* DozidiNSDataTracker::measureNSDataFromFile(const std::string& path, std::uint32_t options,
                                                            foundation::Error* error,
                                                            const ReadFileOptionsMethod& method) {
  TrackingScope scope;
  auto span = scope.outermost ? startTrackingReadingFilePath(path) : nullptr;
  auto result = method(path, options, error);
  if (span) finishTrackingNSData(result ? &result->data() : nullptr, span);
  return result;
}

runtime::NSData* DozidiNSDataTracker::measureNSDataFromURL(const foundation::URL& url, std::uint32_t options,
                                                           foundation::Error* error, const ReadURLMethod& method) {
  // Non-file URLs pass straight through, without counting or a span.
  if (!url.isFileURL()) return method(url, options, error);
  // The wrapper drops the path it is given and calls the original with the URL, forwarding the
  // options and error it receives.
  return measureNSDataFromFile(url.path(), options, error,
                               [&](const std::string&, std::uint32_t o, foundation::Error* e) { return method(url, o, e); });
}

std::shared_ptr<DozidiSpan> DozidiNSDataTracker::startTrackingWritingNSData(const foundation::Data& data,
                                                                           const std::string& path) {
  return spanForPath(path, kFileWrite, data.size());
}

std::shared_ptr<DozidiSpan> DozidiNSDataTracker::startTrackingReadingFilePath(const std::string& path) {
  // Reads start with size 0, so their description is just the file name.
  return spanForPath(path, kFileRead, 0);
}

std::shared_ptr<DozidiSpan> DozidiNSDataTracker::spanForPath(const std::string& path, const std::string& operation,
                                                             std::uint64_t size) {
  // Both checks run before the scope is asked, so a disabled tracker or an ignored path never
  // creates a child span.
  if (!isEnabled() || ignoreFile(path)) return nullptr;
  std::shared_ptr<DozidiSpan> child;
  DozidiSDK::currentHub()->scope()->useSpan([&](const std::shared_ptr<DozidiSpan>& bound) {
    if (bound) child = bound->startChildWithOperation(operation, transactionDescriptionForFile(path, size));
  });
  if (!child) {
    DOZIDI_LOG_DEBUG("No transaction bound to scope. Won't track file IO operation.");
    return nullptr;
  }
  DOZIDI_LOG_DEBUG("DozidiNSDataTracker automatically started a new span with description: " +
                   child->context()->spanDescription().value_or("") + ", operation: " + operation);
  // The description has only the file's last component, so the full path is kept as span data.
  child->setDataValue(path, "file.path");
  return child;
}

bool DozidiNSDataTracker::ignoreFile(const std::string& path) const {
  auto client = DozidiSDK::currentHub()->getClient();
  // Without a client or a file manager, no path is ignored.
  if (!client || !client->fileManager()) return false;
  std::string folder = client->fileManager()->dozidiPath();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  // A sibling folder that only shares the prefix ("…/io.dozidi-other") is not the SDK's own.
  return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

std::string DozidiNSDataTracker::transactionDescriptionForFile(const std::string& path, std::uint64_t fileSize) {
  const std::string name = lastPathComponent(path);
  // For example, "/tmp/a.json" with size 0 gives "a.json"; with a nonzero size, the formatter's
  // byte count follows in parentheses.
  if (fileSize == 0) return name;
  return name + " (" + DozidiByteCountFormatter::bytesCountDescription(fileSize) + ")";
}

void DozidiNSDataTracker::finishTrackingNSData(const foundation::Data* data,
                                               const std::shared_ptr<DozidiSpan>& span) {
  // The size is taken from the data at finish time; when there is no data, 0 is recorded.
  span->setDataValue(static_cast<std::uint64_t>(data ? data->size() : 0), "file.size");
  span->finish();
  DOZIDI_LOG_DEBUG("DozidiNSDataTracker automatically finished span " + span->context()->spanDescription().value_or(""));
}
