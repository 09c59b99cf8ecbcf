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
  // Without the store's answer the user's choice is not known: a store that stayed silent,
  // refused, failed or answered in another form tells nothing, whatever the bus says.
  if (!desktop.sessionBus || !desktop.notificationsAnswered) return {S::NotDetermined};
  if (desktop.notifications && !desktop.notifications->empty() && desktop.notifications->front() == "no") {
    return {S::Denied};
  }
  if (!desktop.notificationService) return {S::NotDetermined};
  // Nothing shows a notification while no service is on the bus, whatever the store says.
  if (!*desktop.notificationService) return {S::Denied};
  return {S::Authorized};
}

void UNUserNotificationCenter::getNotificationSettingsWithCompletionHandler(
    std::function<void(UNNotificationSettings)> completionHandler) {
  if (!completionHandler) return;
  dispatch::DispatchQueue::global()->async(
      [handler = std::move(completionHandler)] { handler(readNotificationSettings()); });
}

}  // namespace permissions
