/*
 * Holds the fixed service origins and builds the socket, sign-in and endpoint addresses from
 * baseURL. Each preset is a function-local static, built once on its first call.
 */
#include "app/api/APIConfig.h"

#include <QUrlQuery>

namespace trevio {

const APIConfig& APIConfig::development() {
  static const APIConfig config{QUrl("http://localhost:3000")};
  return config;
}

const APIConfig& APIConfig::production() {
  static const APIConfig config{QUrl("https://trevio.kestan.co")};
  return config;
}

const APIConfig& APIConfig::current() {
  static const APIConfig config = production();
  return config;
}

const QUrl& APIConfig::callbackURL() {
  static const QUrl url("trevio://signed-in");
  return url;
}

QUrl APIConfig::cableURL() const {
  QUrl url = baseURL;
  // Only an exact https scheme gives wss; http or any other scheme gives ws.
  url.setScheme(baseURL.scheme() == "https" ? "wss" : "ws");
  url.setPath("/cable");
  return url;
}

QUrl APIConfig::signInURL() const {
  QUrl url = endpoint("/login");
  QUrlQuery query;
  query.addQueryItem("return_to", callbackURL().toString());
  url.setQuery(query);
  return url;
}

QUrl APIConfig::endpoint(const QString& path) const {
  QUrl url = baseURL;
  url.setQuery(QString());
  // Trailing slashes are chopped so that a base path "/v1/" plus "/login" gives "/v1/login", not
  // "/v1//login".
  QString basePath = baseURL.path(QUrl::FullyEncoded);
  while (basePath.endsWith('/')) basePath.chop(1);
  url.setPath(basePath + path, QUrl::TolerantMode);
  return url;
}

}  // namespace trevio
