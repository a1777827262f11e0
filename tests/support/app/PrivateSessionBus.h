#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace trevio::testing {

// A D-Bus message bus of the test's own (dbus-daemon with a configuration that lets every
// connection own any name), so the desktop services that live on the session bus can be
// played by fakes in the test. Stopped with the object.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool isRunning() const { return !address_.isEmpty(); }
  const QString& address() const { return address_; }
  // A new connection to the bus, under a name unique to this process.
  QDBusConnection connect();

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  QStringList connectionNames_;
};

}  // namespace trevio::testing
