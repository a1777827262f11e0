/*
 * Handles addresses opened through the app's own scheme. handle logs each address and reads its
 * scheme and host by hand with RawAddress::of, exactly as written. It then sends "auth" to a
 * sign-in action, "import" to the import outcome and "open" to a local path or Dropbox folder, and
 * logs anything else as rejected. An import outcome goes to the upload panel when one is open;
 * otherwise a finished import's song page opens in the browser. Local paths are only revealed in
 * the file manager.
 */
#include "app/shell/URLSchemeHandler.h"

#include <QFileInfo>
#include <QStringList>
#include <utility>

#include "app/daemon/DropboxPathResolver.h"
#include "app/windows/ImportURL.h"
#include "app/windows/WebProfile.h"
#include "core/models/HomeDirectory.h"

namespace trevio {
namespace {

QString home() {
  return QString::fromStdString(homeDirectory());
}

QString orNil(const QString& text) {
  // An empty scheme or host shows as "nil", so a text with no colon logs "scheme=nil, host=nil".
  return text.isEmpty() ? QStringLiteral("nil") : text;
}

// The song page goes to the desktop's opener, which would just as well open a local file or
// start a program for another scheme: only web pages are opened.
bool isWebPage(const QUrl& url) {
  // Invalid URLs, and URLs of every other scheme, are refused.
  return url.isValid() &&
         (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

}  // namespace

URLSchemeHandler::URLSchemeHandler(RootStore store, EventLog& eventLog, URLSchemeServices services)
    : store_(std::move(store)), eventLog_(eventLog), services_(std::move(services)) {}

// The address is compared as it arrived: a parsed URL would already have lower-cased its
// scheme and host, and "TREVIO://AUTH" is not a sign-in.
void URLSchemeHandler::handle(const QString& address) {
  const std::string text = address.toStdString();
  services_.print("[trevio] Received URL: " + text);
  eventLog_.log(EventLog::Category::app, "URL received: " + text);

  const RawAddress raw = RawAddress::of(address);
  // QString compared with QLatin1String is case-sensitive, which keeps the comparison exact.
  if (raw.scheme == QLatin1String(kTrevioScheme)) {
    if (raw.host == QLatin1String("auth")) {
      store_.send(AppFeature::Action::auth({AuthFeature::Action::SignInRedirected{}}));
      return;
    }
    if (raw.host == QLatin1String("import")) {
      // The address is parsed only after routing, to read its query.
      handleImport(QUrl(address));
      return;
    }
    if (raw.host == QLatin1String("open")) {
      handleOpen(QUrl(address));
      return;
    }
  }
  services_.print("[trevio] Rejected: scheme=" + orNil(raw.scheme).toStdString() +
                  ", host=" + orNil(raw.host).toStdString());
}

void URLSchemeHandler::handleImport(const QUrl& url) {
  const WebEvent event = importOutcome(url);
  const AppFeature::State* state = store_.state();
  // While an upload is open the outcome goes to the panel and nothing opens. A null state falls
  // through to the browser path.
  if (state && state->upload) {
    store_.send(AppFeature::Action::toPanel({UploadFeature::Action::Web{event}}));
    return;
  }
  const auto* done = std::get_if<WebEvent::ImportDone>(&event.value);
  // Only a finished import that carries a song URL opens anything; every other outcome ends here
  // without a message.
  if (!done || !done->songURL) return;
  // StrictMode makes malformed text come out invalid instead of being repaired, and isWebPage then
  // refuses it.
  const QUrl song(QString::fromStdString(done->songURL->string()), QUrl::StrictMode);
  if (!isWebPage(song)) {
    services_.print("[trevio] Not opening song_url: not a web page");
    return;
  }
  services_.openURL(song);
}

void URLSchemeHandler::handleOpen(const QUrl& url) {
  services_.print("[trevio] Query items: " + queryItemsText(url).toStdString());
  // When both parameters are present, dropbox_path takes precedence over path.
  if (const auto dropboxPath = firstQueryValue(url, QStringLiteral("dropbox_path"))) {
    openFolder(*dropboxPath);
    return;
  }
  if (const auto path = firstQueryValue(url, QStringLiteral("path"))) {
    // For example, "~/Music" with home "/home/u" becomes "/home/u/Music".
    showLocalPath(expandTilde(*path, home()));
    return;
  }
  services_.print("[trevio] No 'path' query parameter found");
}

// Shown, never opened: a file is selected in its folder, so nothing the page names is run.
void URLSchemeHandler::showLocalPath(const QString& path) {
  services_.print("[trevio] Resolved path: " + path.toStdString());
  const QFileInfo info(path);
  // A path that does not exist is only logged.
  if (!info.exists()) {
    services_.print("[trevio] Path does not exist: " + path.toStdString());
    return;
  }
  services_.print(std::string("[trevio] Path exists, isDirectory=") +
                  (info.isDir() ? "true" : "false"));
  if (info.isDir()) {
    services_.fileManager->showFolder(path);
  } else {
    services_.fileManager->selectFile(path);
  }
}

void URLSchemeHandler::openFolder(const QString& path) {
  // A resolver is made afresh on each call. If none can be made or the path does not resolve, only
  // a log line is written.
  const auto resolver = DropboxPathResolver::make(home());
  const auto folder = resolver ? resolver->resolve(path) : std::nullopt;
  if (!folder) {
    eventLog_.log(EventLog::Category::app,
                  "openFolder: did not resolve / outside Dropbox: " + path.toStdString());
    return;
  }
  services_.fileManager->showFolder(folder->toLocalFile());
}

// RFC 3986: scheme ":" ["//" [userinfo "@"] host [":" port]] ...
RawAddress RawAddress::of(const QString& address) {
  RawAddress raw;
  const qsizetype colon = address.indexOf(QLatin1Char(':'));
  // The scheme must start with an ASCII letter and the colon may not come first; otherwise both
  // fields stay empty.
  if (colon <= 0 || !address.at(0).isLetter() || address.at(0).unicode() > 0x7f) return raw;
  for (qsizetype i = 1; i < colon; ++i) {
    const QChar c = address.at(i);
    // isLetterOrNumber also accepts non-ASCII letters, so the code-point check limits the scheme
    // to ASCII.
    const bool allowed = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('+') ||
                         c == QLatin1Char('-') || c == QLatin1Char('.');
    if (!allowed) return raw;
  }
  raw.scheme = address.left(colon);
  // Without "//" there is no authority: "trevio:auth" gives scheme "trevio" and an empty host,
  // which handle rejects.
  if (address.mid(colon + 1, 2) != QLatin1String("//")) return raw;
  const qsizetype start = colon + 3;
  qsizetype end = start;
  while (end < address.size() && !QStringLiteral("/?#").contains(address.at(end))) ++end;
  QString authority = address.mid(start, end - start);
  // lastIndexOf answers -1 when there is no "@", so mid(0) keeps the whole authority; "user@auth"
  // becomes "auth".
  authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
  const qsizetype portColon = authority.lastIndexOf(QLatin1Char(':'));
  // A "]" after the last colon means that colon lies inside an IPv6 literal. So "[::1]:80" becomes
  // "[::1]", while "[::1]" is left whole.
  if (portColon >= 0 && authority.indexOf(QLatin1Char(']'), portColon) < 0) {
    authority.truncate(portColon);
  }
  raw.host = authority;
  return raw;
}

QString queryItemsText(const QUrl& url) {
  QStringList items;
  if (url.hasQuery()) {
    // The query is split while still encoded and then each item is decoded, so an encoded "&" does
    // not split a value: "a=1&b=x%26y" gives "[a=1, b=x&y]".
    for (const QString& item : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
      items << QUrl::fromPercentEncoding(item.toUtf8());
    }
  }
  return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString expandTilde(const QString& path, const QString& home) {
  // Only "~" alone or a "~/" prefix expands; "~other/x" is returned unchanged.
  if (path == QLatin1String("~")) return home;
  if (path.startsWith(QLatin1String("~/"))) return home + path.mid(1);
  return path;
}

}  // namespace trevio
