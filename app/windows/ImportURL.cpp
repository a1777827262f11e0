/*
 * Reads the addresses the upload form navigates to when it finishes. isImportURL recognises them;
 * importOutcome turns one into a WebEvent from its last path component and, for a finished import,
 * from its song_url query item, using the two parsing helpers below.
 */
#include "app/windows/ImportURL.h"

#include <QUrlQuery>

#include "app/windows/WebProfile.h"
#include "core/models/URL.h"

namespace trevio {

bool isImportURL(const QUrl& url) {
  return url.scheme() == QLatin1String(kTrevioScheme) && url.host() == QLatin1String("import");
}

std::optional<QString> firstQueryValue(const QUrl& url, const QString& name) {
  if (!url.hasQuery()) return std::nullopt;
  // Parsed by hand: an item written without "=" has no value, unlike one with an empty value.
  const QStringList items = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
  for (const QString& item : items) {
    // With no '=', indexOf gives −1 and left(−1) returns the whole item as the key. A matching key
    // then ends the search with no value rather than looking further.
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    const QString key = QUrl::fromPercentEncoding(item.left(equals).toUtf8());
    if (key != name) continue;
    if (equals < 0) return std::nullopt;
    return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
  }
  return std::nullopt;
}

QString lastPathComponent(const QUrl& url) {
  // Trailing slashes are dropped first, so "/import/done/" yields "done". A path of only slashes
  // becomes "/", and an empty path gives an empty string.
  QString path = url.path(QUrl::FullyDecoded);
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  if (path == QLatin1String("/")) return path;
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

WebEvent importOutcome(const QUrl& url) {
  const QString last = lastPathComponent(url);
  if (last == QLatin1String("cancel")) return {WebEvent::ImportCancelled{}};
  if (last == QLatin1String("saved")) return {WebEvent::ImportSaved{}};
  std::optional<URL> song;
  if (const auto value = firstQueryValue(url, QStringLiteral("song_url"))) {
    song = URL::parse(value->toStdString());
  }
  return {WebEvent::ImportDone{song}};
}

}  // namespace trevio
