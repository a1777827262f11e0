/*
 * Mirrors the browser engine's cookies for one profile in a least-recently-used list with a hash
 * from identifier to list position. The mirror starts from the cookies read off disk and then
 * follows the engine's add and remove signals. A deletion removes the cookie from the mirror at
 * once and marks it unconfirmed. It then opens a hidden page and suspends the caller until the
 * page has loaded and the engine has announced every unconfirmed removal, or until the settle
 * timer fires. finishSettling then resumes all queued callers together.
 */
#include "app/platform/WebEngineCookieStore.h"

#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <string>
#include <utility>

namespace trevio {
namespace {

// What the event log says of the read of the last run's cookies, where there is anything to say.
std::string storedCookiesLine(const StoredWebCookies& stored, bool inMemory) {
  // An empty problem means the cookies were read; the line is worth logging only when some file
  // beside the database was refused.
  if (stored.problem.empty()) {
    if (stored.setAside.empty()) return {};
    return "Web session: read the cookies stored by the last run, without the files refused beside "
           "their database — " +
           stored.setAside;
  }
  std::string line = "Web session: couldn't read the cookies stored by the last run — " +
                     (stored.setAside.empty() ? "" : stored.setAside + "; ") + stored.problem;
  // The in-memory note is added only when the engine may not open the database and the profile is
  // off the record.
  if (stored.engineMustNotOpen && inMemory) {
    line +=
        "; this run keeps its web session in memory only, so a sign-in will not be kept "
        "after Quit";
  }
  return line;
}

}  // namespace

WebEngineCookieStore::WebEngineCookieStore(QWebEngineProfile& profile, StoredWebCookies stored,
                                           std::function<void(std::string)> log,
                                           std::chrono::milliseconds settleLimit)
    : profile_(profile), engine_(*profile.cookieStore()), log_(std::move(log)) {
  positions_.reserve(stored.cookies.size());
  // Stored cookies come least recently used first and remember() appends, so the order is kept; a
  // repeated identifier keeps only its later position.
  for (const auto& cookie : stored.cookies) remember(cookie);
  if (std::string line = storedCookiesLine(stored, profile.isOffTheRecord());
      !line.empty() && log_) {
    log_(std::move(line));
  }
  // Connected only after seeding, so an early announcement moves a stored cookie to the back
  // rather than being overtaken by the seed.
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
  // An addition, even of a known cookie, moves it to the back as the one used last.
  if (!removed) return remember(cookie);
  const CookieIdentifier identifier(cookie);
  forget(identifier);
  // A removal announced by the engine confirms a deletion made here, which may complete the
  // settling.
  unconfirmed_.remove(identifier);
  checkSettled();
}

void WebEngineCookieStore::remember(const QNetworkCookie& cookie) {
  const CookieIdentifier identifier(cookie);
  // Forgetting first keeps one entry per identifier, so a re-added cookie moves instead of
  // appearing twice.
  forget(identifier);
  // std::list iterators stay valid across other inserts and erases, which is what lets the hash
  // keep positions.
  positions_.insert(identifier, cookies_.insert(cookies_.end(), cookie));
}

void WebEngineCookieStore::forget(const CookieIdentifier& identifier) {
  const auto found = positions_.constFind(identifier);
  if (found == positions_.cend()) return;
  cookies_.erase(*found);
  positions_.erase(found);
}

Task<QList<QNetworkCookie>> WebEngineCookieStore::allCookies() {
  co_return QList<QNetworkCookie>(cookies_.begin(), cookies_.end());
}

Task<> WebEngineCookieStore::deleteCookie(QNetworkCookie cookie) {
  const CookieIdentifier identifier(cookie);
  // A cookie the store never held is not awaited, since no announcement for it is expected.
  if (positions_.contains(identifier)) unconfirmed_.insert(identifier);
  forget(identifier);
  engine_.deleteCookie(cookie);
  co_await settleDeletions();
}

Task<> WebEngineCookieStore::removeAllCookieData() {
  // Every held cookie is marked before the list is cleared, because afterwards nothing would name
  // them.
  for (const auto& cookie : cookies_) unconfirmed_.insert(CookieIdentifier(cookie));
  cookies_.clear();
  positions_.clear();
  engine_.deleteAllCookies();
  co_await settleDeletions();
}

// Waits until the engine has announced every deletion made here, with a page of the profile
// open meanwhile so that it applies them.
Task<> WebEngineCookieStore::settleDeletions() {
  // A page still open from an earlier deletion is reused, and the timer is not restarted, so the
  // limit counts from the first deletion.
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
  // All three conditions are needed; a missing page means settling has already finished.
  if (enginePage_ && enginePageLoaded_ && unconfirmed_.isEmpty()) finishSettling();
}

// Also when the engine has not announced everything in time: what it has not done by then is
// still queued with it, and the waiting caller goes on.
void WebEngineCookieStore::finishSettling() {
  settleTimer_.stop();
  unconfirmed_.clear();
  // deleteLater, since this can run from inside the page's own loadFinished handler.
  if (enginePage_) enginePage_->deleteLater();
  enginePage_.clear();
  // The list is swapped out first and the page cleared, so a resumed caller that deletes again
  // opens a new page and waits on a fresh list.
  for (auto& waiter : std::exchange(settleWaiters_, {})) waiter(Unit{});
}

}  // namespace trevio
