/*
 * Keeps one WebSocket at a time to the service's cable endpoint, held in task_ as a Connection
 * record. connect() builds the socket and wires its signals through weak pointers, so a replaced
 * connection or a destroyed PairingSocket is ignored. It also starts a handshake timeout, sends
 * cookies with the upgrade and queues the presence subscription. Every outgoing frame goes through
 * send(), which queues frames until the handshake completes. failed() marks the connection and
 * schedules a new connect() unless stop() was called. Incoming text goes through received() to
 * handleMessage(), which greets pages and runs "openFolder" commands.
 */
#include "app/daemon/PairingSocket.h"

#include <QNetworkRequest>
#include <QWebSocket>
#include <utility>
#include <vector>

#include "app/daemon/PresenceFrames.h"

namespace trevio {
namespace {

// Cookies are kept for web addresses; the socket's address reaches the same host and path.
QUrl cookieURL(QUrl url) {
  url.setScheme(url.scheme() == QStringLiteral("wss") ? QStringLiteral("https")
                                                      : QStringLiteral("http"));
  return url;
}

}  // namespace

// One WebSocket connection. Frames sent before the handshake completes wait here and go out
// in order once it has; a failed connection takes no more frames.
struct PairingSocket::Connection {
  explicit Connection(std::unique_ptr<ClockTimer> timeout) : connectTimeout(std::move(timeout)) {}
  ~Connection() {
    // Dropped inside its own signals at times, so it goes on the next turn of the loop.
    socket->disconnect();
    socket->deleteLater();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  QWebSocket* socket = nullptr;
  std::vector<QString> pending;
  bool open = false;
  bool failed = false;
  std::unique_ptr<ClockTimer> connectTimeout;
};

PairingSocket::PairingSocket(QUrl url, QString origin, std::string daemonId,
                             std::function<void(std::string)> reveal, Options options)
    : url_(std::move(url)),
      origin_(std::move(origin)),
      daemonId_(std::move(daemonId)),
      reveal_(std::move(reveal)),
      options_(std::move(options)),
      desktopHeartbeat_(options_.clock, options_.executor),
      reconnect_(options_.clock, options_.executor) {}

PairingSocket::~PairingSocket() = default;

void PairingSocket::connect() {
  stopped_ = false;
  auto c =
      std::make_shared<Connection>(std::make_unique<ClockTimer>(options_.clock, options_.executor));
  c->socket = new QWebSocket(origin_);  // sends the "Origin" header
  // This releases any previous Connection, whose destructor unhooks its socket and schedules its
  // deletion.
  task_ = c;

  std::weak_ptr<PairingSocket> weakSelf = weak_from_this();
  std::weak_ptr<Connection> weakConnection = c;
  QWebSocket* socket = c->socket;
  // The handler exchanges `pending` with an empty list before sending, so queued frames go out
  // once, in the order they were queued.
  QObject::connect(socket, &QWebSocket::connected, socket, [weakConnection] {
    auto c = weakConnection.lock();
    if (!c || c->failed) return;
    c->open = true;
    c->connectTimeout->cancel();
    for (const auto& text : std::exchange(c->pending, {})) c->socket->sendTextMessage(text);
  });
  QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                   [weakSelf, weakConnection](const QString& text) {
                     auto self = weakSelf.lock();
                     auto c = weakConnection.lock();
                     if (self && c) self->received(c, text);
                   });
  // Shared by disconnected and error. A second report of the same failure stops at the c->failed
  // check in failed().
  const auto fail = [weakSelf, weakConnection] {
    auto self = weakSelf.lock();
    auto c = weakConnection.lock();
    if (self && c) self->failed(c);
  };
  QObject::connect(socket, &QWebSocket::disconnected, socket, fail);
  QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
                   fail);
  // A handshake that never completes counts as a failed connection.
  c->connectTimeout->startOnce(kConnectTimeout, [weakConnection, fail] {
    auto c = weakConnection.lock();
    if (!c || c->open || c->failed) return;
    // Abort before reporting, so that the dropped handshake cannot complete after it has been
    // counted as failed.
    c->socket->abort();
    fail();
  });

  socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
  socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
  QNetworkRequest request(url_);
  if (options_.cookies) {
    // Cookies are asked for under the http(s) form of the socket's address.
    const QList<QNetworkCookie> cookies = options_.cookies(cookieURL(url_));
    if (!cookies.isEmpty()) {
      request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
    }
  }
  socket->open(request);
  // `open` becomes true only in the connected handler, so this frame waits in `pending` until the
  // handshake completes.
  send(cableSubscribeFrame(kPresenceIdentifier));
  // The flag is reset so that a new connection subscribes to the desktop channel again while
  // abletonActive is set.
  desktopSubscribed_ = false;
  updateDesktopSubscription();
}

void PairingSocket::stop() {
  stopped_ = true;
  desktopSubscribed_ = false;
  desktopHeartbeat_.cancel();
  reconnect_.cancel();
  // Clearing task_ first makes later send(), received() and failed() calls for this connection do
  // nothing.
  if (auto c = std::exchange(task_, nullptr)) {
    if (!c->open) {
      // Until the service answers the upgrade this is still an HTTP exchange: a close frame
      // would reach it (or a proxy in front of it) as the start of another request.
      c->socket->abort();
      return;
    }
    c->socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    c->socket->flush();  // the close frame leaves before the socket is dropped
  }
}

// Sends {"type":"colocated","ring":…,"daemonId":…}, with the keys in that order, as a relay frame.
void PairingSocket::sendColocated(const std::string& ring) {
  if (!task_) return;
  nlohmann::ordered_json payload;
  payload["type"] = "colocated";
  payload["ring"] = ring;
  payload["daemonId"] = daemonId_;
  send(cableRelayFrame(payload));
}

void PairingSocket::updateDesktopSubscription() {
  if (!task_) return;
  // This is idempotent. A repeated call with the same state sends nothing, and the heartbeat runs
  // only while subscribed.
  if (abletonActive) {
    if (desktopSubscribed_) return;
    send(cableSubscribeFrame(kDesktopIdentifier));
    desktopSubscribed_ = true;
    startDesktopHeartbeat();
  } else if (desktopSubscribed_) {
    send(cableUnsubscribeFrame(kDesktopIdentifier));
    desktopSubscribed_ = false;
    desktopHeartbeat_.cancel();
  }
}

void PairingSocket::startDesktopHeartbeat() {
  // The timer holds the socket weakly, so it never keeps it alive. Each tick sends a "refresh"
  // perform frame on the desktop channel for as long as there is a connection.
  desktopHeartbeat_.startRepeating(kHeartbeatInterval, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->task_) self->send(cablePerformFrame("refresh", kDesktopIdentifier));
  });
}

void PairingSocket::send(const std::string& text) {
  if (!task_ || task_->failed) return;  // a failed connection loses what is sent to it
  const QString frame = QString::fromStdString(text);
  if (task_->open) {
    task_->socket->sendTextMessage(frame);
  } else {
    task_->pending.push_back(frame);
  }
}

void PairingSocket::received(const std::shared_ptr<Connection>& c, const QString& text) {
  // Ignores frames that arrive after stop(), from a replaced connection, or from one already
  // marked failed.
  if (stopped_ || c != task_ || c->failed) return;
  handleMessage(text.toStdString());
}

void PairingSocket::failed(const std::shared_ptr<Connection>& c) {
  // Only the current connection's first failure counts. Its queued frames are then dropped.
  if (c != task_ || c->failed) return;
  c->failed = true;
  c->pending.clear();
  if (stopped_) return;
  // One retry is scheduled after the delay, and it runs connect() again only if the socket is
  // still not stopped.
  reconnect_.startOnce(kReconnectDelay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->stopped_) self->connect();
  });
}

void PairingSocket::handleMessage(const std::string& text) {
  // The service confirming the presence subscription gets a hello, and so does a page's
  // "web-hello".
  if (isConfirmSubscription(text, kPresenceIdentifier)) {
    sendHello();
    return;
  }
  const auto payload = cableMessagePayload(text);
  if (!payload) return;
  const auto type = payload->find("type");
  if (type != payload->end() && type->is_string() && *type == "web-hello") {
    sendHello();
    return;
  }
  const auto command = parseOpenFolderCommand(*payload, daemonId_);
  if (!command) return;
  // The command reaches reveal_ only after parseOpenFolderCommand() matched it to this daemonId.
  // The reply reports ok and echoes commandId, which is empty when the command had none.
  reveal_(command->path);
  nlohmann::ordered_json result;
  result["type"] = "result";
  result["commandId"] = command->commandId;
  result["ok"] = true;
  send(cableRelayFrame(result));
}

void PairingSocket::sendHello() {
  if (!task_) return;
  nlohmann::ordered_json hello;
  hello["type"] = "hello";
  hello["daemonId"] = daemonId_;
  // "openFolder" is the only command that handleMessage() runs.
  hello["capabilities"] = nlohmann::ordered_json::array({"openFolder"});
  send(cableRelayFrame(hello));
}

}  // namespace trevio
