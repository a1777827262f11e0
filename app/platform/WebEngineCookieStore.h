#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <vector>

#include "app/platform/WebCookieStore.h"
#include "core/runtime/Duration.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"

class QWebEngineCookieStore;
class QWebEnginePage;
class QWebEngineProfile;

namespace trevio {

// The web views' cookies as the browser engine keeps them for `profile`, which must outlive
// this store. The engine only announces cookies (each one added or removed, and all stored ones
// on request), so this keeps a copy that follows the announcements. The stored cookies are
// requested at construction; the first read waits for them to arrive, at most `firstLoadWait`
// (an empty store announces nothing).
class WebEngineCookieStore : public QObject, public WebCookieStore {
 public:
  WebEngineCookieStore(QWebEngineProfile& profile, ExecutorRef main,
                       Duration firstLoadWait = Duration::seconds(1));

  Task<QList<QNetworkCookie>> allCookies() override;
  Task<> deleteCookie(QNetworkCookie cookie) override;
  Task<> removeAllCookieData() override;

 private:
  void added(const QNetworkCookie& cookie);
  void removed(const QNetworkCookie& cookie);

  QWebEngineCookieStore& engine_;
  ExecutorRef main_;
  Duration firstLoadWait_;
  QWebEnginePage* opener_;
  QList<QNetworkCookie> cookies_;
  // Set by the first announcement, or when the first read stopped waiting for one.
  bool loaded_ = false;
  std::vector<Resumer<Unit>> waiting_;
};

}  // namespace trevio
