// The draft-first road: a draft import is created as the export starts, so the form loads
// while the workstation renders; the audio is attached once the file, the metadata answer and
// the draft are all there, whether or not the user has saved the form yet.
#include "core/features/upload/UploadSteps.h"
#include "core/models/Path.h"

namespace trevio::upload {

// Moves the panel to creatingDraft, then runs one effect that records the history entry first and
// only then creates the draft, because the draft request carries the new history id as its
// clientExportID. UploadStarted is sent before the draft call, so the history id reaches state
// even when the draft fails.
UploadEffect onAppearEarly(const UploadFeature& f, State& state) {
  state.phase = Phase::creatingDraft();
  const BounceDraft& draft = state.draft;
  // Only the path, session and intended filename are known this early; the other three fields
  // start empty.
  HistoryRecord record{draft.path,   std::nullopt, draft.session, draft.intendedFilename,
                       std::nullopt, std::nullopt};
  // The draft's name falls back to the last path component of the bounce path when no intended
  // filename was given; the third field is left empty here.
  DraftRequest request{draft.intendedFilename.value_or(lastPathComponent(draft.path)),
                       draft.session, "", std::string(rawValue(draft.daw))};
  return UploadEffect::run([history = f.historyClient.get(), api = f.trevioAPIClient.get(),
                            record = std::move(record),
                            request = std::move(request)](Send<Action> send) -> Task<> {
           // Every later step that writes to history depends on this id, which is why it is
           // awaited before anything else.
           const UUID id = co_await history.record(record);
           send(Action{Action::UploadStarted{id}});

           DraftRequest withID = request;
           withID.clientExportID = id.uuidString();
           std::optional<DraftResult> created;
           std::optional<Error> failure;
           try {
             // Cancelling CancelID::draft is rethrown so the task ends quietly; any other failure
             // is turned into an Error and reported through DraftCreated instead of escaping the
             // task.
             created = co_await api.createDraft(std::move(withID));
           } catch (const CancellationError&) {
             throw;
           } catch (...) {
             failure = Error::from(std::current_exception());
           }
           // After the try exactly one of created and failure holds a value, so one DraftCreated
           // is always sent unless the task was cancelled.
           if (created) {
             send(Action{Action::DraftCreated{std::move(*created)}});
           } else {
             send(Action{Action::DraftCreated{std::move(*failure)}});
           }
         })
      .cancellable(CancelID::draft);
}

// Keeps a draft only for an early panel that is still live, storing its id and edit URL so the
// form can load, then tries the attach in case the file and metadata got there first.
UploadEffect draftCreated(const UploadFeature& f, State& state, const DraftResult& result) {
  // A draft nobody will fill in would linger on the web service: delete it.
  if (state.mode == Mode::legacy || state.phase.is<Phase::Failed>()) {
    // The history id is left empty, so this clean-up deletes the draft without touching the
    // history entry.
    return leaveToParent({std::nullopt, UploadState::dismissed, result.importID});
  }
  state.importID = result.importID;
  state.editURL = result.editURL;
  state.phase = Phase::loadingForm();
  f.analytics->capture("import_created", {{"phase", "early_draft"},
                                          {"import_id", result.importID},
                                          {"daw", std::string(rawValue(state.draft.daw))}});
  return startAttachIfReady(f, state);
}

// Records where the bounce landed, stops the no-file grace timer and starts both the readiness
// wait and the quiet-flip poller at once.
UploadEffect fileDetected(const UploadFeature& f, State& state, const std::string& path) {
  state.draft.path = path;
  state.fileArrived = true;
  // The stabilization settings are fixed here: if the render hint came before detection, a
  // grow-in-place file only has to sit still for the shortened period.
  auto wait = UploadEffect::run(
      [history = f.historyClient.get(), api = f.trevioAPIClient.get(), historyID = state.historyID,
       path,
       stabilization = UploadFeature::effectiveStabilization(state)](Send<Action> send) -> Task<> {
        // If UploadStarted has not come back yet there is no history id, and the path is not
        // written to history.
        if (historyID) co_await history.setPath(*historyID, path);
        auto outcome = co_await api.waitForFileReady(path, stabilization);
        send(Action{Action::FileReady{std::move(outcome)}});
      });
  return UploadEffect::merge(UploadEffect::cancel(CancelID::noFileGrace),
                             wait.cancellable(CancelID::fileReady, true),
                             startQuietFlipPoller(f, state));
}

// Attaching needs three things that arrive in any order: resolved metadata, a ready file URL and a
// draft id. Returning none until all three are there, or once an attach is showing or the panel
// has ended, lets any arrival call this without starting a second attach from those phases.
UploadEffect startAttachIfReady(const UploadFeature& f, State& state) {
  if (!state.metadataResolved || !state.readyURL || !state.importID) return UploadEffect::none();
  if (state.phase.is<Phase::Attaching>() || isFailedOrCompleted(state.phase)) {
    return UploadEffect::none();
  }
  // Unsaved, the form stays in front of the user while the audio goes up behind it.
  if (state.formSaved) state.phase = Phase::attaching(0);
  return attachStream(f, state);
}

// Dereferences readyURL and importID, so callers must have both; retryTapped checks them and
// startAttachIfReady guards them. A missing history id is sent as an empty string.
UploadEffect attachStream(const UploadFeature& f, const State& state) {
  ImportRequest request{*state.readyURL,
                        state.draft.intendedFilename,
                        state.draft.session,
                        state.metadata,
                        state.historyID ? state.historyID->uuidString() : "",
                        std::nullopt,
                        std::string(rawValue(state.draft.daw))};
  return UploadEffect::run([history = f.historyClient.get(), api = f.trevioAPIClient.get(),
                            historyID = state.historyID, importID = *state.importID,
                            request = std::move(request)](Send<Action> send) -> Task<> {
           if (historyID) co_await history.setUploadState(*historyID, UploadState::uploading);
           // Each progress event, final result or error from the stream comes back as an
           // AttachEvent action.
           co_await forwardEvents<Action::AttachEvent>(api.attachAudio(importID, request), send);
         })
      .cancellable(CancelID::attach, true);
}

// Progress only moves a phase that is already attaching; while the form is in front, e.g.
// formReady, a fraction of 0.5 is dropped and the form stays.
UploadEffect attachProgress(State& state, double progress) {
  if (state.phase.is<Phase::Attaching>()) state.phase = Phase::attaching(progress);
  return UploadEffect::none();
}

// Sends the server's events to analytics and keeps the song URL. A completed result finishes the
// panel; otherwise the audio is up but the import waits for the form.
UploadEffect attachDone(const UploadFeature& f, State& state, const AttachResult& result) {
  // The form's final report came first and already completed the upload.
  if (state.phase.is<Phase::Completed>()) return UploadEffect::none();
  const auto analytics = f.analytics.get();
  for (const auto& event : result.events) {
    analytics.capture(event.name, event.analyticsProperties());
  }
  state.songURL = result.songURL;
  if (result.completed) return complete(f, state, result.songURL);
  // An unsaved panel can be attaching after a retry, which sets attaching(0) whatever the form's
  // state; it goes back to the form here.
  if (state.phase.is<Phase::Attaching>() && !state.formSaved) state.phase = Phase::formReady();
  return UploadEffect::none();
}

// Once failed or completed, a late save changes nothing. Otherwise the saved flag is set, so a
// later startAttachIfReady will show attaching.
UploadEffect formSaved(State& state) {
  if (isFailedOrCompleted(state.phase)) return UploadEffect::none();
  state.formSaved = true;
  if (!state.readyURL) {
    // The file has not settled yet, so the saved form gives way to a wait for the render.
    state.phase = Phase::waitingForRender();
  } else if (state.metadataResolved && state.importID) {
    // The attach is already under way (or done): show it rather than the saved form.
    state.phase = Phase::attaching(0);
  }
  return UploadEffect::none();
}

}  // namespace trevio::upload
