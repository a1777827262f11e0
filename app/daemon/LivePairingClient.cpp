/*
 * Builds the pairing client as four closures that share one holder, which owns at most one
 * PairingSocket at a time. `start` creates and connects a socket with the installation identifier
 * and the web service's origin, then pushes the remembered Ableton state. `stop` tears the socket
 * down, and rings are forwarded only while a socket exists. Each closure asserts that it runs on
 * the main thread.
 */
#include "app/daemon/LivePairingClient.h"

#include <QCoreApplication>
#include <QThread>
#include <cassert>
#include <memory>
#include <utility>

#include "app/api/SharedCookieJar.h"
#include "app/api/TrevioAPI.h"
#include "app/daemon/TLSIdentity.h"

namespace trevio {
namespace {

// Marked maybe_unused because its only callers are asserts, which compile away under NDEBUG.
[[maybe_unused]] bool onMainThread() {
  const auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

class PairingSocketHolder {
 public:
  PairingSocketHolder(std::function<void(std::string)> reveal, LivePairingClientOptions options)
      : reveal_(std::move(reveal)), options_(std::move(options)) {}

  void start() {
    // A second start while a socket exists is ignored, so the running connection stays.
    if (socket_) return;
    const QString origin = options_.config.baseURL.toString(QUrl::FullyEncoded);
    socket_ = std::make_shared<PairingSocket>(
        options_.config.cableURL(), origin, loadOrCreateDaemonId(*options_.settings).toStdString(),
        reveal_, options_.socket);
    socket_->connect();
    // A state set before start, while no socket existed, is applied here to the new socket.
    socket_->abletonActive = abletonActive_;
    socket_->updateDesktopSubscription();
  }

  void stop() {
    if (!socket_) return;
    socket_->stop();
    socket_.reset();
  }

  void setAbletonActive(bool active) {
    // The flag is stored even without a socket, so the next start uses it.
    abletonActive_ = active;
    if (!socket_) return;
    socket_->abletonActive = active;
    socket_->updateDesktopSubscription();
  }

  void ringReceived(const std::string& ring) {
    if (socket_) socket_->sendColocated(ring);
  }

 private:
  std::function<void(std::string)> reveal_;
  LivePairingClientOptions options_;
  std::shared_ptr<PairingSocket> socket_;
  bool abletonActive_ = false;
};

}  // namespace

std::function<QList<QNetworkCookie>(const QUrl&)> webServiceCookies(TrevioAPI& api) {
  // The API is captured by reference and the jar is read at each call, so the socket sees current
  // cookies.
  return [&api](const QUrl& url) { return api.cookieJar().cookiesForUrl(url); };
}

PairingClient livePairingClient(std::function<void(std::string)> reveal,
                                LivePairingClientOptions options) {
  // The holder is shared so that every copy of every closure keeps the same socket state alive.
  auto holder = std::make_shared<PairingSocketHolder>(std::move(reveal), std::move(options));
  PairingClient client;
  client.start = [holder] {
    assert(onMainThread());
    holder->start();
  };
  client.stop = [holder] {
    assert(onMainThread());
    holder->stop();
  };
  client.setAbletonActive = [holder](bool active) {
    assert(onMainThread());
    holder->setAbletonActive(active);
  };
  client.ringReceived = [holder](std::string ring) {
    assert(onMainThread());
    holder->ringReceived(ring);
  };
  return client;
}

}  // namespace trevio
