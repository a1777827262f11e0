#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <set>

#include "app/daemon/LocalHTTPRequest.h"

namespace trevio {

// Recognises rings and answers what the notes routes leave: CORS preflights, "/ring" and 404.
// Origins are compared as exact text.
struct DaemonResponder {
  std::set<QString> allowedOrigins;

  // The token of an allowed page's CORS preflight of "/ring" ("OPTIONS", an allowed "origin",
  // a non-empty "ring" query item); nothing for every other request.
  std::optional<QString> ringValue(const LocalHTTPRequest& request) const;

  // The complete reply: the preflight reply for any OPTIONS, the short CORS reply for "/ring",
  // else 404. The allowed-origin line echoes the origin only when it is allowed.
  QByteArray responseText(const LocalHTTPRequest& request) const;
};

// The fixed replies shared by the server and its routes.
inline constexpr char kBadRequestReply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
inline constexpr char kNotFoundReply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

}  // namespace trevio
