#include "app/daemon/DaemonResponder.h"

namespace trevio {

bool DaemonResponder::isAllowed(const std::optional<QString>& origin) const {
  return origin && allowedOrigins.contains(*origin);
}

std::optional<QString> DaemonResponder::ringValue(const LocalHTTPRequest& request) const {
  if (request.method != QStringLiteral("OPTIONS")) return std::nullopt;
  if (!isAllowed(request.header(QStringLiteral("origin")))) return std::nullopt;
  const auto [path, items] = splitPathAndQuery(request.path);
  if (path != QStringLiteral("/ring")) return std::nullopt;
  const auto ring = items.find(QStringLiteral("ring"));
  if (ring == items.end() || ring->second.isEmpty()) return std::nullopt;
  return ring->second;
}

QByteArray DaemonResponder::responseText(const LocalHTTPRequest& request) const {
  const auto origin = request.header(QStringLiteral("origin"));
  const QByteArray echoed = isAllowed(origin) ? origin->toUtf8() : QByteArray();
  if (request.method == QStringLiteral("OPTIONS")) {
    return "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: " + echoed +
           "\r\nAccess-Control-Allow-Methods: GET, OPTIONS\r\n"
           "Access-Control-Allow-Headers: x-trevio-ring\r\n\r\n";
  }
  if (splitPathAndQuery(request.path).first == QStringLiteral("/ring")) {
    return "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: " + echoed + "\r\n\r\n";
  }
  return kNotFoundReply;
}

}  // namespace trevio
