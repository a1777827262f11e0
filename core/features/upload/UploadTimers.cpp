// The flow's clocks: the status-label poller that notices a grow-in-place file has gone quiet,
// capture's render-end hint, and the grace an early panel gets to see its file after it.
#include <cstdint>

#include "core/features/upload/UploadSteps.h"

namespace trevio::upload {
namespace {

constexpr std::int64_t kQuietSizeThreshold = 4096;
constexpr int kQuietSamples = 3;

// Each sample stands for half a second: 1 -> "0.5", 2 -> "1.0".
std::string elapsedText(int samples) {
  return std::to_string(samples / 2) + (samples % 2 == 1 ? ".5" : ".0");
}

Task<> pollUntilQuiet(FileSystemClient files, CaptureLog log, ClockRef clock, std::string path,
                      std::string fileName, Send<Action> send) {
  std::int64_t lastSize = -1;
  int equalCount = 0;
  bool firstSeen = false;
  int samples = 0;
  for (;;) {
    co_await clock->sleep(kLabelPollInterval);
    ++samples;
    const auto size = files.fileSize(path);
    if (!size || *size < 1) {
      lastSize = -1;
      equalCount = 0;
      continue;
    }
    const std::string at =
        " at " + std::to_string(*size) + " bytes (~" + elapsedText(samples) + "s in)";
    if (!firstSeen) {
      log.log("upload: quiet-flip poller first sees " + fileName + at);
      firstSeen = true;
    }
    if (*size != lastSize) {
      lastSize = *size;
      equalCount = 1;
      continue;
    }
    ++equalCount;
    if (*size >= kQuietSizeThreshold && equalCount >= kQuietSamples) {
      log.log("upload: quiet-flip fired for " + fileName + at);
      send(Action{Action::QuietObserved{}});
      co_return;
    }
  }
}

}  // namespace

UploadEffect startQuietFlipPoller(const UploadFeature& f, const State& state) {
  const auto stop = UploadEffect::cancel(CancelID::labelPoller);
  if (state.renderHintReceived) return stop;
  const auto& profile = DAWProfile::profile(state.draft.daw);
  if (!profile.quietFlipEnabled ||
      profile.stabilization.arrival != DAWProfile::Stabilization::Arrival::growInPlace) {
    return stop;
  }
  return UploadEffect::run([files = f.fileSystemClient.get(), log = f.captureLog.get(),
                            clock = f.clock.get(), path = state.draft.path,
                            fileName = state.draft.fileName()](Send<Action> send) {
           return pollUntilQuiet(files, log, clock, path, fileName, std::move(send));
         })
      .cancellable(CancelID::labelPoller, true);
}

UploadEffect quietObserved(State& state) {
  state.quietObserved = true;
  return UploadEffect::none();
}

UploadEffect renderLikelyEnded(const UploadFeature& f, State& state) {
  if (state.renderHintReceived) return UploadEffect::none();
  const auto& profile = DAWProfile::profile(state.draft.daw);
  // A file renamed into place is complete when it appears: the hint tells us nothing.
  if (profile.stabilization.arrival != DAWProfile::Stabilization::Arrival::growInPlace) {
    return UploadEffect::none();
  }

  if (profile.earlyFormTrigger != DAWProfile::EarlyFormTrigger::progressWindow) {
    // The render window closed: the file is as good as quiet. The wait keeps its timing.
    const bool witnessed = std::holds_alternative<DAWProfile::RenderEndWitness::RenderWindow>(
        profile.renderEndWitness.value);
    if (!state.quietObserved && witnessed) {
      f.analytics->capture(
          "macos_render_end_hint",
          {{"daw", std::string(rawValue(state.draft.daw))}, {"witness", "render_window"}});
    }
    state.quietObserved = true;
    return UploadEffect::cancel(CancelID::labelPoller);
  }

  state.renderHintReceived = true;
  if (UploadFeature::shouldConfirmOnAcceleratedTiming(state)) {
    f.captureLog->log("upload: render-end hint \u2014 confirming " + state.draft.fileName() +
                      " on accelerated timing");
    return startFileWait(f, state);
  }
  if (state.mode == Mode::early && !state.fileArrived && !isFailedOrCompleted(state.phase)) {
    // The progress window is gone but no file came: give capture a moment before giving up.
    f.captureLog->log(
        "upload: render-end hint with no file yet \u2014 starting no-file grace for " +
        state.draft.fileName());
    return UploadEffect::run([clock = f.clock.get()](Send<Action> send) -> Task<> {
             co_await clock->sleep(kNoFileGrace);
             send(Action{Action::NoFileGraceExpired{}});
           })
        .cancellable(CancelID::noFileGrace, true);
  }
  return UploadEffect::none();
}

UploadEffect noFileGraceExpired(const UploadFeature& f, State& state) {
  if (state.fileArrived || isFailedOrCompleted(state.phase)) return UploadEffect::none();
  f.captureLog->log("upload: no-file grace expired with nothing on disk \u2014 abandoning " +
                    state.draft.fileName());
  return abandonDraft(state, UploadState::dismissed);
}

}  // namespace trevio::upload
