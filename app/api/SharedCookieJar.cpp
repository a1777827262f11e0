#include "app/api/SharedCookieJar.h"

#include <QDateTime>
#include <QSet>

namespace trevio {
namespace {

// What QNetworkCookie::hasSameIdentifier compares.
struct Identifier {
  QByteArray name;
  QString domain;
  QString path;

  explicit Identifier(const QNetworkCookie& cookie)
      : name(cookie.name()), domain(cookie.domain()), path(cookie.path()) {}
  bool operator==(const Identifier&) const = default;
};

size_t qHash(const Identifier& identifier, size_t seed = 0) {
  return qHashMulti(seed, identifier.name, identifier.domain, identifier.path);
}

}  // namespace

void SharedCookieJar::insertCookies(const QList<QNetworkCookie>& cookies) {
  // Where one identifier comes more than once, the last one is what stays, at its place.
  QSet<Identifier> inserted;
  inserted.reserve(cookies.size());
  QList<bool> last(cookies.size(), false);
  for (qsizetype i = cookies.size() - 1; i >= 0; --i) {
    const qsizetype before = inserted.size();
    inserted.insert(Identifier(cookies[i]));
    last[i] = inserted.size() != before;
  }

  const QList<QNetworkCookie> stored = allCookies();
  QList<QNetworkCookie> kept;
  kept.reserve(stored.size() + inserted.size());
  for (const auto& cookie : stored) {
    if (!inserted.contains(Identifier(cookie))) kept.append(cookie);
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
