#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace trevio {

// The cookie storage every API request reads: it stores cookies from every server and sends
// the matching ones with each request. The web session cookie reaches it from the web views'
// store through TrevioAPI::syncCookies.
class SharedCookieJar : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;

  QList<QNetworkCookie> cookies() const { return allCookies(); }
};

}  // namespace trevio
