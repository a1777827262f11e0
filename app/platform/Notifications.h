#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"

namespace trevio {

// One notification the application asks the desktop to show.
struct NotificationRequest {
  std::string identifier;  // the application's own name for it
  std::string title;
  std::string body;
  bool sound = false;

  bool operator==(const NotificationRequest&) const = default;
};

// The desktop's notification centre.
class NotificationCenter {
 public:
  using ResponseHandler = std::function<void(const std::string& identifier)>;

  virtual ~NotificationCenter() = default;

  // Whether the application may show notifications. Throws Error when the centre cannot be
  // asked at all.
  virtual Task<bool> requestAuthorization() = 0;
  // Shows `request` at once; one already shown under the same identifier is replaced. Throws
  // Error when the centre refuses it.
  virtual Task<> add(NotificationRequest request) = 0;
  // Withdraws the shown notifications with these identifiers. Returns at once.
  virtual void removeDelivered(std::vector<std::string> identifiers) = 0;
  // Called on the main thread with the identifier of each notification the user clicks.
  virtual void setResponseHandler(ResponseHandler handler) = 0;
};

// The freedesktop notification service ("org.freedesktop.Notifications") on `bus`. The
// service has no permission of its own: notifications are allowed when it answers, and
// refused when no notification server runs on the bus. Calls and signals go through `main`,
// the executor of the thread that builds it.
std::shared_ptr<NotificationCenter> makeFreedesktopNotifications(
    QDBusConnection bus, ExecutorRef main, QString applicationName = "TREVIO");

}  // namespace trevio
