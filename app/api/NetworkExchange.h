#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/models/Error.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"

class QNetworkAccessManager;

namespace trevio {

// A fraction of a transfer, 0 to 1, reported on the main thread.
using ProgressCallback = std::function<void(double)>;

// One request to send, with or without a body. (Files go to storage through putFile.)
struct Outgoing {
  QNetworkRequest request;
  QByteArray method;
  std::optional<QByteArray> body;
};

// What came back. `status` is absent when the reply was not an HTTP reply.
struct Incoming {
  std::optional<int> status;
  QByteArray body;
  QList<QNetworkReply::RawHeaderPair> headers;

  // The value of the first header named `name` (compared without regard to case).
  std::optional<QByteArray> header(const QByteArray& name) const;
};

// Sends `outgoing` and waits for the whole reply, on the main thread. An HTTP reply of any
// status is answered (Qt reports 4xx and 5xx as errors although the reply is all there); a
// failure of the transport throws Error::URLLoading. The transfer fails as timed out once no
// byte has moved for `inactivity` (a slow large upload that keeps moving never does).
// Cancelling the awaiting task aborts the request.
Task<Incoming> exchange(QNetworkAccessManager* session, Outgoing outgoing,
                        std::chrono::milliseconds inactivity,
                        ProgressCallback onUploadProgress = {});

// The abort of a transfer, asked for from any thread (a cancel). The object is looked at only on
// its own thread, which is where the awaiting task runs it and resumes (`executor`): still there
// then, it is aborted; gone, nothing happens.
template <class Transfer>
std::function<void()> abortOnItsThread(ExecutorRef executor, Transfer* transfer) {
  return [executor = std::move(executor), target = QPointer<Transfer>(transfer)] {
    executor->post([target] {
      if (target) target->abort();
    });
  };
}

// The URL-loading error with `code` and the platform's description of it.
Error urlLoading(std::int64_t code);
Error timedOutError();
// The URL-loading error that a Qt network or socket failure stands for.
Error urlLoadingError(QNetworkReply::NetworkError error, const QString& qtDescription);
Error socketError(QAbstractSocket::SocketError error, const QString& qtDescription);

// The text of `bytes` when they are valid UTF-8.
std::optional<std::string> utf8Text(const QByteArray& bytes);

}  // namespace trevio
