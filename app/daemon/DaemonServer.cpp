#include "app/daemon/DaemonServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <algorithm>
#include <set>
#include <utility>

#include "app/api/APIConfig.h"
#include "app/api/OnMain.h"
#include "app/daemon/AbletonNotesRouter.h"
#include "app/daemon/TLSIdentity.h"
#include "core/models/Error.h"

namespace trevio {
namespace {

const QByteArray kHeadEnd = "\r\n\r\n";

std::string portText(std::uint16_t port) {
  return std::to_string(port);
}

// Standard base64 exactly: padded, no line breaks, nothing outside the alphabet.
std::optional<QByteArray> strictBase64(const std::string& text) {
  const QByteArray encoded = QByteArray::fromStdString(text);
  if (encoded.size() % 4 != 0) return std::nullopt;
  auto decoded = QByteArray::fromBase64Encoding(
      encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// Whether the peer's first TLS record (its ClientHello) has arrived whole, or bytes that are no
// handshake record at all, which TLS is left to refuse.
bool firstRecordIn(QSslSocket& socket) {
  constexpr qint64 kHeader = 5;
  const QByteArray header = socket.peek(kHeader);
  if (header.isEmpty() || header[0] != 0x16) return !header.isEmpty();
  if (header.size() < kHeader) return false;
  const qint64 length = (static_cast<uchar>(header[3]) << 8) | static_cast<uchar>(header[4]);
  return socket.bytesAvailable() >= kHeader + length;
}

// Hands each accepted descriptor straight to the server, which starts the handshake itself.
// QSslServer keeps connections in their handshake among its pending ones and stops accepting
// at 30 of them (after enough of those fail, for good); here nothing is ever pending, and the
// server bounds what it holds.
class Listener : public QTcpServer {
 public:
  Listener(ClockRef clock, ExecutorRef executor, std::function<void(qintptr)> onAccepted)
      : pause_(std::move(clock), std::move(executor)), onAccepted_(std::move(onAccepted)) {
    // Qt stops accepting for good when an accept fails (out of descriptors, say) before any
    // found the queue empty; the next connection may well fit.
    connect(this, &QTcpServer::acceptError, this, [this] { renewLater(); });
  }

 protected:
  void incomingConnection(qintptr descriptor) override { onAccepted_(descriptor); }

 private:
  void renewLater() {
    pause_.startOnce(DaemonServer::kAcceptPause, [this] { renew(); });
  }

  // Qt's socket engine keeps the first error it met and takes every later "nothing waiting"
  // for it, so resuming would stop again at once: the same listening socket goes to a fresh
  // engine instead, keeping the connections waiting in its queue.
  void renew() {
    const int copy = ::fcntl(static_cast<int>(socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      renewLater();
      return;
    }
    close();
    if (!setSocketDescriptor(copy)) ::close(copy);
  }

  ClockTimer pause_;
  std::function<void(qintptr)> onAccepted_;
};

}  // namespace

struct DaemonServer::Connection {
  QPointer<QSslSocket> socket;
  ContinuousInstant accepted;
  bool encrypted = false;  // the handshake is over
  QByteArray buffer;
  // The blank line is looked for only in bytes that arrived since the last look, and the head
  // is parsed once when it is complete: a large head followed by a trickled body would
  // otherwise be scanned and parsed again for every piece.
  qsizetype searchFrom = 0;
  qsizetype headLength = -1;  // through the blank line, once it has arrived
  std::optional<LocalHTTPRequest> head;
  std::int64_t neededBody = 0;
  ContinuousInstant lastActivity;
  std::unique_ptr<ClockTimer> timer;
  bool finished = false;  // the request went to dispatch; nothing more is read
  bool replied = false;   // the reply was written (or could not be)
  bool released = false;

  // Between dispatch and reply the silence is ours: the reply may wait on the web service.
  bool awaitingReply() const { return finished && !replied; }

  // When it is closed unless it moves on; none while its reply is worked out.
  std::optional<ContinuousInstant> deadline() const {
    if (!encrypted) return accepted.advanced(kHandshakeTimeout);
    if (!finished) return accepted.advanced(kRequestTimeout);
    if (!replied) return std::nullopt;
    return lastActivity.advanced(kIdleTimeout);
  }
};

// What one request needs from the server, copied when it is complete, so a reply computed
// after the server is gone touches nothing of it.
struct DaemonServer::Dispatch {
  std::optional<DaemonResponder> responder;
  std::function<void(std::string)> onRing;
  TrevioAPI* api = nullptr;
  std::function<bool()> isAuthenticated;
  std::set<QString> allowedOrigins;
  std::shared_ptr<std::size_t> forwarded;
};

void DaemonServer::ServerDeleter::operator()(QTcpServer* server) const {
  server->close();
  delete server;
}

std::vector<QString> DaemonServerOptions::defaultAllowedOrigins() {
  return {APIConfig::development().baseURL.toString(QUrl::FullyEncoded),
          APIConfig::production().baseURL.toString(QUrl::FullyEncoded)};
}

DaemonServer::DaemonServer(TrevioAPI& api, std::function<bool()> isAuthenticated,
                           std::function<void(std::string)> onRing, Options options)
    : api_(api),
      isAuthenticated_(std::move(isAuthenticated)),
      onRing_(std::move(onRing)),
      options_(std::move(options)) {}

DaemonServer::~DaemonServer() {
  lifetime_->cancel();
  certTimer_.reset();
  listeners_.clear();
  for (const auto& c : std::exchange(connections_, {})) {
    if (!c->socket) continue;
    c->socket->disconnect();
    c->socket->abort();
    delete c->socket.data();
  }
}

void DaemonServer::start() {
  started_ = true;
  startListener();
  scheduleCertRefresh();
}

void DaemonServer::stop() {
  started_ = false;
  listeners_.clear();
  certTimer_.reset();
}

// ---- Listener ----

void DaemonServer::startListener() {
  certStore_ = std::make_unique<DaemonCertStore>(options_.certStore);
  const auto& bytes = certStore_->currentPKCS12();
  const std::string noIdentity = "[trevio] No TLS identity available; local server not started";
  if (!bytes) {
    options_.print(noIdentity);
    return;
  }
  TLSIdentity identity;
  try {
    identity = TLSIdentity::load(*bytes, daemonIdentityPassphrase(options_.settings.get()));
  } catch (const TLSIdentity::Failure&) {
    options_.print(noIdentity);
    return;
  }

  std::set<QString> origins(options_.allowedOrigins.begin(), options_.allowedOrigins.end());
  responder_ = DaemonResponder{std::move(origins)};

  if (identity.key.isNull() || identity.leaf.isNull()) {
    options_.print("[trevio] sec_identity_create failed");
    return;
  }
  // The intermediates go out with the leaf; everything else keeps the TLS stack's defaults,
  // and no client certificate is asked for.
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificateChain(QList<QSslCertificate>{identity.leaf} + identity.chain);
  tls.setPrivateKey(identity.key);
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);

  std::vector<std::unique_ptr<QTcpServer, ServerDeleter>> listeners;
  for (qsizetype i = 0; i < options_.addresses.size(); ++i) {
    std::unique_ptr<QTcpServer, ServerDeleter> listener(
        new Listener(options_.clock, options_.executor, [weak = weak_from_this(), tls](qintptr d) {
          if (auto self = weak.lock()) {
            self->accept(d, tls);
          } else {
            ::close(d);
          }
        }));
    listener->setListenBacklogSize(kListenBacklog);
    if (!listener->listen(options_.addresses[i], options_.port)) {
      if (i > 0) continue;  // a machine without that address family
      options_.print("[trevio] Failed to bind TLS listener on " + portText(options_.port) +
                     " (port taken?): " + listener->errorString().toStdString());
      startFailed_ = true;
      return;
    }
    listeners.push_back(std::move(listener));
  }
  listeners_ = std::move(listeners);
  options_.print("[trevio] Local TLS server listening on " + portText(options_.port));
}

// ---- Certificate refresh ----

void DaemonServer::scheduleCertRefresh() {
  spawnRefresh();
  certTimer_ = std::make_unique<ClockTimer>(options_.clock, options_.executor);
  certTimer_->startRepeating(kCertRefreshInterval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->spawnRefresh();
  });
}

void DaemonServer::spawnRefresh() {
  spawn(refresh(weak_from_this()), TaskContext{options_.executor, lifetime_});
}

Task<> DaemonServer::refreshCert() {
  return refresh(weak_from_this());
}

Task<> DaemonServer::refresh(std::weak_ptr<DaemonServer> weak) {
  TrevioAPI* api = nullptr;
  PrintLine print;
  if (auto self = weak.lock()) {
    api = &self->api_;
    print = self->options_.print;
  } else {
    co_return;
  }

  std::string base64;
  try {
    base64 = (co_await api->fetchDaemonCert()).pkcs12B64;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    print("[trevio] daemon cert pull failed (using last-good/seed): " +
          Error::from(std::current_exception()).localizedDescription());
    co_return;
  }
  const auto bytes = strictBase64(base64);
  if (!bytes) co_return;

  auto self = weak.lock();
  if (!self) co_return;
  // A bundle that does not open would replace the last good identity and keep the server
  // down until the next day's refresh: it is dropped before it reaches the file.
  try {
    if (TLSIdentity::load(*bytes, daemonIdentityPassphrase(self->options_.settings.get()))
            .key.isNull()) {
      co_return;
    }
  } catch (const TLSIdentity::Failure&) {
    co_return;
  }
  if (self->certStore_) self->certStore_->write(*bytes);
  // A refresh that ends after stop() keeps the new file for the next start.
  if (!self->started_) co_return;
  self->listeners_.clear();
  self->startListener();
}

// ---- Connections ----

// Accepted connections outlive their listener: a restart or stop lets them finish.
void DaemonServer::accept(qintptr descriptor, const QSslConfiguration& tls) {
  auto* socket = new QSslSocket;
  if (!socket->setSocketDescriptor(descriptor)) {
    ::close(descriptor);
    delete socket;
    return;
  }
  if (!makeRoom()) {
    socket->abort();
    delete socket;
    return;
  }
  socket->setReadBufferSize(kReceiveChunk);
  auto c = std::make_shared<Connection>();
  c->socket = socket;
  c->accepted = c->lastActivity = options_.clock->now();
  c->timer = std::make_unique<ClockTimer>(options_.clock, options_.executor);
  connections_.push_back(c);
  watch(c);
  std::weak_ptr<Connection> weakConnection = c;
  auto weakSelf = weak_from_this();
  const auto with = [weakSelf, weakConnection](auto act) {
    return [weakSelf, weakConnection, act](auto... args) {
      auto self = weakSelf.lock();
      auto c = weakConnection.lock();
      if (self && c) act(*self, c, args...);
    };
  };
  QObject::connect(socket, &QSslSocket::encrypted, socket,
                   with([](DaemonServer& self, const auto& c) { self.encrypted(c); }));
  // TLS is set up once the peer's first record is in: it costs more than all else a connection
  // holds, and one that stays silent, stops part way or is made room for first never needs it.
  QObject::connect(socket, &QSslSocket::readyRead, socket,
                   with([tls](DaemonServer& self, const auto& c) {
                     if (c->socket->mode() != QSslSocket::UnencryptedMode) {
                       self.receive(c);
                     } else if (firstRecordIn(*c->socket)) {
                       c->socket->setSslConfiguration(tls);
                       c->socket->startServerEncryption();
                     }
                   }));
  QObject::connect(socket, &QSslSocket::disconnected, socket,
                   with([](DaemonServer& self, const auto& c) { self.peerClosed(c); }));
  QObject::connect(socket, &QSslSocket::errorOccurred, socket,
                   with([](DaemonServer& self, const auto& c, QAbstractSocket::SocketError error) {
                     // The peer's end of stream is no error: "disconnected" follows it.
                     if (c->finished || error == QAbstractSocket::RemoteHostClosedError) return;
                     // A failed handshake leaves no channel to answer on.
                     if (!c->encrypted) {
                       self.drop(c);
                     } else {
                       self.finish(c, std::nullopt);
                     }
                   }));
}

void DaemonServer::encrypted(const std::shared_ptr<Connection>& c) {
  c->encrypted = true;
  watch(c);
  receive(c);
}

void DaemonServer::receive(const std::shared_ptr<Connection>& c) {
  while (!c->finished && c->socket && c->socket->bytesAvailable() > 0) {
    c->buffer += c->socket->read(kReceiveChunk);
    c->lastActivity = options_.clock->now();
    if (step(c, false)) return;
  }
}

// One receive step: true when the request is complete (or refused) and went to dispatch.
bool DaemonServer::step(const std::shared_ptr<Connection>& c, bool peerFinished) {
  if (c->buffer.size() > kMaxRequestBytes) {
    finish(c, std::nullopt);
    return true;
  }
  if (c->headLength < 0) {
    const qsizetype end = c->buffer.indexOf(kHeadEnd, c->searchFrom);
    if (end < 0) {
      // The blank line may straddle two pieces.
      c->searchFrom = std::max<qsizetype>(0, c->buffer.size() - (kHeadEnd.size() - 1));
      if (peerFinished) {
        finish(c, c->buffer.isEmpty() ? std::nullopt : LocalHTTPRequest::parse(c->buffer));
      }
      return peerFinished;
    }
    c->headLength = end + kHeadEnd.size();
    c->head = LocalHTTPRequest::parse(c->buffer.left(c->headLength));
    c->neededBody = c->head ? c->head->contentLength() : 0;
  }
  const std::int64_t present = c->buffer.size() - c->headLength;
  if (present < c->neededBody && !peerFinished) return false;
  std::optional<LocalHTTPRequest> request = std::move(c->head);
  if (request) request->body = c->buffer.mid(c->headLength);
  finish(c, std::move(request));
  return true;
}

void DaemonServer::peerClosed(const std::shared_ptr<Connection>& c) {
  if (!c->encrypted) {
    drop(c);
    return;
  }
  if (c->finished) {
    if (c->replied) release(c);
    return;
  }
  while (c->socket && c->socket->bytesAvailable() > 0) {
    c->buffer += c->socket->read(kReceiveChunk);
    if (step(c, false)) return;
  }
  step(c, true);
}

void DaemonServer::finish(const std::shared_ptr<Connection>& c,
                          std::optional<LocalHTTPRequest> request) {
  c->finished = true;
  c->buffer.clear();
  c->head.reset();
  watch(c);
  spawn(reply(weak_from_this(), c, dispatch(), std::move(request)),
        TaskContext{options_.executor, lifetime_});
}

void DaemonServer::release(const std::shared_ptr<Connection>& c) {
  if (std::exchange(c->released, true)) return;
  std::erase(connections_, c);
  c->timer.reset();
  if (c->socket) {
    c->socket->disconnect();
    c->socket->deleteLater();
  }
}

void DaemonServer::watch(const std::shared_ptr<Connection>& c) {
  const auto deadline = c->deadline();
  if (!deadline) {
    c->timer->cancel();
    return;
  }
  c->timer->startOnce(*deadline - options_.clock->now(),
                      [weakSelf = weak_from_this(), weak = std::weak_ptr(c)] {
                        auto self = weakSelf.lock();
                        auto c = weak.lock();
                        if (!self || !c || c->released) return;
                        const auto deadline = c->deadline();
                        if (deadline && self->options_.clock->now() >= *deadline) {
                          self->drop(c);
                        } else {
                          self->watch(c);
                        }
                      });
}

// Closed without a reply: the peer is out of time, or the one idle longest of too many.
void DaemonServer::drop(const std::shared_ptr<Connection>& c) {
  c->finished = true;
  c->replied = true;
  QPointer<QSslSocket> socket = c->socket;
  release(c);
  if (socket) socket->abort();
}

bool DaemonServer::makeRoom() {
  if (connections_.size() < kMaxConnections) return true;
  std::shared_ptr<Connection> oldest;
  for (const auto& c : connections_) {
    if (c->awaitingReply()) continue;
    if (!oldest || c->lastActivity < oldest->lastActivity) oldest = c;
  }
  // Every one of them waits for its reply: the newcomer is turned away instead.
  if (!oldest) return false;
  drop(oldest);
  return true;
}

DaemonServer::Dispatch DaemonServer::dispatch() const {
  return Dispatch{responder_,
                  onRing_,
                  &api_,
                  isAuthenticated_,
                  std::set<QString>(options_.allowedOrigins.begin(), options_.allowedOrigins.end()),
                  forwarded_};
}

Task<> DaemonServer::reply(std::weak_ptr<DaemonServer> weak, std::shared_ptr<Connection> c,
                           Dispatch dispatch, std::optional<LocalHTTPRequest> request) {
  const QByteArray text = co_await respond(std::move(dispatch), std::move(request));
  auto self = weak.lock();
  if (!self) co_return;  // its destructor closed every connection
  c->replied = true;
  QSslSocket* socket = c->socket.data();
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
    self->release(c);
    co_return;
  }
  socket->write(text);
  c->lastActivity = self->options_.clock->now();
  self->watch(c);
  // Closes once the reply is written; "disconnected" then releases the connection.
  socket->disconnectFromHost();
  if (c->socket && c->socket->state() == QAbstractSocket::UnconnectedState) self->release(c);
}

Task<QByteArray> DaemonServer::respond(Dispatch dispatch, std::optional<LocalHTTPRequest> parsed) {
  if (!parsed) co_return kBadRequestReply;

  if (dispatch.responder) {
    if (const auto ring = dispatch.responder->ringValue(*parsed)) {
      if (dispatch.onRing) dispatch.onRing(ring->toStdString());
    }
  }
  const AbletonNotesRouter router{*dispatch.api, dispatch.isAuthenticated, dispatch.allowedOrigins,
                                  dispatch.forwarded};
  if (auto routed = co_await router.route(*parsed)) co_return *routed;
  if (dispatch.responder) co_return dispatch.responder->responseText(*parsed);
  co_return kNotFoundReply;
}

// ---- Client ----

DaemonClient liveDaemonClient(TrevioAPI& api, std::function<bool()> isAuthenticated,
                              std::function<void(std::string)> onRing,
                              DaemonServerOptions options) {
  const ExecutorRef main = options.executor;
  auto server = std::make_shared<DaemonServer>(api, std::move(isAuthenticated), std::move(onRing),
                                               std::move(options));
  DaemonClient client;
  client.start = [server] { server->start(); };
  client.stop = [server] { server->stop(); };
  // The refresh talks to the web-service client, which lives on the main executor.
  client.refreshCert = [server, main] {
    return onMain<void>(main, [server] { return server->refreshCert(); });
  };
  return client;
}

}  // namespace trevio
