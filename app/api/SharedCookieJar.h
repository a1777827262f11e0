#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include "app/platform/WebCookieStore.h"

namespace trevio {

// The cookie storage every API request reads: it stores cookies from every server and sends
// the matching ones with each request. The web session cookie reaches it from the web views'
// store through TrevioAPI::syncCookies.
//
// It keeps what a browser keeps, at most: every request walks the whole jar, and Qt orders the
// cookies one request matches in a time that grows with the square of their number.
class SharedCookieJar : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;

  // A browser keeps at most this many cookies for one host (a cookie's domain without its
  // leading dot), and this many in all; beyond either it drops those used least recently.
  static constexpr qsizetype kCookiesPerHost = 180;
  static constexpr qsizetype kCookiesInAll = 3300;

  // Of `cookies`, least recently used first, those a browser keeps, in the same order; the
  // others in `leftOut`, also in that order.
  static QList<QNetworkCookie> withinBrowserLimits(const QList<QNetworkCookie>& cookies,
                                                   QList<QNetworkCookie>* leftOut = nullptr);

  QList<QNetworkCookie> cookies() const { return allCookies(); }

  // Stores `cookies` as insertCookie would store them one after another: each replaces a stored
  // cookie with its name, domain and path, and an expired one only removes it. One pass over
  // the jar, where insertCookie searches all of it for every cookie. The jar then keeps within
  // a browser's limits, the cookies inserted counting as the ones used last.
  void insertCookies(const QList<QNetworkCookie>& cookies);
  void clear() { setAllCookies({}); }
};

}  // namespace trevio
