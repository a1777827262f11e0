#include "app/api/NetworkExchange.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace trevio {
namespace {

// Network-layer failures (connection, proxy); everything else came with an HTTP status or is
// a reply that is not HTTP at all.
bool isTransportFailure(QNetworkReply::NetworkError e) {
  return (e >= 1 && e <= 99) || (e >= 101 && e <= 199);
}

}  // namespace

Error timedOutError() {
  return Error::URLLoading{urlErrorCode::timedOut, "The request timed out."};
}

Error urlLoadingError(QNetworkReply::NetworkError error, const QString& qtDescription) {
  using E = QNetworkReply::NetworkError;
  switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
      return Error::URLLoading{urlErrorCode::cannotConnectToHost,
                               "Could not connect to the server."};
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
    // Qt's catch-all for socket failures; a reset during an upload arrives as either this or
    // the remote close above, whichever the socket noticed first.
    case E::UnknownNetworkError:
      return Error::URLLoading{urlErrorCode::networkConnectionLost,
                               "The network connection was lost."};
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
      return Error::URLLoading{urlErrorCode::cannotFindHost,
                               "A server with the specified hostname could not be found."};
    case E::TimeoutError:
    case E::ProxyTimeoutError:
      return timedOutError();
    case E::OperationCanceledError:
      return Error::URLLoading{urlErrorCode::cancelled, "cancelled"};
    case E::SslHandshakeFailedError:
      return Error::URLLoading{
          urlErrorCode::secureConnectionFailed,
          "An SSL error has occurred and a secure connection to the server cannot be made."};
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
      return Error::URLLoading{urlErrorCode::notConnectedToInternet,
                               "The Internet connection appears to be offline."};
    default:
      break;
  }
  if (isTransportFailure(error)) {
    // The platform's code for an error it cannot classify.
    return Error::URLLoading{-1, qtDescription.toStdString()};
  }
  return Error::URLLoading{urlErrorCode::badServerResponse, "The server returned a bad response."};
}

std::optional<std::string> utf8Text(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return bytes.toStdString();
}

Task<Incoming> exchange(QNetworkAccessManager* session, Outgoing outgoing,
                        std::chrono::milliseconds inactivity, ProgressCallback onUploadProgress) {
  // A file body is opened before anything is sent, so an unreadable file fails at once.
  std::unique_ptr<QFile> file;
  if (const auto* fromFile = std::get_if<Outgoing::FromFile>(&outgoing.body)) {
    file = std::make_unique<QFile>(QString::fromStdString(fromFile->path));
    if (!file->open(QIODevice::ReadOnly)) {
      throw Error(Error::Other{"NSCocoaErrorDomain", 260, file->errorString().toStdString()});
    }
  }
  co_return co_await suspendUntil<Incoming>([&](Resumer<Incoming> resume, const TaskContext&) {
    QNetworkReply* reply = nullptr;
    if (file) {
      reply = session->sendCustomRequest(outgoing.request, outgoing.method, file.get());
      file.release()->setParent(reply);
    } else if (const auto* bytes = std::get_if<QByteArray>(&outgoing.body)) {
      reply = session->sendCustomRequest(outgoing.request, outgoing.method, *bytes);
    } else {
      reply = session->sendCustomRequest(outgoing.request, outgoing.method);
    }

    auto watchdog = new QTimer(reply);
    watchdog->setSingleShot(true);
    watchdog->setTimerType(Qt::PreciseTimer);
    watchdog->setInterval(inactivity);
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(watchdog, &QTimer::timeout, reply, [reply, timedOut] {
      *timedOut = true;
      reply->abort();
    });
    auto moved = [watchdog] { watchdog->start(); };
    QObject::connect(reply, &QNetworkReply::downloadProgress, watchdog, moved);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, watchdog, moved);
    QObject::connect(reply, &QNetworkReply::uploadProgress, watchdog,
                     [moved, resume, onUploadProgress](qint64 sent, qint64 total) {
                       moved();
                       if (total < 1 || !onUploadProgress || resume.isFinished()) return;
                       const double fraction =
                           static_cast<double>(sent) / static_cast<double>(total);
                       onUploadProgress(std::clamp(fraction, 0.0, 1.0));
                     });
    watchdog->start();

    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, resume, timedOut] {
      reply->deleteLater();
      const auto error = reply->error();
      if (*timedOut) {
        resume.fail(std::make_exception_ptr(timedOutError()));
        return;
      }
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (isTransportFailure(error) || (!status.isValid() && error != QNetworkReply::NoError)) {
        resume.fail(std::make_exception_ptr(urlLoadingError(error, reply->errorString())));
        return;
      }
      Incoming incoming;
      if (status.isValid()) incoming.status = status.toInt();
      incoming.body = reply->readAll();
      resume(std::move(incoming));
    });

    return std::function<void()>([session, target = QPointer<QNetworkReply>(reply)] {
      // The cancel may come from any thread; the reply lives on the main thread.
      QMetaObject::invokeMethod(
          session,
          [target] {
            if (target) target->abort();
          },
          Qt::AutoConnection);
    });
  });
}

}  // namespace trevio
