// The file-first road: wait for the finished file, read the bridge metadata, upload the file
// and create the import, then let the form load. The file wait, the metadata fetch and the
// height report serve the early road unchanged.
#include "core/features/upload/UploadSteps.h"
#include "core/models/Path.h"
#include "core/models/Text.h"

namespace trevio::upload {

// The mode chooses the road. The legacy road starts the file wait at once, while the early road
// hands off to onAppearEarly.
UploadEffect onAppear(const UploadFeature& f, State& state) {
  f.captureLog->log("upload: panel opened for " + state.draft.fileName());
  if (state.mode == Mode::early) return onAppearEarly(f, state);
  return startFileWait(f, state);
}

// The path and stabilization are copied from the state when this is called, not when the wait
// runs. renderLikelyEnded sets renderHintReceived and then calls this again to restart the wait,
// and by then startQuietFlipPoller returns only a cancel of the poller.
UploadEffect startFileWait(const UploadFeature& f, const State& state) {
  auto wait = UploadEffect::run(
      [api = f.trevioAPIClient.get(), path = state.draft.path,
       stabilization = UploadFeature::effectiveStabilization(state)](Send<Action> send) -> Task<> {
        auto outcome = co_await api.waitForFileReady(path, stabilization);
        send(Action{Action::FileReady{std::move(outcome)}});
      });
  return UploadEffect::merge(wait.cancellable(CancelID::fileReady, true),
                             startQuietFlipPoller(f, state));
}

namespace {

// Up to three questions to the bridge, 0.4 s apart: it may still be writing its snapshot.
UploadEffect fetchMetadata(const UploadFeature& f) {
  // The retry spacing of 0.4 s means a bridge that never answers costs three snapshot calls and
  // 0.8 s of sleeping before MetadataReceived goes out empty.
  return UploadEffect::run([bridge = f.abletonBridgeClient.get(),
                            clock = f.clock.get()](Send<Action> send) -> Task<> {
           auto metadata = co_await bridge.snapshot();
           // The count starts at 2 because the first call was made above. The loop stops as soon
           // as a snapshot arrives, so an answer to the first call means no sleep at all.
           for (int call = 2; !metadata && call <= 3; ++call) {
             co_await clock->sleep(kBridgeRetrySpacing);
             metadata = co_await bridge.snapshot();
           }
           // An empty result is still sent, because metadataReceived needs an answer either way to
           // mark the metadata resolved and unblock the upload.
           send(Action{Action::MetadataReceived{std::move(metadata)}});
         })
      .cancellable(CancelID::metadata);
}

}  // namespace

UploadEffect fileIsReady(const UploadFeature& f, State& state, const std::string& path) {
  // This is stored before the metadata arrives because the upload waits for both readyURL and the
  // metadata answer, which can come in either order.
  state.readyURL = path;
  const auto& profile = DAWProfile::profile(state.draft.daw);
  // A workstation without the bridge strategy gets an immediate empty answer. metadataReceived
  // therefore runs on every road, and the upload never waits for metadata that cannot come.
  auto metadata = profile.metadata == DAWProfile::MetadataStrategy::abletonBridge
                      ? fetchMetadata(f)
                      : UploadEffect::send(Action{Action::MetadataReceived{std::nullopt}});
  // Once the file is ready, the poller watching it grow has nothing left to report.
  return UploadEffect::merge(UploadEffect::cancel(CancelID::labelPoller), std::move(metadata));
}

UploadEffect metadataReceived(const UploadFeature& f, State& state,
                              const std::optional<AbletonSessionMetadata>& metadata) {
  f.captureLog->log(std::string("upload: metadata ") + (metadata ? "captured" : "unavailable"));
  state.metadata = metadata;
  // This is set even for an empty answer. An empty answer means the import is created without
  // metadata, not that it keeps waiting.
  state.metadataResolved = true;
  if (state.mode == Mode::early) return startAttachIfReady(f, state);
  return startLegacyUploadIfReady(f, state);
}

UploadEffect startLegacyUploadIfReady(const UploadFeature& f, State& state) {
  // A metadata answer that arrives while a failure is shown must not start an upload.
  if (!state.metadataResolved || !state.readyURL || !state.phase.is<Phase::PreparingBounce>()) {
    return UploadEffect::none();
  }
  // The phase is set before the effect starts. A later file or metadata answer then finds the
  // phase no longer PreparingBounce and cannot start a second upload.
  state.phase = Phase::uploading(0);
  return startCreateImport(f, state, *state.readyURL);
}

UploadEffect startCreateImport(const UploadFeature& f, const State& state,
                               const std::string& path) {
  HistoryRecord record{
      path,           std::nullopt, state.draft.session, state.draft.intendedFilename,
      state.metadata, std::nullopt};
  ImportRequest request{
      path,         state.draft.intendedFilename,          state.draft.session, state.metadata, "",
      std::nullopt, std::string(rawValue(state.draft.daw))};
  return UploadEffect::run([history = f.historyClient.get(), api = f.trevioAPIClient.get(),
                            historyID = state.historyID, record = std::move(record),
                            request = std::move(request)](Send<Action> send) -> Task<> {
           UUID id;
           // A historyID already in the state, set by an earlier UploadStarted, is reused instead
           // of recording a new history entry.
           if (historyID) {
             id = *historyID;
           } else {
             id = co_await history.record(record);
           }
           co_await history.setUploadState(id, UploadState::uploading);
           // This is sent before the import stream opens, so the state learns the history entry
           // even when createImport fails.
           send(Action{Action::UploadStarted{id}});

           // The captured request is const inside this non-mutable lambda. A copy is made so the
           // history entry's UUID can be stamped on as the client export ID.
           ImportRequest withID = request;
           withID.clientExportID = id.uuidString();
           // Every import event, and the failure the stream may end with, comes back as
           // Action::ImportEvent.
           co_await forwardEvents<Action::ImportEvent>(api.createImport(std::move(withID)), send);
         })
      .cancellable(CancelID::upload, true);
}

UploadEffect uploadStarted(State& state, const UUID& historyID) {
  state.historyID = historyID;
  // Only a panel that is still preparing moves to uploading. An Uploading phase keeps its
  // progress, and a Failed phase is left as it is.
  if (state.phase.is<Phase::PreparingBounce>()) state.phase = Phase::uploading(0);
  return UploadEffect::none();
}

UploadEffect importProgress(State& state, double progress) {
  state.phase = Phase::uploading(progress);
  return UploadEffect::none();
}

UploadEffect importCreated(const UploadFeature& f, State& state, const CreateImportResult& result) {
  // The legacy import is not a draft: it keeps no importID, so nothing ever deletes it.
  state.editURL = result.editURL;
  state.phase = Phase::loadingForm();

  const std::string daw(rawValue(state.draft.daw));
  const auto analytics = f.analytics.get();
  analytics.capture("import_created",
                    {{"phase", "post_export"}, {"import_id", result.importID}, {"daw", daw}});
  const auto& metadata = state.metadata;
  analytics.capture(
      "macos_bounce_uploaded",
      {
          {"bridge_responded", metadata.has_value()},
          {"captured_bpm", metadata.has_value() && metadata->bpm.has_value()},
          {"captured_key", metadata.has_value() && metadata->key.has_value()},
          {"captured_plugins", metadata.has_value() && metadata->plugins.has_value()},
          {"metadata_source", metadata ? "live" : "manual"},
          {"file_ext", lowercased(pathExtension(state.readyURL.value_or(state.draft.path)))},
          {"daw", daw},
      });
  return UploadEffect::none();
}

UploadEffect formHeightChanged(State& state, double height) {
  state.formHeight = height;
  // Any height report that arrives while the form is loading flips the phase to FormReady. Reports
  // after that only update formHeight.
  if (state.phase.is<Phase::LoadingForm>()) state.phase = Phase::formReady();
  return UploadEffect::none();
}

}  // namespace trevio::upload
