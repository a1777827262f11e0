#pragma once

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/api/NetworkExchange.h"
#include "core/runtime/Task.h"

namespace trevio {

// One HTTP/1.1 PUT of a file to object storage, over a TCP or TLS socket (peer verified), with
// the body read from disk in large pieces as the socket drains: memory stays bounded and the
// transfer runs at the speed of the connection. Qt's network access manager hands a device
// body to its HTTP thread 16 KiB at a time through queued signals, which caps an upload at a
// fraction of what loopback and real links carry.
//
// Sends `headers` as given plus Host, Content-Length and "Connection: close". Answers the
// reply's status and body; a transport failure throws Error::URLLoading, a file that cannot be
// read an Error of its own. No byte moving for `inactivity` fails as timed out; cancelling the
// awaiting task aborts the connection.
Task<Incoming> putFile(QUrl url, std::vector<std::pair<QByteArray, QByteArray>> headers,
                       std::string path, std::chrono::milliseconds inactivity,
                       ProgressCallback onProgress);

}  // namespace trevio
