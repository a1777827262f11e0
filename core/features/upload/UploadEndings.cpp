// How a panel ends: every failure with its text, retry flag, log line, analytics and history
// mark; abandonment; completion and the automatic dismissal; retry; closing the window; and
// the dismissal that cancels the flow's work and cleans up before the parent is told.
#include "core/features/upload/UploadSteps.h"

namespace trevio::upload {
namespace {

constexpr const char* kConnectivityText =
    "Your internet connection dropped or stalled mid-upload. Your bounce is safe on this "
    "computer \u2014 please try again.";
constexpr const char* kTimedOutText =
    "This bounce is taking longer to finish writing than expected. Your file is safe on this "
    "computer \u2014 try again.";
constexpr const char* kUnfinishedFileText = "The bounce file didn't finish writing.";
// Reported to analytics only: the user sees the abandoned text or nothing.
constexpr const char* kDeletedFileText = "The bounce file was deleted before it finished writing.";

// Once the bounce is filed, a late failure (a file wait or an attach still running when the
// form reported done) must neither show an error, nor mark the history entry failed after
// uploaded, nor turn the automatic dismissal into one that deletes the filed import.
bool ignoresFailures(const State& state) {
  return state.phase.is<Phase::Completed>();
}

std::string errorText(const Error& error) {
  return isConnectivityError(error) ? kConnectivityText : error.localizedDescription();
}

std::string dawOf(const State& state) {
  return std::string(rawValue(state.draft.daw));
}

AnalyticsProperties failureProperties(const State& state, std::string error, bool connectivity,
                                      bool retryOffered, const char* reason) {
  return {{"error", std::move(error)},
          {"connectivity", connectivity},
          {"retry_offered", retryOffered},
          {"reason", reason},
          {"daw", dawOf(state)}};
}

// The event and failure report of a failed import or attach stream.
void reportUploadFailure(const UploadFeature& f, const State& state, const Error& error,
                         const std::string& message, bool canRetry, bool earlyMode) {
  const bool connectivity = isConnectivityError(error);
  AnalyticsProperties errorFacts{{"error_domain", error.domain()},
                                 {"error_code", error.code()},
                                 {"connectivity", connectivity}};
  auto properties = failureProperties(state, message, connectivity, canRetry, "upload_error");
  properties.insert(errorFacts.begin(), errorFacts.end());
  if (earlyMode) properties["early_mode"] = true;
  const auto analytics = f.analytics.get();
  analytics.capture("macos_bounce_upload_failed", std::move(properties));
  analytics.captureFailure("Bounce upload failed", error.localizedDescription(),
                           std::move(errorFacts));
}

UploadEffect markFailed(const UploadFeature& f, const State& state) {
  if (!state.historyID) return UploadEffect::none();
  return UploadEffect::run(
      [history = f.historyClient.get(), id = *state.historyID](Send<Action>) -> Task<> {
        co_await history.setUploadState(id, UploadState::failed);
      });
}

// The clean-up of a panel that ends here: it marks the history entry and deletes the draft
// before the parent is told, so the panel is still there while it runs.
UploadEffect cleanUpAndEnd(const UploadFeature& f, UploadFeature::Leftovers leftovers) {
  return UploadEffect::run([history = f.historyClient.get(), api = f.trevioAPIClient.get(),
                            log = f.captureLog.get(),
                            leftovers = std::move(leftovers)](Send<Action> send) -> Task<> {
    co_await UploadFeature::cleanUp(history, api, log, leftovers, "upload");
    send(Action{Action::Delegate{UploadFeature::Delegate::dismissed}});
  });
}

}  // namespace

UploadEffect fileTimedOut(const UploadFeature& f, State& state) {
  if (ignoresFailures(state)) return UploadEffect::none();
  state.phase = Phase::failed(kTimedOutText, true);
  state.windowHidden = false;
  f.captureLog->log("upload: stabilization timed out for " + state.draft.fileName());
  const auto analytics = f.analytics.get();
  analytics.capture("macos_bounce_upload_failed",
                    failureProperties(state, kTimedOutText, false, true, "stabilization_timeout"));
  analytics.captureFailure("Bounce file never stabilized", kTimedOutText, {});
  return UploadEffect::merge(UploadEffect::cancel(CancelID::labelPoller), markFailed(f, state));
}

UploadEffect fileVanished(const UploadFeature& f, State& state) {
  if (ignoresFailures(state)) return UploadEffect::none();
  const auto analytics = f.analytics.get();
  const auto stopPoller = UploadEffect::cancel(CancelID::labelPoller);

  // Ableton Live renames a finished file into place: one that vanishes was a broken export.
  if (DAWProfile::profile(state.draft.daw).metadata ==
      DAWProfile::MetadataStrategy::abletonBridge) {
    state.phase = Phase::failed(kUnfinishedFileText, false);
    state.windowHidden = false;
    analytics.capture("macos_bounce_upload_failed",
                      failureProperties(state, kUnfinishedFileText, false, false, "file_vanished"));
    analytics.captureFailure("Bounce file never finalized", kUnfinishedFileText, {});
    return stopPoller;
  }

  // The other workstations delete the file of an export the user stopped.
  f.captureLog->log(
      "upload: bounce file vanished before settling \u2014 treating as an aborted export (" +
      state.draft.fileName() + ")");
  analytics.capture("macos_bounce_upload_failed",
                    failureProperties(state, kDeletedFileText, false, false, "file_vanished"));
  if (state.mode == Mode::early) {
    return UploadEffect::merge(stopPoller, abandonDraft(state, UploadState::dismissed));
  }
  return UploadEffect::merge(
      stopPoller, cleanUpAndEnd(f, {state.historyID, UploadState::dismissed, state.importID}));
}

UploadEffect importFailed(const UploadFeature& f, State& state, const Error& error) {
  if (ignoresFailures(state)) return UploadEffect::none();
  const std::string message = errorText(error);
  const bool canRetry = state.readyURL.has_value();
  state.phase = Phase::failed(message, canRetry);
  f.captureLog->log("upload: failed (" + error.localizedDescription() + ")");
  reportUploadFailure(f, state, error, message, canRetry, false);
  return markFailed(f, state);
}

UploadEffect draftFailed(const UploadFeature& f, State& state, const Error& error) {
  if (ignoresFailures(state)) return UploadEffect::none();
  state.phase = Phase::failed(errorText(error), false);
  f.captureLog->log("upload: draft creation failed (" + error.localizedDescription() + ")");
  return UploadEffect::merge(UploadEffect::cancel(CancelID::noFileGrace), markFailed(f, state));
}

UploadEffect attachFailed(const UploadFeature& f, State& state, const Error& error) {
  if (ignoresFailures(state)) return UploadEffect::none();
  const std::string message = errorText(error);
  // Only the web service can say an attach is hopeless; everything else may be retried.
  const auto* rejection = error.as<AttachServerError>();
  const bool retryable = rejection == nullptr || rejection->retryable != false;
  const bool canRetry = retryable && state.readyURL && state.importID;
  state.phase = Phase::failed(message, canRetry);
  state.windowHidden = false;
  f.captureLog->log("upload: attach failed (" + error.localizedDescription() + ")");
  reportUploadFailure(f, state, error, message, canRetry, true);
  return markFailed(f, state);
}

UploadEffect navigationFailed(State& state, const std::string& message) {
  if (ignoresFailures(state)) return UploadEffect::none();
  state.phase = Phase::failed(message, false);
  return UploadEffect::none();
}

UploadEffect exportAbandoned(State& state) {
  if (ignoresFailures(state)) return UploadEffect::none();
  return UploadEffect::merge(UploadEffect::cancel(CancelID::noFileGrace),
                             abandonDraft(state, UploadState::failed));
}

UploadEffect abandonDraft(State& state, UploadState historyState) {
  const auto historyID = state.historyID;
  const auto importID = state.importID;
  state.phase = Phase::failed(state.abandonedMessage(), false);
  state.windowHidden = false;
  // The failure stays on screen until the user dismisses it, who may do so before the draft's
  // deletion returns.
  return leaveToParent({historyID, historyState, importID});
}

UploadEffect importDone(const UploadFeature& f, State& state, const std::optional<URL>& songURL) {
  if (state.phase.is<Phase::Completed>()) return UploadEffect::none();
  return complete(f, state, songURL);
}

UploadEffect complete(const UploadFeature& f, State& state, const std::optional<URL>& songURL) {
  state.phase = Phase::completed();
  return UploadEffect::run([history = f.historyClient.get(), opener = f.urlOpener.get(),
                            clock = f.clock.get(), historyID = state.historyID,
                            songURL](Send<Action> send) -> Task<> {
           if (historyID) co_await history.setUploadState(*historyID, UploadState::uploaded);
           if (songURL) opener.open(*songURL);
           co_await clock->sleep(kAutoDismissDelay);
           send(Action{Action::DismissTapped{}});
         })
      .cancellable(CancelID::dismiss);
}

UploadEffect retryTapped(const UploadFeature& f, State& state) {
  const auto* failed = std::get_if<Phase::Failed>(&state.phase.value);
  if (failed == nullptr || !failed->canRetry) return UploadEffect::none();
  f.captureLog->log("upload: retrying " + state.draft.fileName());
  f.analytics->capture("macos_bounce_upload_retried",
                       {{"early_mode", state.mode == Mode::early}, {"daw", dawOf(state)}});
  if (state.readyURL) {
    if (state.mode == Mode::early && state.importID) {
      state.phase = Phase::attaching(0);
      return attachStream(f, state);
    }
    state.phase = Phase::uploading(0);
    return startCreateImport(f, state, *state.readyURL);
  }
  state.phase = state.mode == Mode::early && state.formSaved ? Phase::waitingForRender()
                                                             : Phase::preparingBounce();
  state.quietObserved = false;
  return startFileWait(f, state);
}

UploadEffect windowCloseRequested(const UploadFeature& f, State& state) {
  if (isFailedOrCompleted(state.phase) || state.mode == Mode::legacy || !state.formSaved) {
    return UploadEffect::send(Action{Action::DismissTapped{}});
  }
  // The user has filed the bounce: finish the upload without keeping the panel on screen.
  f.captureLog->log("upload: window closed after save \u2014 finishing in background");
  state.windowHidden = true;
  return UploadEffect::none();
}

UploadEffect dismissTapped(const UploadFeature& f, const State& state) {
  std::optional<UUID> mark;
  std::optional<std::string> draftToDelete;
  const bool early = state.mode == Mode::early;
  if (state.phase.is<Phase::Failed>()) {
    if (early) draftToDelete = state.importID;
  } else if (!state.phase.is<Phase::Completed>()) {
    mark = state.historyID;
    if (early) draftToDelete = state.importID;
  }
  // The completion effect (`dismiss`) is left running: it is what sent us here.
  return UploadEffect::merge(
      UploadEffect::cancel(CancelID::metadata), UploadEffect::cancel(CancelID::fileReady),
      UploadEffect::cancel(CancelID::upload), UploadEffect::cancel(CancelID::draft),
      UploadEffect::cancel(CancelID::attach), UploadEffect::cancel(CancelID::labelPoller),
      UploadEffect::cancel(CancelID::noFileGrace),
      cleanUpAndEnd(f, {mark, UploadState::dismissed, draftToDelete}));
}

}  // namespace trevio::upload
