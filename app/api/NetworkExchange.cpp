/*
 * Maps Qt network and socket failures onto the app's URL-loading errors, and runs one HTTP
 * exchange over a QNetworkAccessManager as an awaitable task. exchange sends the request and arms
 * an inactivity watchdog that any download, header or upload movement restarts. It forwards upload
 * fractions, and on finish it either fails with a URL-loading error or resumes with status, body
 * and headers. Any HTTP status, including 4xx and 5xx, comes back as an Incoming. Only transport
 * failures, non-HTTP failures and watchdog timeouts throw. socketError gives raw-socket transfers
 * the same mapping.
 */
#include "app/api/NetworkExchange.h"

#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace trevio {
namespace {

// Network-layer failures (connection, proxy); everything else came with an HTTP status or is
// a reply that is not HTTP at all.
bool isTransportFailure(QNetworkReply::NetworkError e) {
  // Qt numbers connection errors 1–99 and proxy errors 101–199. NoError is 0, and content,
  // protocol and server errors start at 201, so none of those counts here.
  return (e >= 1 && e <= 99) || (e >= 101 && e <= 199);
}

}  // namespace

// Pairs each known code with a fixed message. Any other code gets the generic message, and a
// cancel carries the bare word "cancelled".
Error urlLoading(std::int64_t code) {
  switch (code) {
    case urlErrorCode::timedOut:
      return Error::URLLoading{code, "The request timed out."};
    case urlErrorCode::cannotConnectToHost:
      return Error::URLLoading{code, "Could not connect to the server."};
    case urlErrorCode::networkConnectionLost:
      return Error::URLLoading{code, "The network connection was lost."};
    case urlErrorCode::cannotFindHost:
      return Error::URLLoading{code, "A server with the specified hostname could not be found."};
    case urlErrorCode::notConnectedToInternet:
      return Error::URLLoading{code, "The Internet connection appears to be offline."};
    case urlErrorCode::secureConnectionFailed:
      return Error::URLLoading{
          code, "An SSL error has occurred and a secure connection to the server cannot be made."};
    case urlErrorCode::badServerResponse:
      return Error::URLLoading{code, "The server returned a bad response."};
    case urlErrorCode::cancelled:
      return Error::URLLoading{code, "cancelled"};
    default:
      return Error::URLLoading{code, "An unknown error occurred."};
  }
}

Error timedOutError() {
  return urlLoading(urlErrorCode::timedOut);
}

// Qt errors without a case fall through. A transport failure keeps Qt's own text under code -1;
// anything else (content, protocol, server) is reported as a bad server response.
Error urlLoadingError(QNetworkReply::NetworkError error, const QString& qtDescription) {
  using E = QNetworkReply::NetworkError;
  switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
      return urlLoading(urlErrorCode::cannotConnectToHost);
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
    // Qt's catch-all for socket failures; a reset during an upload arrives as either this or
    // the remote close above, whichever the socket noticed first.
    case E::UnknownNetworkError:
      return urlLoading(urlErrorCode::networkConnectionLost);
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
      return urlLoading(urlErrorCode::cannotFindHost);
    case E::TimeoutError:
    case E::ProxyTimeoutError:
      return urlLoading(urlErrorCode::timedOut);
    case E::OperationCanceledError:
      return urlLoading(urlErrorCode::cancelled);
    case E::SslHandshakeFailedError:
      return urlLoading(urlErrorCode::secureConnectionFailed);
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
      return urlLoading(urlErrorCode::notConnectedToInternet);
    default:
      break;
  }
  // The platform's code for a failure it cannot classify.
  if (isTransportFailure(error)) return Error::URLLoading{-1, qtDescription.toStdString()};
  return urlLoading(urlErrorCode::badServerResponse);
}

// The same grouping, for raw socket errors. Unlike urlLoadingError, every unlisted socket error
// keeps Qt's description under code -1.
Error socketError(QAbstractSocket::SocketError error, const QString& qtDescription) {
  using E = QAbstractSocket::SocketError;
  switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
      return urlLoading(urlErrorCode::cannotConnectToHost);
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
      return urlLoading(urlErrorCode::networkConnectionLost);
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
      return urlLoading(urlErrorCode::cannotFindHost);
    case E::SocketTimeoutError:
    case E::ProxyConnectionTimeoutError:
      return urlLoading(urlErrorCode::timedOut);
    case E::NetworkError:
      return urlLoading(urlErrorCode::notConnectedToInternet);
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError:
      return urlLoading(urlErrorCode::secureConnectionFailed);
    default:
      return Error::URLLoading{-1, qtDescription.toStdString()};
  }
}

// A linear scan in arrival order, so of duplicate headers the first wins. No match gives nullopt,
// not an empty value.
std::optional<QByteArray> Incoming::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

// Decodes only to check validity. A stateless decoder flags any invalid sequence, and the string
// returned is the original bytes. Empty input is valid and gives an empty string.
std::optional<std::string> utf8Text(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return bytes.toStdString();
}

Task<Incoming> exchange(QNetworkAccessManager* session, Outgoing outgoing,
                        std::chrono::milliseconds inactivity, ProgressCallback onUploadProgress) {
  co_return co_await suspendUntil<Incoming>([&](Resumer<Incoming> resume, const TaskContext& at) {
    QNetworkReply* reply =
        outgoing.body
            ? session->sendCustomRequest(outgoing.request, outgoing.method, *outgoing.body)
            : session->sendCustomRequest(outgoing.request, outgoing.method);

    // Parented to the reply, so the timer goes away with it after the deleteLater in the finished
    // handler.
    auto watchdog = new QTimer(reply);
    watchdog->setSingleShot(true);
    watchdog->setTimerType(Qt::PreciseTimer);
    watchdog->setInterval(inactivity);
    // Lets the finished handler tell a watchdog abort from other aborts, such as a caller's cancel
    // through abortOnItsThread. Both otherwise arrive as OperationCanceledError.
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(watchdog, &QTimer::timeout, reply, [reply, timedOut] {
      *timedOut = true;
      reply->abort();
    });
    // Restarting a single-shot timer makes the interval count from the last sign of movement, not
    // from the request's start.
    auto moved = [watchdog] { watchdog->start(); };
    QObject::connect(reply, &QNetworkReply::downloadProgress, watchdog, moved);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, watchdog, moved);
    QObject::connect(reply, &QNetworkReply::uploadProgress, watchdog,
                     [moved, resume, onUploadProgress](qint64 sent, qint64 total) {
                       moved();
                       // A total below 1 (unknown size or empty body) reports no fraction, and
                       // progress arriving after the resumer has finished is dropped. For example,
                       // 3 of 4 MiB sent reports 0.75.
                       if (total < 1 || !onUploadProgress || resume.isFinished()) return;
                       const double fraction =
                           static_cast<double>(sent) / static_cast<double>(total);
                       onUploadProgress(std::clamp(fraction, 0.0, 1.0));
                     });
    watchdog->start();

    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, resume, timedOut] {
      // deleteLater rather than delete, because the reply is still emitting finished and is read
      // below.
      reply->deleteLater();
      const auto error = reply->error();
      // A watchdog abort always surfaces as timed out, never as cancelled.
      if (*timedOut) {
        resume.fail(std::make_exception_ptr(timedOutError()));
        return;
      }
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      // A reply with an HTTP status and an error, such as a 404 reported as ContentNotFoundError,
      // is not a failure here. Only transport errors, and errors with no status at all, fail.
      if (isTransportFailure(error) || (!status.isValid() && error != QNetworkReply::NoError)) {
        resume.fail(std::make_exception_ptr(urlLoadingError(error, reply->errorString())));
        return;
      }
      Incoming incoming;
      // status stays empty when the reply carried no HTTP status attribute.
      if (status.isValid()) incoming.status = status.toInt();
      incoming.body = reply->readAll();
      incoming.headers = reply->rawHeaderPairs();
      resume(std::move(incoming));
    });

    // The cancel hook aborts the reply on its own executor. finished then fires with
    // OperationCanceledError, which fails the wait as cancelled.
    return abortOnItsThread(at.executor, reply);
  });
}

}  // namespace trevio
