/*
 * Keeps breadcrumbs on disk as JSON lines, one object per line, in two files that take turns, so a
 * run killed at any moment leaves its latest trail for the next launch. The constructor opens file
 * one. Each stored line raises a counter, and when the counter reaches maxBreadcrumbs_ the other
 * file is recreated empty and takes over. Every write, switch and deletion runs under lock_, and
 * clearBreadcrumbs removes both files and starts again on file one.
 */
#include "dozidi-cocoa/Sources/Dozidi/OutOfMemory/DozidiOutOfMemoryScopeObserver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/SystemCalls.h"

DozidiOutOfMemoryScopeObserver::DozidiOutOfMemoryScopeObserver(std::int64_t maxBreadcrumbs,
                                                               std::shared_ptr<DozidiFileManager> fileManager)
    : fileManager_(std::move(fileManager)), maxBreadcrumbs_(maxBreadcrumbs) {
  std::lock_guard guard(lock_);
  switchFileHandle();
}

DozidiOutOfMemoryScopeObserver::~DozidiOutOfMemoryScopeObserver() { closeHandle(); }

void DozidiOutOfMemoryScopeObserver::addSerializedBreadcrumb(const foundation::Dictionary& crumb) {
  auto data = foundation::JSONSerialization::dataWithJSONObject(foundation::Value(crumb));
  if (!data.ok()) {
    DOZIDI_LOG_ERROR("Error serializing breadcrumb: " + data.error().localizedDescription());
    return;
  }
  std::lock_guard guard(lock_);
  store(*data);
}

void DozidiOutOfMemoryScopeObserver::clearBreadcrumbs() {
  std::lock_guard guard(lock_);
  // The two files go first, and the handle is closed, so that switchFileHandle finds no active
  // path and reopens file one.
  deleteFiles();
  switchFileHandle();
}

void DozidiOutOfMemoryScopeObserver::closeHandle() {
  if (fileHandle_ >= 0) ::close(fileHandle_);
  fileHandle_ = -1;
}

void DozidiOutOfMemoryScopeObserver::switchFileHandle() {
  const std::string& one = fileManager_->breadcrumbsFilePathOne();
  // Any active path other than file one leads back to file one, including the empty path that
  // deleteFiles leaves.
  const std::string& next = activeFilePath_ == one ? fileManager_->breadcrumbsFilePathTwo() : one;
  closeHandle();
  activeFilePath_ = next;
  // A file made anew: whatever stood under the name (the older lines, a link, a FIFO) goes first,
  // and nothing put there meanwhile is followed or written into.
  for (int attempt = 0; attempt < 2 && fileHandle_ < 0; ++attempt) {
    ::unlink(next.c_str());
    // O_EXCL makes the open fail if anything reappeared under the name after the unlink, and the
    // loop then unlinks and tries once more.
    fileHandle_ = foundation::openRegularFile(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
  }
  if (fileHandle_ < 0) DOZIDI_LOG_ERROR("Couldn't open file handle for " + next);
}

void DozidiOutOfMemoryScopeObserver::store(const std::string& line) {
  if (fileHandle_ >= 0) {
    // One write per line: a process killed mid-way leaves at most one partial last line, which
    // the next launch passes over.
    const off_t end = ::lseek(fileHandle_, 0, SEEK_END);
    // The offset is only read for the log message on failure.
    if (const int error = foundation::writeFully(fileHandle_, line + "\n"); error != 0) {
      DOZIDI_LOG_ERROR("Error while writing data to end file with size (" + std::to_string(end < 0 ? 0 : end) +
                       "): " + std::strerror(error) + " ");
    }
  }
  // The counter rises even when no handle is open, so a failed open is retried at the next switch.
  breadcrumbCounter_ += 1;
  if (breadcrumbCounter_ >= maxBreadcrumbs_) {
    switchFileHandle();
    breadcrumbCounter_ = 0;
  }
}

void DozidiOutOfMemoryScopeObserver::deleteFiles() {
  closeHandle();
  activeFilePath_.reset();
  breadcrumbCounter_ = 0;
  ::unlink(fileManager_->breadcrumbsFilePathOne().c_str());
  ::unlink(fileManager_->breadcrumbsFilePathTwo().c_str());
}
