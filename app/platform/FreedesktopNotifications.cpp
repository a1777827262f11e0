/*
 * Shows notifications through the freedesktop notification service on D-Bus and passes clicks back
 * to the response handler. add sends Notify, passing the server id already held for the request's
 * identifier so a repeat replaces the notification on screen, and records the id the server
 * returns in shown_. removeDelivered, the ActionInvoked slot and the NotificationClosed slot all
 * look up that map, so an id is known only from the answer to add until the server reports it
 * closed. Every awaited method call goes through call(), which sends on the main executor and
 * resumes the coroutine with whatever reply came back. mutex_ guards shown_ and onResponse_.
 */
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <map>
#include <mutex>
#include <utility>

#include "app/platform/Notifications.h"
#include "core/models/Error.h"

namespace trevio {
namespace {

const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
const QString kInterface = "org.freedesktop.Notifications";

Error dbusError(const QDBusError& error) {
  // The D-Bus error name and message become an Error::Other with code 0.
  return Error(Error::Other{error.name().toStdString(), 0, error.message().toStdString()});
}

// No notification server on the bus (none running and none to start): nothing can be shown.
bool meansNoServer(const QDBusError& error) {
  // ServiceUnknown is tested by type, NameHasNoOwner by its name.
  return error.type() == QDBusError::ServiceUnknown ||
         error.name() == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

class FreedesktopNotifications : public QObject, public NotificationCenter {
  Q_OBJECT

 public:
  FreedesktopNotifications(QDBusConnection bus, ExecutorRef main, QString applicationName)
      : bus_(std::move(bus)), main_(std::move(main)), applicationName_(std::move(applicationName)) {
    // Only the notification server's own signals: any other peer on the bus could send them too.
    bus_.connect(kService, kPath, kInterface, "ActionInvoked", this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, "NotificationClosed", this,
                 SLOT(notificationClosed(uint, uint)));
  }

  Task<bool> requestAuthorization() override {
    // A bus that is not connected is an error, not a refusal: it throws instead of answering
    // false.
    if (!bus_.isConnected()) throw dbusError(bus_.lastError());
    // GetCapabilities serves only as a probe; any non-error reply means a server is there, and its
    // capabilities are not read.
    const QDBusMessage reply = co_await call(message("GetCapabilities"));
    if (reply.type() != QDBusMessage::ErrorMessage) co_return true;
    const QDBusError error(reply);
    // No server answers false; any other D-Bus error, a timeout for example, is thrown.
    if (meansNoServer(error)) co_return false;
    throw dbusError(error);
  }

  Task<> add(NotificationRequest request) override {
    if (!bus_.isConnected()) throw dbusError(bus_.lastError());
    QDBusMessage notify = message("Notify");
    QVariantMap hints;
    // The hint is sent only to silence a notification; with sound on, hints stay empty.
    if (!request.sound) hints.insert("suppress-sound", true);
    // The "default" action is what a click on the notification invokes.
    notify << applicationName_ << shownID(request.identifier) << QString()
           << QString::fromStdString(request.title) << QString::fromStdString(request.body)
           << QStringList{"default", "Open"} << hints << -1;
    // The Notify arguments are the application name, the id to replace (0 for a new notification),
    // an empty icon, summary, body, the action list, hints and an expiry of -1, the server's
    // default.
    const QDBusMessage reply = co_await call(notify);
    if (reply.type() == QDBusMessage::ErrorMessage) throw dbusError(QDBusError(reply));
    // A reply whose first argument is not a uint gives an invalid id and is thrown as an error.
    const QDBusPendingReply<uint> id(reply);
    if (!id.isValid()) throw dbusError(id.error());
    // The lock is taken only after the await; a repeated identifier overwrites its old id.
    std::lock_guard lock(mutex_);
    shown_[request.identifier] = id.value();
  }

  // Each close is sent without waiting for an answer, and the entry is erased at once; identifiers
  // not in shown_ are skipped.
  void removeDelivered(std::vector<std::string> identifiers) override {
    std::lock_guard lock(mutex_);
    for (const auto& identifier : identifiers) {
      const auto it = shown_.find(identifier);
      if (it == shown_.end()) continue;
      QDBusMessage close = message("CloseNotification");
      close << it->second;
      bus_.send(close);
      shown_.erase(it);
    }
  }

  void setResponseHandler(ResponseHandler handler) override {
    std::lock_guard lock(mutex_);
    onResponse_ = std::move(handler);
  }

 private slots:
  // Any action key counts as a response. The handler is copied under the lock and called after
  // unlocking, so it may call back into this object without deadlocking on the non-recursive
  // mutex.
  void actionInvoked(uint id, const QString&) {
    std::unique_lock lock(mutex_);
    const auto identifier = identifierOf(id);
    ResponseHandler handler = onResponse_;
    lock.unlock();
    if (identifier && handler) handler(*identifier);
  }

  // Forgetting the id makes the next add for that identifier start a new notification instead of
  // replacing a closed one.
  void notificationClosed(uint id, uint) {
    std::lock_guard lock(mutex_);
    if (const auto identifier = identifierOf(id)) shown_.erase(*identifier);
  }

 private:
  QDBusMessage message(const QString& method) const {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  }

  // The server's id of the notification shown under `identifier`, so a new one replaces it;
  // 0 when there is none.
  uint shownID(const std::string& identifier) {
    // Takes mutex_ itself, so a caller must not already hold it.
    std::lock_guard lock(mutex_);
    const auto it = shown_.find(identifier);
    return it == shown_.end() ? 0 : it->second;
  }

  // A linear scan over shown_ that takes no lock; callers hold mutex_.
  std::optional<std::string> identifierOf(uint id) const {
    for (const auto& [identifier, shownID] : shown_) {
      if (shownID == id) return identifier;
    }
    return std::nullopt;
  }

  // Sends `call` from the main thread, where the reply is watched, and answers the reply (an
  // error message included).
  Task<QDBusMessage> call(QDBusMessage outgoing) {
    co_return co_await suspendUntil<QDBusMessage>(
        [this, outgoing](Resumer<QDBusMessage> resume, const TaskContext&) {
          // The QPointer lets a task that runs after this object is destroyed still resume the
          // awaiting coroutine, with a Disconnected error message. Neither caller counts that as
          // no server, so it is thrown.
          main_->post([self = QPointer<FreedesktopNotifications>(this), outgoing, resume] {
            if (!self) {
              resume(QDBusMessage::createError(QDBusError::Disconnected, "gone"));
              return;
            }
            // The watcher is parented to this object, so it is destroyed with it if the reply
            // never arrives.
            auto* watcher = new QDBusPendingCallWatcher(self->bus_.asyncCall(outgoing), self);
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, self, [watcher, resume] {
              watcher->deleteLater();
              resume(watcher->reply());
            });
          });
          return std::function<void()>();
        });
  }

  QDBusConnection bus_;
  ExecutorRef main_;
  QString applicationName_;
  std::mutex mutex_;
  std::map<std::string, uint> shown_;  // identifier -> the server's id
  ResponseHandler onResponse_;
};

}  // namespace

std::shared_ptr<NotificationCenter> makeFreedesktopNotifications(QDBusConnection bus,
                                                                 ExecutorRef main,
                                                                 QString applicationName) {
  // The returned object must outlive its bus signals; the connections made in the constructor
  // target it directly.
  return std::make_shared<FreedesktopNotifications>(std::move(bus), std::move(main),
                                                    std::move(applicationName));
}

}  // namespace trevio

#include "FreedesktopNotifications.moc"
