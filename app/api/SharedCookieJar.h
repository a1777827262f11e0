#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include "app/platform/WebCookieStore.h"

namespace trevio {

// The cookie storage every API request reads: it stores cookies from every server and sends
// the matching ones with each request. The web session cookie reaches it from the web views'
// store through TrevioAPI::syncCookies.
class SharedCookieJar : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;

  QList<QNetworkCookie> cookies() const { return allCookies(); }

  // Stores `cookies` as insertCookie would store them one after another: each replaces a stored
  // cookie with its name, domain and path, and an expired one only removes it. One pass over
  // the jar, where insertCookie searches all of it for every cookie.
  void insertCookies(const QList<QNetworkCookie>& cookies);
  void clear() { setAllCookies({}); }
};

}  // namespace trevio
