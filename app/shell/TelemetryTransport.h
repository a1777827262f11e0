#pragma once

#include <QByteArray>
#include <QUrl>
#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "app/platform/SerialQueue.h"

class QNetworkAccessManager;

namespace trevio {

// Delivers the analytics events and crash reports: JSON bodies posted one after the other, in
// the order they were handed over, on the telemetry queue. Best effort: a failed post is
// dropped, not retried, and nothing is kept across launches.
class TelemetryTransport {
 public:
  struct Post {
    QUrl url;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
  };

  // At most this many posts wait; beyond it the oldest waiting one is dropped.
  static constexpr std::size_t kMaxWaiting = 500;

  explicit TelemetryTransport(SerialQueue& queue);
  // Drops what still waits; the post on the wire is aborted.
  ~TelemetryTransport();
  TelemetryTransport(const TelemetryTransport&) = delete;
  TelemetryTransport& operator=(const TelemetryTransport&) = delete;

  // Any thread; returns at once. Posts leave in the order of these calls.
  void send(Post post);

  // `json` as a body. Texts from the system (file names in log lines) need not be UTF-8: their
  // invalid bytes are replaced rather than stopping the report.
  static QByteArray jsonBody(const nlohmann::json& json);

  SerialQueue& queue() { return queue_; }

 private:
  // On the queue.
  void enqueue(Post post);
  void sendNext();

  SerialQueue& queue_;
  // Queue only.
  std::deque<Post> waiting_;
  bool sending_ = false;
  QNetworkAccessManager* session_ = nullptr;
};

}  // namespace trevio
