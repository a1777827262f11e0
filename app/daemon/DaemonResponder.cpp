/*
 * Looks at a parsed request twice: once to pull a ring token from an allowed preflight, once to
 * write the complete CORS or 404 reply. Both use the same exact-text origin set.
 */
#include "app/daemon/DaemonResponder.h"

namespace trevio {

std::optional<QString> DaemonResponder::ringValue(const LocalHTTPRequest& request) const {
  if (request.method != QStringLiteral("OPTIONS")) return std::nullopt;
  if (!request.hasAllowedOrigin(allowedOrigins)) return std::nullopt;
  // The query items come from the request path, e.g. "/ring?ring=abc" gives "/ring" and ring
  // "abc".
  const auto [path, items] = splitPathAndQuery(request.path);
  if (path != QStringLiteral("/ring")) return std::nullopt;
  const auto ring = items.find(QStringLiteral("ring"));
  if (ring == items.end() || ring->second.isEmpty()) return std::nullopt;
  return ring->second;
}

QByteArray DaemonResponder::responseText(const LocalHTTPRequest& request) const {
  // For a page that is not allowed, this is empty, so the Allow-Origin line carries no value.
  const QByteArray echoed = request.hasAllowedOrigin(allowedOrigins)
                                ? request.header(QStringLiteral("origin"))->toUtf8()
                                : QByteArray();
  if (request.method == QStringLiteral("OPTIONS")) {
    return "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: " + echoed +
           "\r\nAccess-Control-Allow-Methods: GET, OPTIONS\r\n"
           "Access-Control-Allow-Headers: x-trevio-ring\r\n\r\n";
  }
  // Any method but OPTIONS, e.g. a GET of "/ring?ring=abc", gets the short reply here, with no
  // methods or headers listed.
  if (splitPathAndQuery(request.path).first == QStringLiteral("/ring")) {
    return "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: " + echoed + "\r\n\r\n";
  }
  return kNotFoundReply;
}

}  // namespace trevio
