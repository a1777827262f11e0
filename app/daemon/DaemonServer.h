#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/TrevioAPI.h"
#include "app/daemon/DaemonCertStore.h"
#include "app/daemon/DaemonResponder.h"
#include "app/daemon/LocalHTTPRequest.h"
#include "app/platform/ClockTimer.h"
#include "app/platform/StandardOutput.h"
#include "core/clients/DaemonClient.h"
#include "core/runtime/CancelToken.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Executor.h"
#include "core/runtime/SharedSetting.h"
#include "core/runtime/Task.h"

class QSslConfiguration;
class QTcpServer;

namespace trevio {

struct DaemonServerOptions {
  std::uint16_t port = 53428;
  // Loopback only: the notes routes act with the user's web session, so no other machine may
  // reach them. The first address must bind; the others are taken when the system has them.
  QList<QHostAddress> addresses = {QHostAddress(QHostAddress::LocalHost),
                                   QHostAddress(QHostAddress::LocalHostIPv6)};
  // The pages that may ring and that the CORS replies name: the development and production
  // origins of the web service.
  std::vector<QString> allowedOrigins = defaultAllowedOrigins();
  DaemonCertStore::Inputs certStore;
  // Holds the identity passphrase setting; none: the service's current passphrase.
  SettingsStoreRef settings;
  ClockRef clock = std::make_shared<LiveClock>();
  ExecutorRef executor;  // the main executor; required
  PrintLine print = printLine;

  static std::vector<QString> defaultAllowedOrigins();
};

// The local HTTPS server: TLS with the identity of the certificate store, one HTTP/1.1 request
// of at most 1 MiB per connection, one reply, then the connection is closed. A connection has
// 5 s for its handshake and 15 s for its whole request, and at most 64 are open at once,
// handshakes included. Rings are handed to `onRing`; the notes routes go to the web service
// through `api`. The identity is refreshed from the web service at start and every 86,400 s,
// and the listener restarted with it. Main thread only; timers, tasks and sockets hold the
// server weakly.
class DaemonServer : public std::enable_shared_from_this<DaemonServer> {
 public:
  using Options = DaemonServerOptions;

  static constexpr qsizetype kMaxRequestBytes = 1'048'576;
  static constexpr qint64 kReceiveChunk = 65'536;
  static constexpr Duration kCertRefreshInterval = Duration::seconds(86'400);
  // Any local process can connect: without these a silent or trickling client holds a socket
  // and its buffer for the life of the process, and enough of them shut the pages out. Both
  // limits count from the accept, whatever the peer sends meanwhile.
  static constexpr Duration kHandshakeTimeout = Duration::seconds(5);
  static constexpr Duration kRequestTimeout = Duration::seconds(15);
  // After the reply, for a peer that stops reading it.
  static constexpr Duration kIdleTimeout = Duration::seconds(30);
  static constexpr std::size_t kMaxConnections = 64;
  // Connections the system completes for us before we accept them. Beyond these a burst is
  // turned away and tried again by its clients only a second later, a page's among them.
  static constexpr int kListenBacklog = 256;
  // After the system refused to hand over a connection (out of descriptors, say), accepting
  // starts again this much later.
  static constexpr Duration kAcceptPause = Duration::seconds(1);

  DaemonServer(TrevioAPI& api, std::function<bool()> isAuthenticated,
               std::function<void(std::string ring)> onRing, Options options);
  ~DaemonServer();
  DaemonServer(const DaemonServer&) = delete;
  DaemonServer& operator=(const DaemonServer&) = delete;

  // The listener, then the refresh schedule (which runs whatever the listener achieved).
  void start();
  void stop();
  // Builds a fresh store from disk, imports its identity and listens; a failure prints its
  // line and leaves the server without a listener.
  void startListener();
  // One refresh now and one every 86,400 s.
  void scheduleCertRefresh();
  // Fetches a new identity, stores it and restarts the listener with it.
  Task<> refreshCert();

  bool isListening() const { return !listeners_.empty(); }
  bool startFailed() const { return startFailed_; }
  const DaemonCertStore* certStore() const { return certStore_.get(); }
  std::size_t openConnections() const { return connections_.size(); }

 private:
  struct Connection;
  struct Dispatch;
  struct ServerDeleter {
    void operator()(QTcpServer* server) const;
  };

  void accept(qintptr descriptor, const QSslConfiguration& tls);
  void encrypted(const std::shared_ptr<Connection>& c);
  void receive(const std::shared_ptr<Connection>& c);
  bool step(const std::shared_ptr<Connection>& c, bool peerFinished);
  void peerClosed(const std::shared_ptr<Connection>& c);
  void finish(const std::shared_ptr<Connection>& c, std::optional<LocalHTTPRequest> request);
  void release(const std::shared_ptr<Connection>& c);
  // Arms the connection's timer for its current limit (none while its reply is worked out).
  void watch(const std::shared_ptr<Connection>& c);
  void drop(const std::shared_ptr<Connection>& c);
  // Room for one more connection: the one idle longest is dropped when the cap is reached.
  bool makeRoom();
  void spawnRefresh();
  Dispatch dispatch() const;

  static Task<> refresh(std::weak_ptr<DaemonServer> weak);
  static Task<> reply(std::weak_ptr<DaemonServer> weak, std::shared_ptr<Connection> c,
                      Dispatch dispatch, std::optional<LocalHTTPRequest> request);
  static Task<QByteArray> respond(Dispatch dispatch, std::optional<LocalHTTPRequest> request);

  TrevioAPI& api_;
  std::function<bool()> isAuthenticated_;
  std::function<void(std::string)> onRing_;
  Options options_;
  std::vector<std::unique_ptr<QTcpServer, ServerDeleter>> listeners_;
  std::unique_ptr<DaemonCertStore> certStore_;
  std::optional<DaemonResponder> responder_;
  std::unique_ptr<ClockTimer> certTimer_;
  bool startFailed_ = false;
  bool started_ = false;
  std::vector<std::shared_ptr<Connection>> connections_;
  // How many notes requests wait on the web service; shared with their routers.
  std::shared_ptr<std::size_t> forwarded_ = std::make_shared<std::size_t>(0);
  CancelTokenRef lifetime_ = CancelToken::make();
};

// The application's local-server client: one server, held for as long as the client value.
// `start` and `stop` run at once on the calling (main) thread.
DaemonClient liveDaemonClient(TrevioAPI& api, std::function<bool()> isAuthenticated,
                              std::function<void(std::string ring)> onRing,
                              DaemonServerOptions options);

}  // namespace trevio
