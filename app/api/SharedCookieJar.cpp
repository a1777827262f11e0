#include "app/api/SharedCookieJar.h"

#include <QDateTime>
#include <QSet>

namespace trevio {

void SharedCookieJar::insertCookies(const QList<QNetworkCookie>& cookies) {
  // Where one identifier comes more than once, the last one is what stays, at its place.
  QSet<CookieIdentifier> inserted;
  inserted.reserve(cookies.size());
  QList<bool> last(cookies.size(), false);
  for (qsizetype i = cookies.size() - 1; i >= 0; --i) {
    const qsizetype before = inserted.size();
    inserted.insert(CookieIdentifier(cookies[i]));
    last[i] = inserted.size() != before;
  }

  const QList<QNetworkCookie> stored = allCookies();
  QList<QNetworkCookie> kept;
  kept.reserve(stored.size() + inserted.size());
  for (const auto& cookie : stored) {
    if (!inserted.contains(CookieIdentifier(cookie))) kept.append(cookie);
  }
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (qsizetype i = 0; i < cookies.size(); ++i) {
    const QNetworkCookie& cookie = cookies[i];
    const bool expired = !cookie.isSessionCookie() && cookie.expirationDate() < now;
    if (last[i] && !expired) kept.append(cookie);
  }
  setAllCookies(kept);
}

}  // namespace trevio
