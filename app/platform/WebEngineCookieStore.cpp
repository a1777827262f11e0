#include "app/platform/WebEngineCookieStore.h"

#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <utility>

namespace trevio {

WebEngineCookieStore::WebEngineCookieStore(QWebEngineProfile& profile, StoredWebCookies stored,
                                           std::function<void(std::string)> log,
                                           std::chrono::milliseconds settleLimit)
    : profile_(profile),
      engine_(*profile.cookieStore()),
      log_(std::move(log)),
      cookies_(std::move(stored.cookies)) {
  if (!stored.problem.empty() && log_) {
    log_("Web session: couldn't read the cookies stored by the last run — " + stored.problem);
  }
  connect(&engine_, &QWebEngineCookieStore::cookieAdded, this,
          [this](const QNetworkCookie& c) { announced(c, false); });
  connect(&engine_, &QWebEngineCookieStore::cookieRemoved, this,
          [this](const QNetworkCookie& c) { announced(c, true); });
  settleTimer_.setSingleShot(true);
  settleTimer_.setInterval(settleLimit);
  connect(&settleTimer_, &QTimer::timeout, this, [this] { finishSettling(); });
}

WebEngineCookieStore::~WebEngineCookieStore() {
  delete enginePage_.data();
}

void WebEngineCookieStore::announced(const QNetworkCookie& cookie, bool removed) {
  apply({cookie, removed});
  if (removed) {
    unconfirmed_.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
    checkSettled();
  }
}

void WebEngineCookieStore::apply(const Change& change) {
  cookies_.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(change.cookie); });
  if (!change.removed) cookies_.append(change.cookie);
}

Task<QList<QNetworkCookie>> WebEngineCookieStore::allCookies() {
  co_return cookies_;
}

Task<> WebEngineCookieStore::deleteCookie(QNetworkCookie cookie) {
  for (const auto& known : cookies_) {
    if (known.hasSameIdentifier(cookie)) unconfirmed_.append(known);
  }
  apply({cookie, true});
  engine_.deleteCookie(cookie);
  co_await settleDeletions();
}

Task<> WebEngineCookieStore::removeAllCookieData() {
  unconfirmed_.append(std::exchange(cookies_, {}));
  engine_.deleteAllCookies();
  co_await settleDeletions();
}

// Waits until the engine has announced every deletion made here, with a page of the profile
// open meanwhile so that it applies them.
Task<> WebEngineCookieStore::settleDeletions() {
  if (!enginePage_) {
    enginePageLoaded_ = false;
    enginePage_ = new QWebEnginePage(&profile_, this);
    connect(enginePage_, &QWebEnginePage::loadFinished, this, [this] {
      enginePageLoaded_ = true;
      checkSettled();
    });
    enginePage_->load(QUrl(QStringLiteral("about:blank")));
    settleTimer_.start();
  }
  co_await suspendUntil<Unit>([this](Resumer<Unit> resume, const TaskContext&) {
    settleWaiters_.push_back(std::move(resume));
    return std::function<void()>();
  });
}

void WebEngineCookieStore::checkSettled() {
  if (enginePage_ && enginePageLoaded_ && unconfirmed_.isEmpty()) finishSettling();
}

// Also when the engine has not announced everything in time: what it has not done by then is
// still queued with it, and the waiting caller goes on.
void WebEngineCookieStore::finishSettling() {
  settleTimer_.stop();
  unconfirmed_.clear();
  if (enginePage_) enginePage_->deleteLater();
  enginePage_.clear();
  for (auto& waiter : std::exchange(settleWaiters_, {})) waiter(Unit{});
}

}  // namespace trevio
