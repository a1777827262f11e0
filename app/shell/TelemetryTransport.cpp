#include "app/shell/TelemetryTransport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <chrono>

namespace trevio {
namespace {

constexpr std::chrono::milliseconds kTimeout{30'000};

}  // namespace

TelemetryTransport::TelemetryTransport(SerialQueue& queue) : queue_(queue) {}

TelemetryTransport::~TelemetryTransport() {
  queue_.sync([this] {
    waiting_.clear();
    if (!session_) return;
    // The reply on the wire is aborted with its session; its handler must not run then.
    for (auto* reply : session_->findChildren<QNetworkReply*>()) reply->disconnect();
    delete session_;
    session_ = nullptr;
  });
}

QByteArray TelemetryTransport::jsonBody(const nlohmann::json& json) {
  return QByteArray::fromStdString(
      json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void TelemetryTransport::send(Post post) {
  // An analytics call already runs on the queue: its post takes its place in line at once, so
  // the posts leave in the order the calls were made.
  if (queue_.isCurrent()) return enqueue(std::move(post));
  queue_.post([this, post = std::move(post)]() mutable { enqueue(std::move(post)); });
}

void TelemetryTransport::enqueue(Post post) {
  waiting_.push_back(std::move(post));
  if (waiting_.size() > kMaxWaiting) waiting_.pop_front();
  sendNext();
}

void TelemetryTransport::sendNext() {
  if (sending_ || waiting_.empty()) return;
  if (!session_) session_ = new QNetworkAccessManager;
  Post post = std::move(waiting_.front());
  waiting_.pop_front();
  QNetworkRequest request(post.url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  for (const auto& [name, value] : post.headers) request.setRawHeader(name, value);
  request.setTransferTimeout(static_cast<int>(kTimeout.count()));
  sending_ = true;
  QNetworkReply* reply = session_->post(request, post.body);
  QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
    reply->deleteLater();
    sending_ = false;
    sendNext();
  });
}

}  // namespace trevio
