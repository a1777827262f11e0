/*
 * Keeps cookies in a list in memory. Setting a cookie replaces any with the same identifier,
 * deleting removes every such match, and the Task methods complete without suspending.
 */
#include "app/platform/WebCookieStore.h"

namespace trevio {

Task<QList<QNetworkCookie>> InMemoryWebCookieStore::allCookies() {
  co_return cookies_;
}

Task<> InMemoryWebCookieStore::deleteCookie(QNetworkCookie cookie) {
  cookies_.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
  co_return;
}

Task<> InMemoryWebCookieStore::removeAllCookieData() {
  cookies_.clear();
  co_return;
}

void InMemoryWebCookieStore::setCookie(const QNetworkCookie& cookie) {
  // Removing before appending keeps at most one cookie per identifier.
  cookies_.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
  cookies_.append(cookie);
}

}  // namespace trevio
