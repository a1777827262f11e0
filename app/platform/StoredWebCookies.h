#pragma once

#include <QDateTime>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <string>

namespace trevio {

// The cookies a browser profile keeps on disk, as its engine left them in its cookie database
// (the "Cookies" file in the profile's storage folder).
struct StoredWebCookies {
  QList<QNetworkCookie> cookies;
  // Why the database could not be read; empty when it was, or when there is none yet.
  std::string problem;
};

// Reads the lasting cookies of the profile stored in `storageFolder` that are still valid at
// `now`, as the engine restores them. Blocking: call it off the main thread. Cookies the engine
// keeps encrypted, or only for pages embedded in another site, are left out: no request of ours
// could send them.
StoredWebCookies readStoredWebCookies(const QString& storageFolder,
                                      const QDateTime& now = QDateTime::currentDateTimeUtc());

}  // namespace trevio
