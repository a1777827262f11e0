#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace trevio::testing {

// A notification server ("org.freedesktop.Notifications") on a test bus: records what it is
// asked to show and close, and plays the user's clicks.
class FakeNotificationServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notice {
    uint id = 0;
    QString applicationName;
    uint replacesID = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
  };

  // Takes the service's name and object path on `bus`.
  explicit FakeNotificationServer(QDBusConnection bus);
  ~FakeNotificationServer() override;

  bool isRegistered() const { return registered_; }

  std::vector<Notice> notices;
  std::vector<uint> closed;
  // When set, Notify answers this D-Bus error message instead of showing anything.
  std::optional<QString> refusal;

  // The user clicks notification `id`.
  void click(uint id) { emit ActionInvoked(id, "default"); }
  // The user dismisses notification `id`.
  void dismiss(uint id) { emit NotificationClosed(id, 2); }

 public slots:
  uint Notify(const QString& applicationName, uint replacesID, const QString& icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expireTimeout);
  void CloseNotification(uint id);
  QStringList GetCapabilities();

 signals:
  void ActionInvoked(uint id, const QString& actionKey);
  void NotificationClosed(uint id, uint reason);

 private:
  QDBusConnection bus_;
  bool registered_ = false;
  uint nextID_ = 100;
};

}  // namespace trevio::testing
