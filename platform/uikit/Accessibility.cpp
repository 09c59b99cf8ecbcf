/*
 * Records every posted accessibility notification, in order, in a process-wide log, and holds a
 * VoiceOver flag that only setVoiceOverRunning changes.
 */
#include "platform/uikit/Accessibility.h"

#include "platform/foundation/NeverDestroyed.h"

namespace uikit {

namespace {
bool voiceOver = false;
}

std::vector<UIAccessibility::Posted>& UIAccessibility::log() {
  static foundation::NeverDestroyed<std::vector<Posted>> posted;
  return *posted;
}

void UIAccessibility::post(UIAccessibilityNotification notification, std::string argument) {
  // Only appends; nothing here trims the log.
  log().push_back({notification, std::move(argument)});
}

bool UIAccessibility::isVoiceOverRunning() { return voiceOver; }
void UIAccessibility::setVoiceOverRunning(bool running) { voiceOver = running; }

}  // namespace uikit
