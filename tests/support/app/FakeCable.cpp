#include "tests/support/app/FakeCable.h"

#include <QWebSocket>
#include <QWebSocketServer>
#include <stdexcept>

namespace trevio::testing {

FakeCable::FakeCable(QObject* parent)
    : QObject(parent),
      server_(new QWebSocketServer("fake cable", QWebSocketServer::NonSecureMode, this)) {
  connect(server_, &QWebSocketServer::newConnection, this, [this] {
    // One newConnection signal can stand for several waiting sockets, so all of them are taken.
    while (QWebSocket* socket = server_->nextPendingConnection()) {
      // The socket becomes a child of this object, so it lives exactly as long as the fake while
      // its Peer points to it.
      socket->setParent(this);
      auto peer = std::make_unique<Peer>();
      Peer* p = peer.get();
      p->socket = socket;
      p->requestURL = socket->requestUrl();
      p->origin = socket->origin();
      p->cookieHeader = socket->request().rawHeader("Cookie");
      connect(socket, &QWebSocket::textMessageReceived, this,
              [p](const QString& text) { p->frames.push_back(text.toStdString()); });
      connect(socket, &QWebSocket::disconnected, this, [p] {
        p->closed = true;
        p->closeCode = p->socket->closeCode();
      });
      peers_.push_back(std::move(peer));
    }
  });
}

// peers_ is destroyed before the child sockets are. Cutting their signals here keeps a disconnect
// during that teardown from running handlers that write into freed Peers.
FakeCable::~FakeCable() {
  for (const auto& peer : peers_) peer->socket->disconnect(this);
}

void FakeCable::start() {
  // Port 0 lets the system pick a free port, which baseURL reads back.
  if (!server_->listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("fake cable cannot listen: " + server_->errorString().toStdString());
  }
}

QUrl FakeCable::baseURL() const {
  return QUrl(QString("http://127.0.0.1:%1").arg(server_->serverPort()));
}

FakeCable::Peer& FakeCable::last() const {
  if (peers_.empty()) throw std::runtime_error("fake cable: no connection yet");
  return *peers_.back();
}

void FakeCable::send(const std::string& text) const {
  last().socket->sendTextMessage(QString::fromStdString(text));
}

void FakeCable::drop() const {
  last().socket->abort();
}

void FakeCable::close() const {
  last().socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

}  // namespace trevio::testing
