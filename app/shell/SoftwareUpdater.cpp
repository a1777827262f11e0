/*
 * Checks an update feed on a timer or at the user's request and offers what it finds. startUpdater
 * schedules the first check after firstCheckDelay, and each scheduled check schedules the next one
 * after checkInterval. check spawns runCheck on the main executor under a cancel token. runCheck
 * fetches the feed, picks the newest update, drops a skipped version on background checks, and
 * hands the result to the user driver; choiceMade then stores a skip or opens a page. The shared
 * alive_ flag, cleared on destruction, keeps late timers, replies and choices from touching a
 * destroyed updater.
 */
#include "app/shell/SoftwareUpdater.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <exception>

#include "app/api/NetworkExchange.h"

namespace trevio {
namespace {

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

// Only these statuses with a Location header are followed; any other status outside 2xx throws an
// APIError.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error feedError(std::string description) {
  return Error(Error::Other{"TrevioUpdater", 1, std::move(description)});
}

}  // namespace

// With maxRedirects 2, two redirects are followed; a third Location throws, because redirects has
// reached 2 by then.
Task<QByteArray> fetchFeed(QNetworkAccessManager* session, QUrl url,
                           SoftwareUpdater::Headers headers, std::chrono::milliseconds timeout,
                           int maxRedirects) {
  const QUrl origin = url;
  for (int redirects = 0;; ++redirects) {
    QNetworkRequest request(url);
    // Qt's manual policy leaves each hop to this loop, so every hop is checked for the token and
    // the scheme.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers) {
      // The feed token is for the feed's host alone.
      if (name.compare("Authorization", Qt::CaseInsensitive) == 0 && !sameOrigin(url, origin)) {
        continue;
      }
      request.setRawHeader(name, value);
    }
    const Incoming reply =
        co_await exchange(session, Outgoing{request, "GET", std::nullopt}, timeout);
    // A reply with no status becomes -1, which is neither success nor a redirect, so it throws.
    const int status = reply.status.value_or(-1);
    if (status >= 200 && status <= 299) co_return reply.body;
    const auto location = reply.header("Location");
    if (!isRedirect(status) || !location) throw Error(APIError{status, utf8Text(reply.body)});
    if (redirects == maxRedirects) throw feedError("The update feed redirects too often.");
    // Resolving against the current URL lets a relative Location work.
    const QUrl next = url.resolved(QUrl::fromEncoded(*location));
    // Only a step down from https is refused; http to http is followed.
    if (url.scheme() == "https" && next.scheme() != "https") {
      throw feedError("The update feed redirects to an insecure address.");
    }
    url = next;
  }
}

SoftwareUpdater::SoftwareUpdater(Options options, std::shared_ptr<UpdateUserDriver> userDriver,
                                 UpdaterDelegate& delegate, ExecutorRef main,
                                 SettingsStoreRef settings, OpenURL openURL)
    : options_(std::move(options)),
      userDriver_(std::move(userDriver)),
      delegate_(delegate),
      main_(std::move(main)),
      settings_(std::move(settings)),
      openURL_(std::move(openURL)),
      session_(new QNetworkAccessManager(this)) {}

SoftwareUpdater::~SoftwareUpdater() {
  *alive_ = false;
  if (checkToken_) checkToken_->cancel();
  if (cancelScheduled_) cancelScheduled_();
}

void SoftwareUpdater::startUpdater() {
  if (started_) return;
  started_ = true;
  if (options_.feedURL.isValid()) scheduleCheck(options_.firstCheckDelay);
}

void SoftwareUpdater::scheduleCheck(Duration delay) {
  cancelScheduled_ = main_->schedule(delay, [this, alive = alive_] {
    if (!*alive) return;
    cancelScheduled_ = nullptr;
    if (canCheckForUpdates()) check(UpdateCheckState{false});
    // Rescheduled even when canCheckForUpdates refused this check, so checks keep coming.
    scheduleCheck(options_.checkInterval);
  });
}

void SoftwareUpdater::checkForUpdates() {
  if (!canCheckForUpdates()) return;
  check(UpdateCheckState{true});
}

void SoftwareUpdater::check(UpdateCheckState state) {
  if (!options_.feedURL.isValid()) {
    // Not an error to retry: the alert says so instead of "try again later".
    delegate_.didAbortWithError(feedError("No update feed is configured."));
    // The delegate hears of the abort either way; the alert shows only when the user asked.
    if (!state.userInitiated) return;
    delegate_.willShowModalAlert();
    userDriver_->showUpdatesNotConfigured();
    return;
  }
  checking_ = true;
  checkToken_ = CancelToken::make();
  spawn(runCheck(state), TaskContext{main_, checkToken_});
}

Task<> SoftwareUpdater::runCheck(UpdateCheckState state) {
  // A reply may arrive after the updater is gone; then nothing here is touched.
  const std::shared_ptr<bool> alive = alive_;
  std::optional<AppcastItem> update;
  try {
    const QByteArray feed =
        co_await fetchFeed(session_, options_.feedURL, headers_, options_.timeout);
    // The updater may have gone while the fetch was in flight.
    if (!*alive) co_return;
    update = newestUpdate(parseAppcast(feed), options_.currentVersion);
  } catch (const CancellationError&) {
    co_return;
  } catch (...) {
    if (!*alive) co_return;
    checking_ = false;
    aborted(Error::from(std::current_exception()), state);
    co_return;
  }
  checking_ = false;
  // A skipped version is dropped only on background checks, so a check the user asks for still
  // offers it.
  if (update && !state.userInitiated && update->version == skippedVersion()) update.reset();
  if (update) {
    offer(*update, state);
    co_return;
  }
  delegate_.didNotFindUpdate();
  if (!state.userInitiated) co_return;
  delegate_.willShowModalAlert();
  userDriver_->showUpToDate(options_.currentDisplayVersion);
}

void SoftwareUpdater::offer(const AppcastItem& item, UpdateCheckState state) {
  delegate_.didFindValidUpdate(item);
  delegate_.willHandleShowingUpdate(true, item, state);
  userDriver_->showUpdateFound(item, options_.currentDisplayVersion, state,
                               [this, alive = alive_, item, state](UpdateChoice choice) {
                                 // The choice can come after the updater is gone; it is then
                                 // ignored.
                                 if (*alive) choiceMade(choice, item, state);
                               });
}

void SoftwareUpdater::choiceMade(UpdateChoice choice, const AppcastItem& item,
                                 UpdateCheckState state) {
  delegate_.userDidMakeChoice(choice, item, state);
  if (choice == UpdateChoice::skip) {
    // Stored under the key that skippedVersion reads back.
    settings_->update(std::string(kSkippedVersionKey), [&](const std::optional<nlohmann::json>&) {
      return nlohmann::json(item.version);
    });
  }
  if (choice != UpdateChoice::install) return;
  // The download is the user's to make: nothing fetched here ever runs unchecked.
  const std::optional<QUrl> page = item.infoURL ? item.infoURL : item.downloadURL;
  if (!page) {
    delegate_.failedToDownloadUpdate(item, feedError("The update names no download."));
  } else if (!openURL_(*page)) {
    delegate_.failedToDownloadUpdate(
        item, feedError("No application could open " + page->toString().toStdString() + "."));
  }
}

void SoftwareUpdater::aborted(const Error& error, UpdateCheckState state) {
  delegate_.didAbortWithError(error);
  if (!state.userInitiated) return;
  delegate_.willShowModalAlert();
  userDriver_->showUpdateError(error.localizedDescription());
}

std::optional<std::string> SoftwareUpdater::skippedVersion() const {
  const auto stored = settings_->value(std::string(kSkippedVersionKey));
  // A missing or non-string value means no version is skipped.
  if (!stored || !stored->is_string()) return std::nullopt;
  return stored->get<std::string>();
}

}  // namespace trevio
