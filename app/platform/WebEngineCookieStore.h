#pragma once

#include <QHash>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "app/platform/StoredWebCookies.h"
#include "app/platform/WebCookieStore.h"
#include "core/runtime/Task.h"

class QWebEngineCookieStore;
class QWebEnginePage;
class QWebEngineProfile;

namespace trevio {

// The web views' cookies as the browser engine keeps them for `profile`, which must outlive
// this store. The engine announces each cookie added or removed while it runs, but not the ones
// it loads from disk, so the store starts from what the profile's cookie database held before
// the engine opened it (readStoredWebCookies) and follows the announcements from there.
//
// The order of use is the database's at the start; from there a cookie the engine announces is
// the one used last (the engine does not announce a cookie it only sends). The engine announces
// each cookie it drops from a profile that holds too many, by the thousand, so each announcement
// costs the same however many the store holds.
//
// The engine applies changes only while a page of the profile exists. A deletion therefore
// opens a hidden page for as long as the engine takes to announce it (at most `settleLimit`),
// so a sign-out holds at the next start even when no window was shown in this run.
class WebEngineCookieStore : public QObject, public WebCookieStore {
 public:
  // `stored`: nothing for a profile kept only in memory. `log` hears what was set aside beside
  // the stored cookies, and why they could not be read.
  WebEngineCookieStore(QWebEngineProfile& profile, StoredWebCookies stored,
                       std::function<void(std::string)> log = {},
                       std::chrono::milliseconds settleLimit = std::chrono::seconds(10));
  ~WebEngineCookieStore() override;

  Task<QList<QNetworkCookie>> allCookies() override;
  Task<> deleteCookie(QNetworkCookie cookie) override;
  Task<> removeAllCookieData() override;

  // Whether a page of its own is open (only while a deletion settles).
  bool holdsEnginePage() const { return !enginePage_.isNull(); }

 private:
  void announced(const QNetworkCookie& cookie, bool removed);
  void remember(const QNetworkCookie& cookie);
  void forget(const CookieIdentifier& identifier);
  Task<> settleDeletions();
  void checkSettled();
  void finishSettling();

  QWebEngineProfile& profile_;
  QWebEngineCookieStore& engine_;
  std::function<void(std::string)> log_;
  // Least recently used first, and where each one stands.
  std::list<QNetworkCookie> cookies_;
  QHash<CookieIdentifier, std::list<QNetworkCookie>::iterator> positions_;

  // Deleted here, not yet announced by the engine.
  QSet<CookieIdentifier> unconfirmed_;
  QPointer<QWebEnginePage> enginePage_;
  bool enginePageLoaded_ = false;
  QTimer settleTimer_;
  std::vector<Resumer<Unit>> settleWaiters_;
};

}  // namespace trevio
