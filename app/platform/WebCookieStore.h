#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QNetworkCookie>
#include <QString>

#include "core/runtime/Task.h"

namespace trevio {

// What QNetworkCookie::hasSameIdentifier compares, as a key of a hash.
struct CookieIdentifier {
  QByteArray name;
  QString domain;
  QString path;

  explicit CookieIdentifier(const QNetworkCookie& cookie)
      : name(cookie.name()), domain(cookie.domain()), path(cookie.path()) {}
  bool operator==(const CookieIdentifier&) const = default;
};

inline size_t qHash(const CookieIdentifier& identifier, size_t seed = 0) {
  return qHashMulti(seed, identifier.name, identifier.domain, identifier.path);
}

// The web views' own cookie store (the browser engine's persistent store), where signing in
// leaves the web session cookie. Separate from the cookie jar the API requests use.
class WebCookieStore {
 public:
  virtual ~WebCookieStore() = default;

  // Least recently used first, as far as the store can tell: a browser that keeps too many
  // drops those at the front.
  virtual Task<QList<QNetworkCookie>> allCookies() = 0;
  virtual Task<> deleteCookie(QNetworkCookie cookie) = 0;
  // Removes every piece of cookie-type website data, whenever it was stored.
  virtual Task<> removeAllCookieData() = 0;
};

// A cookie store kept in memory: the store of tests and of runs without web views.
class InMemoryWebCookieStore : public WebCookieStore {
 public:
  Task<QList<QNetworkCookie>> allCookies() override;
  Task<> deleteCookie(QNetworkCookie cookie) override;
  Task<> removeAllCookieData() override;

  // Stores `cookie` as the one used last, replacing one with the same name, domain and path.
  void setCookie(const QNetworkCookie& cookie);
  const QList<QNetworkCookie>& cookies() const { return cookies_; }

 private:
  QList<QNetworkCookie> cookies_;
};

}  // namespace trevio
