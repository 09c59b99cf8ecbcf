/*
 * Hands a file watch's problem to the main queue, where the default notification centre posts it
 * with the message and the ended flag in its user info.
 */
#include "platform/foundation/FileWatchProblem.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

namespace foundation {

void postFileWatchProblem(const std::string& message, bool ended) {
  // The block captures `message` and `ended` by value because this call returns before the block
  // runs on the main queue.
  dispatch::DispatchQueue::main()->async([message, ended] {
    NotificationCenter::defaultCenter().post(FileWatchProblemNotification, Value{},
                                             Dictionary{{"message", message}, {"ended", ended}});
  });
}

}  // namespace foundation
