#pragma once

#include <QList>
#include <QNetworkCookie>

#include "core/runtime/Task.h"

namespace trevio {

// The web views' own cookie store (the browser engine's persistent store), where signing in
// leaves the web session cookie. Separate from the cookie jar the API requests use.
class WebCookieStore {
 public:
  virtual ~WebCookieStore() = default;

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

  // Stores `cookie`, replacing one with the same name, domain and path.
  void setCookie(const QNetworkCookie& cookie);
  const QList<QNetworkCookie>& cookies() const { return cookies_; }

 private:
  QList<QNetworkCookie> cookies_;
};

}  // namespace trevio
