/*
 * Uploads a file with a hand-written HTTP/1.1 PUT over a plain or TLS socket. It reads the file in
 * pieces so memory stays bounded, and parses only enough of the reply to answer a status and a
 * body. putFile opens the file and hands it to an Upload, which owns the socket, file and
 * watchdog, resumes its awaiter at most once, and deletes itself. The flow is: connect, send the
 * head, pump body pieces as bytesWritten drains the socket, then readReply until the body is
 * complete or the server closes. A stall longer than the inactivity interval fails as timed out.
 */
#include "app/api/StorageTransfer.h"

#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>

namespace trevio {
namespace {

// With kHighWater, the socket holds less than 2 MiB plus one 256 KiB piece at a time, whatever the
// file's size.
constexpr qint64 kPiece = 256 * 1024;           // read from the file at a time
constexpr qint64 kHighWater = 2 * 1024 * 1024;  // queued in the socket at most
// A reply head that grows past this without its blank line fails as a bad server response.
constexpr qsizetype kMaxReplyHead = 64 * 1024;

bool equalsIgnoringCase(const QByteArray& a, const char* b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The transfer of one attempt: a socket, the open file and the reply as it arrives.
class Upload : public QObject {
 public:
  // size_ is read once here, so Content-Length and progress both use the size at the time the file
  // was opened.
  Upload(std::unique_ptr<QFile> file, Resumer<Incoming> resume, ProgressCallback onProgress,
         std::chrono::milliseconds inactivity)
      : file_(std::move(file)),
        size_(file_->size()),
        resume_(std::move(resume)),
        onProgress_(std::move(onProgress)) {
    file_->setParent(this);
    watchdog_.setSingleShot(true);
    watchdog_.setTimerType(Qt::PreciseTimer);
    watchdog_.setInterval(inactivity);
    // Each byte written or read restarts the watchdog, so it fires only after a full interval of
    // silence.
    connect(&watchdog_, &QTimer::timeout, this, [this] { fail(timedOutError()); });
  }

  void start(const QUrl& url, const std::vector<std::pair<QByteArray, QByteArray>>& headers) {
    const bool tls = url.scheme() == "https";
    // Sockets are children of the Upload, so its deleteLater also tears them down.
    socket_ = tls ? new QSslSocket(this) : new QTcpSocket(this);
    head_ = requestHead(url, headers);
    connect(socket_, &QAbstractSocket::bytesWritten, this, [this](qint64 n) { written(n); });
    connect(socket_, &QIODevice::readyRead, this, [this] { readReply(); });
    connect(socket_, &QAbstractSocket::disconnected, this, [this] { closed(); });
    connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
      // A remote close is handled like a disconnect, so a reply that the close ends can still
      // succeed.
      if (e == QAbstractSocket::RemoteHostClosedError) return closed();
      fail(socketError(e, socket_->errorString()));
    });
    // An explicit port in the URL wins; otherwise https uses 443 and any other scheme uses 80.
    const auto port = static_cast<quint16>(url.port(tls ? 443 : 80));
    watchdog_.start();
    // With TLS, nothing is written until the handshake completes; a plain socket sends as soon as
    // it connects.
    if (tls) {
      auto* ssl = static_cast<QSslSocket*>(socket_);
      connect(ssl, &QSslSocket::encrypted, this, [this] { send(); });
      ssl->connectToHostEncrypted(url.host(), port);
    } else {
      connect(socket_, &QAbstractSocket::connected, this, [this] { send(); });
      socket_->connectToHost(url.host(), port);
    }
  }

  void abort() {
    finished_ = true;
    if (socket_) socket_->abort();
    deleteLater();
  }

 private:
  QByteArray requestHead(const QUrl& url,
                         const std::vector<std::pair<QByteArray, QByteArray>>& headers) const {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    // An empty path still needs a request target.
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += "?" + url.query(QUrl::FullyEncoded).toLatin1();
    bool hasHost = false;
    bool hasLength = false;
    QByteArray fields;
    for (const auto& [name, value] : headers) {
      fields += name + ": " + value + "\r\n";
      hasHost = hasHost || equalsIgnoringCase(name, "Host");
      hasLength = hasLength || equalsIgnoringCase(name, "Content-Length");
    }
    QByteArray head = "PUT " + target + " HTTP/1.1\r\n";
    if (!hasHost) head += "Host: " + url.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    head += fields;
    if (!hasLength) head += "Content-Length: " + QByteArray::number(size_) + "\r\n";
    return head + "Connection: close\r\n\r\n";
  }

  void send() {
    watchdog_.start();
    socket_->write(head_);
    pump();
  }

  // Keeps the socket's queue filled from the file, never holding more than the high water.
  void pump() {
    // Stops once the whole file is queued, once the server has answered, or once the socket holds
    // the high water. The next bytesWritten calls pump again.
    while (!finished_ && !replied_ && queued_ < size_ && socket_->bytesToWrite() < kHighWater) {
      const QByteArray piece = file_->read(std::min(kPiece, size_ - queued_));
      // An empty read before the recorded size is reached (a read error or a shortened file) fails
      // the upload.
      if (piece.isEmpty()) {
        return fail(Error(
            Error::Other{"NSCocoaErrorDomain", 256,
                         "The file could not be read: " + file_->errorString().toStdString()}));
      }
      queued_ += piece.size();
      socket_->write(piece);
    }
  }

  void written(qint64 n) {
    watchdog_.start();
    // bytesWritten counts head and body together, and head bytes are taken out first. For example,
    // with a 300-byte head, n=1000 adds 700 to bodySent_.
    const qint64 fromHead = std::min<qint64>(n, head_.size() - headSent_);
    headSent_ += fromHead;
    bodySent_ += n - fromHead;
    // No progress is reported for an empty file, or for writes made up only of head bytes.
    if (n - fromHead > 0 && size_ >= 1 && onProgress_) {
      onProgress_(
          std::clamp(static_cast<double>(bodySent_) / static_cast<double>(size_), 0.0, 1.0));
    }
    pump();
  }

  void readReply() {
    watchdog_.start();
    reply_ += socket_->readAll();
    // The loop repeats only to skip interim 1xx heads; a final head is parsed once.
    for (;;) {
      if (!status_) {
        const auto end = reply_.indexOf("\r\n\r\n");
        if (end < 0) {
          if (reply_.size() > kMaxReplyHead) fail(urlLoading(urlErrorCode::badServerResponse));
          return;
        }
        const auto lines = reply_.left(end).split('\n');
        const auto statusLine = lines.front().trimmed().split(' ');
        bool ok = false;
        // For example, "HTTP/1.1 201 Created" gives 201. A status line without a number, or not
        // starting with HTTP/1., fails.
        const int status = statusLine.size() >= 2 ? statusLine[1].toInt(&ok) : 0;
        if (!ok || !statusLine[0].startsWith("HTTP/1.")) {
          return fail(urlLoading(urlErrorCode::badServerResponse));
        }
        reply_.remove(0, end + 4);
        if (status >= 100 && status < 200) continue;  // an interim reply
        status_ = status;
        // replied_ stops pump, so a server that answers early ends the sending of whatever of the
        // body remains.
        replied_ = true;
        for (qsizetype i = 1; i < lines.size(); ++i) {
          const auto colon = lines[i].indexOf(':');
          if (colon > 0 && equalsIgnoringCase(lines[i].left(colon).trimmed(), "Content-Length")) {
            // A later Content-Length overrides an earlier one. A non-numeric value parses as 0,
            // which completes with an empty body.
            contentLength_ = lines[i].mid(colon + 1).trimmed().toLongLong();
          }
        }
      }
      // Bytes past Content-Length are discarded.
      if (contentLength_ && reply_.size() >= *contentLength_) {
        return succeed(reply_.left(*contentLength_));
      }
      return;  // the rest of the body, or the close that ends it
    }
  }

  // Reads any last bytes first. Without Content-Length the close ends the body; a missing head or
  // a short body counts as a lost connection.
  void closed() {
    if (finished_) return;
    readReply();
    if (finished_) return;
    if (status_ && !contentLength_) return succeed(reply_);
    fail(urlLoading(urlErrorCode::networkConnectionLost));
  }

  void succeed(QByteArray body) {
    if (finished_) return;
    finished_ = true;
    // Reply headers are not kept; only the status and the body reach the caller.
    resume_(Incoming{status_, std::move(body), {}});
    socket_->abort();
    deleteLater();
  }

  void fail(const Error& error) {
    // finished_ turns every later success or failure into a no-op, so a late socket error after a
    // timeout or an abort never resumes twice.
    if (finished_) return;
    finished_ = true;
    resume_.fail(std::make_exception_ptr(error));
    if (socket_) socket_->abort();
    deleteLater();
  }

  std::unique_ptr<QFile> file_;
  qint64 size_;
  Resumer<Incoming> resume_;
  ProgressCallback onProgress_;
  QTimer watchdog_;
  QAbstractSocket* socket_ = nullptr;
  QByteArray head_;
  qint64 headSent_ = 0;
  qint64 queued_ = 0;
  qint64 bodySent_ = 0;
  QByteArray reply_;
  std::optional<int> status_;
  std::optional<qint64> contentLength_;
  bool replied_ = false;
  bool finished_ = false;
};

}  // namespace

// The file is opened before suspending, so an unopenable path throws here without touching the
// network.
Task<Incoming> putFile(QUrl url, std::vector<std::pair<QByteArray, QByteArray>> headers,
                       std::string path, std::chrono::milliseconds inactivity,
                       ProgressCallback onProgress) {
  auto file = std::make_unique<QFile>(QString::fromStdString(path));
  if (!file->open(QIODevice::ReadOnly)) {
    throw Error(Error::Other{"NSCocoaErrorDomain", 260, file->errorString().toStdString()});
  }
  co_return co_await suspendUntil<Incoming>([&](Resumer<Incoming> resume, const TaskContext& at) {
    // From here the Upload owns itself and is deleted after its own outcome or an abort. The hook
    // reaches it through a QPointer, so an Upload that is already gone is left alone.
    auto* upload = new Upload(std::move(file), resume, std::move(onProgress), inactivity);
    upload->start(url, headers);
    return abortOnItsThread(at.executor, upload);
  });
}

}  // namespace trevio
