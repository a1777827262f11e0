#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/platform/ClockTimer.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Duration.h"
#include "core/runtime/Executor.h"

namespace trevio {

struct PairingSocketOptions {
  ClockRef clock = std::make_shared<LiveClock>();
  ExecutorRef executor;  // the main executor; required
  // The web-service client's cookies for an http(s) address. The service ties the socket to
  // the signed-in user by the session cookie on the upgrade request; none: no cookies are sent.
  std::function<QList<QNetworkCookie>(const QUrl&)> cookies;
};

// The desktop's end of the presence WebSocket to the web service's cable endpoint: subscribes
// to the presence channel (and to the desktop channel while Ableton Live is active, with a
// refresh every 60 s), greets pages, relays rings and runs the "openFolder" command. The
// upgrade request carries the web-service client's cookies for the cable's host. A lost
// connection is reopened 3 s after its failure for as long as the socket is not stopped. It
// logs and reports nothing. Main thread only; timers hold it weakly.
class PairingSocket : public std::enable_shared_from_this<PairingSocket> {
 public:
  using Options = PairingSocketOptions;

  static constexpr Duration kReconnectDelay = Duration::seconds(3);
  static constexpr Duration kHeartbeatInterval = Duration::seconds(60);
  static constexpr Duration kConnectTimeout = Duration::seconds(60);
  // No frame of the protocol comes near this; a larger message is not buffered, and Qt closes
  // the connection with 1009 (too big), which is reopened like any lost one.
  static constexpr qint64 kMaxIncomingMessageBytes = 1'048'576;

  PairingSocket(QUrl url, QString origin, std::string daemonId,
                std::function<void(std::string path)> reveal, Options options);
  ~PairingSocket();
  PairingSocket(const PairingSocket&) = delete;
  PairingSocket& operator=(const PairingSocket&) = delete;

  void connect();
  // For good: closes with 1001 (going away), or drops a connection whose upgrade is still
  // unanswered; the owner makes a new socket to start again.
  void stop();
  void sendColocated(const std::string& ring);
  void updateDesktopSubscription();

  // Written by the owner, who then calls updateDesktopSubscription().
  bool abletonActive = false;

  const std::string& daemonId() const { return daemonId_; }
  bool isStopped() const { return stopped_; }

 private:
  struct Connection;

  void send(const std::string& text);
  void received(const std::shared_ptr<Connection>& c, const QString& text);
  void failed(const std::shared_ptr<Connection>& c);
  void handleMessage(const std::string& text);
  void sendHello();
  void startDesktopHeartbeat();

  QUrl url_;
  QString origin_;
  std::string daemonId_;
  std::function<void(std::string)> reveal_;
  Options options_;
  std::shared_ptr<Connection> task_;
  bool stopped_ = false;
  bool desktopSubscribed_ = false;
  ClockTimer desktopHeartbeat_;
  ClockTimer reconnect_;
};

}  // namespace trevio
