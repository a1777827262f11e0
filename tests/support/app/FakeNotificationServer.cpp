/*
 * Puts a notification server on a D-Bus connection. It records every accepted Notify call in
 * notices and every CloseNotification id in closed, and answers with an error while refusal is
 * set. registered_ is true only when both the object path and the service name were taken.
 */
#include "tests/support/app/FakeNotificationServer.h"

#include <utility>

namespace trevio::testing {

FakeNotificationServer::FakeNotificationServer(QDBusConnection bus) : bus_(std::move(bus)) {
  registered_ =
      bus_.registerObject("/org/freedesktop/Notifications", this,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
      bus_.registerService("org.freedesktop.Notifications");
}

FakeNotificationServer::~FakeNotificationServer() {
  bus_.unregisterService("org.freedesktop.Notifications");
  bus_.unregisterObject("/org/freedesktop/Notifications");
}

uint FakeNotificationServer::Notify(const QString& applicationName, uint replacesID,
                                    const QString& icon, const QString& summary,
                                    const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout) {
  // While refusal is set, the caller gets a D-Bus error carrying that text, and nothing is
  // recorded.
  if (refusal) {
    sendErrorReply("org.freedesktop.Notifications.Error.Refused", *refusal);
    return 0;
  }
  // A nonzero replacesID is answered unchanged; otherwise nextID_ is handed out and advanced, so
  // two new notices get consecutive ids.
  const uint id = replacesID != 0 ? replacesID : nextID_++;
  notices.push_back(
      {id, applicationName, replacesID, icon, summary, body, actions, hints, expireTimeout});
  return id;
}

void FakeNotificationServer::CloseNotification(uint id) {
  closed.push_back(id);
  // The closing signal is sent for any id, including one that was never handed out.
  emit NotificationClosed(id, 3);
}

// Only these two capabilities are announced to callers.
QStringList FakeNotificationServer::GetCapabilities() {
  return {"actions", "body"};
}

}  // namespace trevio::testing
