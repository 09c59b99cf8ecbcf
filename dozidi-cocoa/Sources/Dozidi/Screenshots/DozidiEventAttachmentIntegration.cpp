#include "dozidi-cocoa/Sources/Dozidi/Screenshots/DozidiEventAttachmentIntegration.h"

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiException.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMechanism.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "platform/foundation/SystemCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace {

bool isAppHangEvent(const DozidiEvent& event) {
  if (!event.exceptions) return false;
  for (const auto& exception : *event.exceptions) {
    if (exception && exception->mechanism && exception->mechanism->type == "AppHang") return true;
  }
  return false;
}

}  // namespace

bool DozidiEventAttachmentIntegration::installWithOptions(const DozidiOptions& options) {
  if (!DozidiBaseIntegration::installWithOptions(options)) return false;
  auto client = DozidiSDK::currentHub()->getClient();
  if (client) {
    client->addAttachmentProcessor(shared_from_this());
  } else {
    DOZIDI_LOG_DEBUG(integrationName() + " has no client to add its attachments to events.");
  }
  {
    std::lock_guard guard(lock_);
    client_ = client;
  }
  registerCrashTimeCallback(true);
  return true;
}

void DozidiEventAttachmentIntegration::uninstall() {
  registerCrashTimeCallback(false);
  std::shared_ptr<DozidiClient> client;
  {
    std::lock_guard guard(lock_);
    client = client_.lock();
    client_.reset();
  }
  // The client it joined, which may no longer be the current hub's: a replaced hub's integrations
  // are uninstalled after the new hub took its place.
  if (client) client->removeAttachmentProcessor(shared_from_this());
}

std::vector<std::shared_ptr<DozidiAttachment>> DozidiEventAttachmentIntegration::processAttachments(
    std::vector<std::shared_ptr<DozidiAttachment>> attachments, const DozidiEvent& event) {
  if (event.isCrashEvent || (!event.exceptions && !event.error)) return attachments;
  // The main thread is the one that hangs: waiting for it to draw would hold the hang's event
  // back until the hang ends, or for ever. The event goes at once without screen attachments.
  if (isAppHangEvent(event)) return attachments;
  for (auto& attachment : eventAttachments()) attachments.push_back(std::move(attachment));
  return attachments;
}

void dozidi_noteAttachmentLeftOut(const char* folder, const char* what, DozidiCrashTimeCaptureResult result) {
  if (result == DozidiCrashTimeCaptureResult::Made || folder == nullptr || what == nullptr) return;
  const char* reason = result == DozidiCrashTimeCaptureResult::TimedOut ? "not made within the crash's time bound"
                       : result == DozidiCrashTimeCaptureResult::Failed ? "the capture failed"
                                                                        : "the capture could not start";
  char path[1024];
  const std::size_t folderLength = std::strlen(folder);
  const std::size_t nameLength = std::strlen(kDozidiAttachmentsLeftOutFileName);
  if (folderLength + nameLength + 2 > sizeof path) return;
  std::memcpy(path, folder, folderLength);
  path[folderLength] = '/';
  std::memcpy(path + folderLength + 1, kDozidiAttachmentsLeftOutFileName, nameLength + 1);
  // Never through a link nor into a FIFO that stands under the note's name.
  const int fd = foundation::openRegularFile(path, O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return;
  char line[256];
  std::size_t length = 0;
  for (const char* part : {what, ": ", reason, "\n"}) {
    const std::size_t partLength = std::strlen(part);
    if (length + partLength > sizeof line) break;
    std::memcpy(line + length, part, partLength);
    length += partLength;
  }
  (void)!write(fd, line, length);
  close(fd);
}
