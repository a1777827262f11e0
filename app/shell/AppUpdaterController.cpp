/*
 * Builds the software updater with this object as its delegate, forwards the user's checks to it,
 * and turns each delegate callback into event-log lines, analytics events, crash-reporter
 * breadcrumbs or a failure report. When the updater is about to show an update the user asked for,
 * or a modal alert, it activates the application and starts fronting. Fronting snapshots the
 * window numbers visible at that moment, then on each tick of a precise timer fronts the visible
 * windows that are marked as the updater's or were not in the snapshot. A round ends at the first
 * tick that finds such windows, or after kFrontingTicks ticks, and each new start resets both the
 * snapshot and the count.
 */
#include "app/shell/AppUpdaterController.h"

#include <QThread>
#include <QTimer>
#include <utility>

#include "app/shell/Telemetry.h"

namespace trevio {

// Yields nullopt for a missing or empty value and for the unreplaced placeholder, so the
// constructor adds the Authorization header only for a real token.
std::optional<std::string> updaterToken(const InfoDictionary& info) {
  auto token = info.string(InfoDictionary::kUpdaterToken);
  if (!token || token->empty() || *token == "__SET_BEFORE_BUILDING__") return std::nullopt;
  return token;
}

// The fallback after the switch covers values outside the three enumerators, such as an integer
// cast to UpdateChoice.
std::string_view choiceName(UpdateChoice choice) {
  switch (choice) {
    case UpdateChoice::skip:
      return "skip";
    case UpdateChoice::install:
      return "install";
    case UpdateChoice::dismiss:
      return "dismiss";
  }
  return "unknown";
}

AppUpdaterController::AppUpdaterController(EventLog& eventLog, Telemetry& telemetry,
                                           UpdaterServices services)
    : eventLog_(eventLog),
      telemetry_(telemetry),
      windows_(std::move(services.windows)),
      frontingInterval_(services.frontingInterval) {
  // The updater is built in the body rather than the initializer list because it takes this object
  // as its delegate; windows_ and frontingInterval_ are taken from services before the rest of
  // services is moved into the updater.
  UpdaterDelegate& delegate = *this;
  controller_ = std::make_unique<SoftwareUpdater>(
      std::move(services.options), std::move(services.userDriver), delegate,
      std::move(services.main), std::move(services.settings), std::move(services.openURL));
  // The header value reads "token <token>", and the Accept header asks for raw bytes; without a
  // token neither header is set.
  if (services.token) {
    controller_->setHTTPHeaders(
        {{"Authorization", QByteArray::fromStdString("token " + *services.token)},
         {"Accept", "application/octet-stream"}});
  }
  // Started last, so the HTTP headers are already set when the updater starts.
  controller_->startUpdater();
}

AppUpdaterController::~AppUpdaterController() = default;

// Records whether a check can run right now, but forwards the request even when canCheckForUpdates
// is false.
void AppUpdaterController::checkForUpdates() {
  log(std::string("Check for updates requested (canCheckForUpdates=") +
      (controller_->canCheckForUpdates() ? "true" : "false") + ")");
  controller_->checkForUpdates();
}

void AppUpdaterController::didFindValidUpdate(const AppcastItem& item) {
  telemetry_.capture("macos_update_available", {{"version", item.displayVersion}});
  breadcrumb("update available: " + item.displayVersion);
}

void AppUpdaterController::didNotFindUpdate() {
  breadcrumb("no update found");
}

void AppUpdaterController::userDidMakeChoice(UpdateChoice choice, const AppcastItem& item,
                                             UpdateCheckState) {
  const std::string name(choiceName(choice));
  telemetry_.capture("macos_update_choice", {{"choice", name}, {"version", item.displayVersion}});
  breadcrumb("user chose '" + name + "' for " + item.displayVersion);
}

// A download failure produces two reports: an analytics event tagged with phase "download", and a
// failure report that carries the error's description.
void AppUpdaterController::failedToDownloadUpdate(const AppcastItem& item, const Error& error) {
  telemetry_.capture("macos_update_failed",
                     {{"phase", "download"}, {"version", item.displayVersion}});
  telemetry_.captureFailure("Update download failed", error.localizedDescription(),
                            {{"version", item.displayVersion}});
}

void AppUpdaterController::didAbortWithError(const Error& error) {
  breadcrumb("update cycle aborted: " + error.localizedDescription());
}

void AppUpdaterController::willHandleShowingUpdate(bool, const AppcastItem& item,
                                                   UpdateCheckState state) {
  // Only checks the user started pull the application forward; updates found by background checks
  // are only logged.
  if (state.userInitiated) {
    windows_->activateApplication();
    startFronting();
  }
  log("Updater showing update " + item.displayVersion +
      " (userInitiated=" + (state.userInitiated ? "true" : "false") + ")");
}

// Alerts are fronted whatever started the check.
void AppUpdaterController::willShowModalAlert() {
  windows_->activateApplication();
  startFronting();
}

// False before the first round, since the timer is only created when fronting first starts.
bool AppUpdaterController::isFronting() const {
  return frontingTimer_ && frontingTimer_->isActive();
}

void AppUpdaterController::startFronting() {
  // The updater's windows are not up yet: whatever is visible now belongs to someone else.
  knownWindowNumbers_.clear();
  for (const auto& window : windows_->visibleWindows()) knownWindowNumbers_.insert(window.number);
  // Stopping first lets a request that arrives during an active round start over with a fresh
  // snapshot and count instead of continuing the old round.
  if (frontingTimer_) frontingTimer_->stop();
  frontingAttempts_ = 0;
  if (!frontingTimer_) {
    // Created once and parented to this object, so Qt deletes it along with the controller; later
    // rounds reuse it.
    frontingTimer_ = new QTimer(this);
    frontingTimer_->setTimerType(Qt::PreciseTimer);
    connect(frontingTimer_, &QTimer::timeout, this, &AppUpdaterController::frontingTick);
  }
  // With the default 100 ms interval and 20 ticks, a round that finds nothing gives up after about
  // two seconds.
  frontingTimer_->start(frontingInterval_);
}

void AppUpdaterController::frontingTick() {
  Q_ASSERT(QThread::currentThread() == thread());
  ++frontingAttempts_;
  std::vector<std::uintptr_t> candidates;
  for (const auto& window : windows_->visibleWindows()) {
    // A window is a candidate if it is marked as the updater's or appeared after the snapshot; for
    // example, snapshot {7, 9} and visible {7, 9, 12} fronts only 12.
    if (window.fromUpdater || !knownWindowNumbers_.contains(window.number)) {
      candidates.push_back(window.number);
    }
  }
  if (!candidates.empty()) {
    // All candidates are fronted in this one tick, and then the round ends, so windows that appear
    // later are not fronted.
    for (const auto number : candidates) windows_->front(number);
    log("Updater: fronted update UI (" + std::to_string(candidates.size()) + " window(s))");
    frontingTimer_->stop();
    return;
  }
  // The count is raised before this check, so the kFrontingTicks-th empty tick stops the timer.
  if (frontingAttempts_ >= kFrontingTicks) frontingTimer_->stop();
}

void AppUpdaterController::log(std::string message) {
  eventLog_.log(EventLog::Category::app, std::move(message));
}

void AppUpdaterController::breadcrumb(std::string message) {
  telemetry_.crashReporter().addBreadcrumb(CrashLevel::info, "updater", std::move(message));
}

}  // namespace trevio
