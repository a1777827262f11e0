#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

class QWebSocket;
class QWebSocketServer;

namespace trevio::testing {

// The web service's cable endpoint on 127.0.0.1: a real WebSocket server that keeps, per
// connection, the request it opened with (address, origin, cookies) and every text frame it
// received, and lets a test send frames or drop the connection.
class FakeCable : public QObject {
 public:
  struct Peer {
    QWebSocket* socket = nullptr;
    QUrl requestURL;
    QString origin;
    QByteArray cookieHeader;  // empty when the request had none
    std::vector<std::string> frames;
    bool closed = false;
    int closeCode = -1;
  };

  explicit FakeCable(QObject* parent = nullptr);
  ~FakeCable() override;

  void start();
  // The web service's origin for this endpoint: "http://127.0.0.1:<port>".
  QUrl baseURL() const;

  const std::vector<std::unique_ptr<Peer>>& peers() const { return peers_; }
  std::size_t connectionCount() const { return peers_.size(); }
  Peer& last() const;

  void send(const std::string& text) const;
  // Ends the newest connection without a closing handshake.
  void drop() const;
  // Closes the newest connection the orderly way (the service restarting).
  void close() const;

 private:
  QWebSocketServer* server_;
  std::vector<std::unique_ptr<Peer>> peers_;
};

}  // namespace trevio::testing
