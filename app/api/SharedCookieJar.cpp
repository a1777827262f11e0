/*
 * Keeps the shared jar within browser-like limits and replaces cookies in batches.
 * withinBrowserLimits walks a list from its most recently used end, keeping cookies until a host
 * reaches its cap or the total does. insertCookies merges a batch, then applies those limits with
 * the batch counted as used last.
 */
#include "app/api/SharedCookieJar.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

namespace trevio {

QList<QNetworkCookie> SharedCookieJar::withinBrowserLimits(const QList<QNetworkCookie>& cookies,
                                                           QList<QNetworkCookie>* leftOut) {
  QHash<QString, qsizetype> perHost;
  QList<bool> kept(cookies.size(), false);
  qsizetype keptCount = 0;
  // Walking backwards keeps the most recent. For example, 200 cookies for one host keep the last
  // 180, and the first 20 are left out.
  for (qsizetype i = cookies.size() - 1; i >= 0 && keptCount < kCookiesInAll; --i) {
    const QString& domain = cookies[i].domain();
    // Dropping a leading dot makes ".example.com" and "example.com" share one count.
    qsizetype& forHost = perHost[domain.startsWith(u'.') ? domain.mid(1) : domain];
    if (forHost == kCookiesPerHost) continue;
    ++forHost;
    ++keptCount;
    kept[i] = true;
  }
  // When nothing is dropped, the input is returned as it is and leftOut stays untouched.
  if (keptCount == cookies.size()) return cookies;
  QList<QNetworkCookie> within;
  within.reserve(keptCount);
  for (qsizetype i = 0; i < cookies.size(); ++i) {
    if (kept[i]) {
      within.append(cookies[i]);
    } else if (leftOut) {
      leftOut->append(cookies[i]);
    }
  }
  return within;
}

void SharedCookieJar::insertCookies(const QList<QNetworkCookie>& cookies) {
  // Where one identifier comes more than once, the last one is what stays, at its place.
  QSet<CookieIdentifier> inserted;
  inserted.reserve(cookies.size());
  QList<bool> last(cookies.size(), false);
  // Walking from the end, the set grows only at an identifier's first sighting there, which marks
  // its last occurrence in the batch.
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
    // An expired cookie still removed its stored match in the pass above, but is not added.
    const bool expired = !cookie.isSessionCookie() && cookie.expirationDate() < now;
    if (last[i] && !expired) kept.append(cookie);
  }
  setAllCookies(withinBrowserLimits(kept));
}

}  // namespace trevio
