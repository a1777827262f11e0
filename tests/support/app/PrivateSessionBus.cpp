/*
 * Starts a dbus-daemon from a configuration written into a temporary folder, reads the address it
 * prints, and hands out named connections to it. The destructor closes those connections before it
 * stops the daemon.
 */
#include "tests/support/app/PrivateSessionBus.h"

#include <QFile>

namespace trevio::testing {

PrivateSessionBus::PrivateSessionBus() {
  const QString config = dir_.filePath("bus.conf");
  QFile file(config);
  // When any start-up step fails, the constructor returns with address_ still empty, and
  // isRunning() then answers false.
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(
      QString(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
          .arg(dir_.path())
          .toUtf8());
  file.close();
  daemon_.start("dbus-daemon",
                {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
  if (!daemon_.waitForStarted(5000)) return;
  // "--print-address=1" makes the daemon write its address as one line on standard output. The
  // loop waits until that whole line is there, or until five seconds pass with no more output.
  while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
  }
  address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
  // The connections are closed first, so none is left pointing at a bus that has already gone.
  for (const auto& name : connectionNames_) QDBusConnection::disconnectFromBus(name);
  if (daemon_.state() != QProcess::NotRunning) {
    daemon_.terminate();
    // If a polite stop does not end the daemon within five seconds, it is killed, and the wait
    // that follows collects it.
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
    daemon_.waitForFinished(5000);
  }
}

QDBusConnection PrivateSessionBus::connect() {
  static int next = 0;
  const QString name = "trevio-test-bus-" + QString::number(++next);
  connectionNames_.push_back(name);
  return QDBusConnection::connectToBus(address_, name);
}

}  // namespace trevio::testing
