#include "platform/permissions/UNUserNotificationCenter.h"

#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/permissions/DesktopPermissionStore.h"

namespace permissions {

UNUserNotificationCenter& UNUserNotificationCenter::currentNotificationCenter() {
  static auto* center = new UNUserNotificationCenter();
  return *center;
}

UNNotificationSettings UNUserNotificationCenter::readNotificationSettings() {
  const DesktopPermissions desktop = readDesktopPermissions(desktopAppId());
  using S = UNAuthorizationStatus;
  if (!desktop.sessionBus) return {S::NotDetermined};
  if (desktop.notifications && !desktop.notifications->empty() && desktop.notifications->front() == "no") {
    return {S::Denied};
  }
  // Nothing shows a notification while no service is on the bus, whatever the store says.
  if (!desktop.notificationService) return {S::Denied};
  return {S::Authorized};
}

void UNUserNotificationCenter::getNotificationSettingsWithCompletionHandler(
    std::function<void(UNNotificationSettings)> completionHandler) {
  if (!completionHandler) return;
  dispatch::DispatchQueue::global()->async(
      [handler = std::move(completionHandler)] { handler(readNotificationSettings()); });
}

}  // namespace permissions
