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
  return text.isEmpty() ? QStringLiteral("nil") : text;
}

// The song page goes to the desktop's opener, which would just as well open a local file or
// start a program for another scheme: only web pages are opened.
bool isWebPage(const QUrl& url) {
  return url.isValid() &&
         (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

}  // namespace

URLSchemeHandler::URLSchemeHandler(RootStore store, EventLog& eventLog, URLSchemeServices services)
    : store_(std::move(store)), eventLog_(eventLog), services_(std::move(services)) {}

void URLSchemeHandler::handle(const QUrl& url) {
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  services_.print("[trevio] Received URL: " + text);
  eventLog_.log(EventLog::Category::app, "URL received: " + text);

  if (url.scheme() == QLatin1String(kTrevioScheme)) {
    const QString host = url.host();
    if (host == QLatin1String("auth")) {
      store_.send(AppFeature::Action::auth({AuthFeature::Action::SignInRedirected{}}));
      return;
    }
    if (host == QLatin1String("import")) {
      handleImport(url);
      return;
    }
    if (host == QLatin1String("open")) {
      handleOpen(url);
      return;
    }
  }
  services_.print("[trevio] Rejected: scheme=" + orNil(url.scheme()).toStdString() +
                  ", host=" + orNil(url.host()).toStdString());
}

void URLSchemeHandler::handleImport(const QUrl& url) {
  const WebEvent event = importOutcome(url);
  const AppFeature::State* state = store_.state();
  if (state && state->upload) {
    store_.send(AppFeature::Action::toPanel({UploadFeature::Action::Web{event}}));
    return;
  }
  const auto* done = std::get_if<WebEvent::ImportDone>(&event.value);
  if (!done || !done->songURL) return;
  const QUrl song(QString::fromStdString(done->songURL->string()), QUrl::StrictMode);
  if (!isWebPage(song)) {
    services_.print("[trevio] Not opening song_url: not a web page");
    return;
  }
  services_.openURL(song);
}

void URLSchemeHandler::handleOpen(const QUrl& url) {
  services_.print("[trevio] Query items: " + queryItemsText(url).toStdString());
  if (const auto dropboxPath = firstQueryValue(url, QStringLiteral("dropbox_path"))) {
    openFolder(*dropboxPath);
    return;
  }
  if (const auto path = firstQueryValue(url, QStringLiteral("path"))) {
    showLocalPath(expandTilde(*path, home()));
    return;
  }
  services_.print("[trevio] No 'path' query parameter found");
}

// Shown, never opened: a file is selected in its folder, so nothing the page names is run.
void URLSchemeHandler::showLocalPath(const QString& path) {
  services_.print("[trevio] Resolved path: " + path.toStdString());
  const QFileInfo info(path);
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
  const auto resolver = DropboxPathResolver::make(home());
  const auto folder = resolver ? resolver->resolve(path) : std::nullopt;
  if (!folder) {
    eventLog_.log(EventLog::Category::app,
                  "openFolder: did not resolve / outside Dropbox: " + path.toStdString());
    return;
  }
  services_.fileManager->showFolder(folder->toLocalFile());
}

QString queryItemsText(const QUrl& url) {
  QStringList items;
  if (url.hasQuery()) {
    for (const QString& item : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
      items << QUrl::fromPercentEncoding(item.toUtf8());
    }
  }
  return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString expandTilde(const QString& path, const QString& home) {
  if (path == QLatin1String("~")) return home;
  if (path.startsWith(QLatin1String("~/"))) return home + path.mid(1);
  return path;
}

}  // namespace trevio
