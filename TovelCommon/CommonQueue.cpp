/*
 * Provides one dispatch queue for the whole process, made on first call and never destroyed, so
 * every caller shares it.
 */
#include "TovelCommon/CommonQueue.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NeverDestroyed.h"

namespace tovel {

const std::shared_ptr<dispatch::DispatchQueue>& commonQueue() {
  static const foundation::NeverDestroyed<std::shared_ptr<dispatch::DispatchQueue>> queue(
      dispatch::DispatchQueue::create("TovelCommon"));
  return *queue;
}

}  // namespace tovel
