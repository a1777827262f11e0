#include "app/platform/WebEngineCookieStore.h"

#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <utility>

namespace trevio {

WebEngineCookieStore::WebEngineCookieStore(QWebEngineProfile& profile, ExecutorRef main,
                                           Duration firstLoadWait)
    : engine_(*profile.cookieStore()),
      main_(std::move(main)),
      firstLoadWait_(firstLoadWait),
      // The engine opens the profile's cookie storage only once a page of the profile loads
      // something; the windows load theirs on first show, later than the first sign-in check.
      opener_(new QWebEnginePage(&profile, this)) {
  opener_->load(QUrl(QStringLiteral("about:blank")));
  connect(&engine_, &QWebEngineCookieStore::cookieAdded, this,
          [this](const QNetworkCookie& c) { added(c); });
  connect(&engine_, &QWebEngineCookieStore::cookieRemoved, this,
          [this](const QNetworkCookie& c) { removed(c); });
  engine_.loadAllCookies();
}

void WebEngineCookieStore::added(const QNetworkCookie& cookie) {
  cookies_.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
  cookies_.append(cookie);
  // The engine announces all stored cookies in one go, so the readers resume after the last.
  loaded_ = true;
  for (auto& waiter : std::exchange(waiting_, {})) waiter(Unit{});
}

void WebEngineCookieStore::removed(const QNetworkCookie& cookie) {
  cookies_.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
}

Task<QList<QNetworkCookie>> WebEngineCookieStore::allCookies() {
  if (!loaded_) {
    co_await suspendUntil<Unit>([this](Resumer<Unit> resume, const TaskContext&) {
      waiting_.push_back(resume);
      return main_->schedule(firstLoadWait_, [resume] { resume(Unit{}); });
    });
    loaded_ = true;
  }
  co_return cookies_;
}

Task<> WebEngineCookieStore::deleteCookie(QNetworkCookie cookie) {
  removed(cookie);
  engine_.deleteCookie(cookie);
  co_return;
}

Task<> WebEngineCookieStore::removeAllCookieData() {
  cookies_.clear();
  engine_.deleteAllCookies();
  co_return;
}

}  // namespace trevio
