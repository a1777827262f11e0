#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/DesktopServices.h"
#include "app/shell/Appcast.h"
#include "core/models/Error.h"
#include "core/runtime/CancelToken.h"
#include "core/runtime/Duration.h"
#include "core/runtime/Executor.h"
#include "core/runtime/SharedSetting.h"
#include "core/runtime/Task.h"

class QNetworkAccessManager;

namespace trevio {

enum class UpdateChoice { skip, install, dismiss };

struct UpdateCheckState {
  bool userInitiated = false;
  bool operator==(const UpdateCheckState&) const = default;
};

// What the updater tells its owner, on the main thread. Every callback is optional.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  virtual void didFindValidUpdate(const AppcastItem&) {}
  virtual void didNotFindUpdate() {}
  virtual void userDidMakeChoice(UpdateChoice, const AppcastItem&, UpdateCheckState) {}
  virtual void failedToDownloadUpdate(const AppcastItem&, const Error&) {}
  virtual void didAbortWithError(const Error&) {}
  // Its user interface is about to offer an update, or to show an alert.
  virtual void willHandleShowingUpdate(bool /*handled*/, const AppcastItem&, UpdateCheckState) {}
  virtual void willShowModalAlert() {}
};

// The updater's user interface.
class UpdateUserDriver {
 public:
  virtual ~UpdateUserDriver() = default;
  // Offers `item`; `reply` is called once with the user's choice.
  virtual void showUpdateFound(const AppcastItem& item, const std::string& currentDisplayVersion,
                               UpdateCheckState state, std::function<void(UpdateChoice)> reply) = 0;
  // The answers to a check the user asked for.
  virtual void showUpToDate(const std::string& currentDisplayVersion) = 0;
  virtual void showUpdateError(const std::string& message) = 0;
  // A check asked for while no update feed is configured.
  virtual void showUpdatesNotConfigured() = 0;
};

// What the user is told when asking for updates of a copy built without an update feed.
inline constexpr const char* kNoUpdateFeedTitle = "Updates are not set up";
inline constexpr const char* kNoUpdateFeedText =
    "This copy of TREVIO was built without an update feed, so it cannot check for new versions.";

// The application's software updater: it reads the update feed (an appcast), compares the
// newest release with the running build and offers it. It never downloads or runs code: the
// choice to install opens the release's page (or its download) in the user's browser, where
// the user fetches and installs it. Checks run on their own once started (shortly after
// start, then once a day) and when the user asks. Main thread only.
class SoftwareUpdater : public QObject {
 public:
  struct Options {
    QUrl feedURL;
    std::string currentVersion;         // the running build
    std::string currentDisplayVersion;  // the running short version
    Duration firstCheckDelay = Duration::seconds(60);
    Duration checkInterval = Duration::seconds(86'400);
    std::chrono::milliseconds timeout{60'000};
  };
  using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

  // The user default holding the version the user chose to skip: scheduled checks do not
  // offer it again.
  static constexpr std::string_view kSkippedVersionKey = "updaterSkippedVersion";
  static constexpr int kMaxRedirects = 5;

  SoftwareUpdater(Options options, std::shared_ptr<UpdateUserDriver> userDriver,
                  UpdaterDelegate& delegate, ExecutorRef main, SettingsStoreRef settings,
                  OpenURL openURL);
  ~SoftwareUpdater() override;

  // Sent with every feed request. "Authorization" only goes to the feed's own origin: a
  // redirect elsewhere (a storage host) gets the request without it.
  void setHTTPHeaders(Headers headers) { headers_ = std::move(headers); }
  const Headers& httpHeaders() const { return headers_; }

  void startUpdater();
  bool isStarted() const { return started_; }
  // Started, and no check running.
  bool canCheckForUpdates() const { return started_ && !checking_; }
  // A check the user asked for: its outcome is always shown. Ignored while one runs.
  void checkForUpdates();

 private:
  void check(UpdateCheckState state);
  Task<> runCheck(UpdateCheckState state);
  void scheduleCheck(Duration delay);
  void offer(const AppcastItem& item, UpdateCheckState state);
  void choiceMade(UpdateChoice choice, const AppcastItem& item, UpdateCheckState state);
  void aborted(const Error& error, UpdateCheckState state);
  std::optional<std::string> skippedVersion() const;

  Options options_;
  std::shared_ptr<UpdateUserDriver> userDriver_;
  UpdaterDelegate& delegate_;
  ExecutorRef main_;
  SettingsStoreRef settings_;
  OpenURL openURL_;
  Headers headers_;
  QNetworkAccessManager* session_;  // a child
  bool started_ = false;
  bool checking_ = false;
  CancelTokenRef checkToken_;
  std::function<void()> cancelScheduled_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// GETs `url` with `headers`, following up to `maxRedirects` redirects by hand: the
// "Authorization" header goes only to `url`'s own origin and an https feed is never followed
// to plain http. Answers the body of a 2xx reply; throws Error (APIError with the status for
// any other reply).
Task<QByteArray> fetchFeed(QNetworkAccessManager* session, QUrl url,
                           SoftwareUpdater::Headers headers, std::chrono::milliseconds timeout,
                           int maxRedirects = SoftwareUpdater::kMaxRedirects);

}  // namespace trevio
