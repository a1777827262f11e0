// What becomes of each export capture reports: an early panel while the workstation renders,
// the file handed to the panel that waits for it, a legacy panel for a finished file, or only
// a history entry. Also the manual upload, the panel's own dismissal and the stems of early
// exports the user dismissed before their file existed.
#include <string>
#include <type_traits>
#include <utility>

#include "core/features/app/AppFeature.h"
#include "core/models/History.h"
#include "core/models/Path.h"

namespace trevio {

namespace {
using Action = AppFeature::Action;
using State = AppFeature::State;
using E = Effect<Action>;
using Mode = UploadFeature::State::Mode;
using Phase = UploadFeature::State::Phase;
using Notice = CaptureFeature::Action::Delegate;

// Stems are compared as exact texts: only a recognised audio extension is dropped.
std::string anchorStem(const SaveAnchor& anchor) {
  return CaptureFeature::bounceStem(anchor.filename);
}
std::string bounceStem(const std::string& url) {
  return CaptureFeature::bounceStem(lastPathComponent(url));
}
std::string panelStem(const UploadFeature::State& panel) {
  return CaptureFeature::bounceStem(
      panel.draft.intendedFilename.value_or(lastPathComponent(panel.draft.path)));
}

bool isFailed(const UploadFeature::State& panel) {
  return panel.phase.is<Phase::Failed>();
}
bool isCompleted(const UploadFeature::State& panel) {
  return panel.phase.is<Phase::Completed>();
}

E toPanel(UploadFeature::Action action) {
  return E::send(Action::toPanel(std::move(action)));
}
}  // namespace

E AppFeature::openPanel(State& state, BounceDraft draft, Mode mode) {
  state.upload.present(UploadFeature::State(std::move(draft), Phase::preparingBounce(), mode));
  return toPanel({UploadFeature::Action::OnAppear{}});
}

// The user asked for it: no gate, and whatever panel is open is replaced without clean-up.
E AppFeature::handle(State& state, const Action::PresentUpload& action) const {
  return openPanel(state, action.draft, Mode::legacy);
}

E AppFeature::handle(State& state, const Action::Capture& action) const {
  const auto* notice = caseOf<Notice>(action.action);
  if (notice == nullptr) return E::none();
  return std::visit(
      [&](const auto& n) -> E {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, Notice::ExportStarted>) {
          return exportStarted(state, n);
        } else if constexpr (std::is_same_v<N, Notice::ExportAbandoned>) {
          return exportAbandoned(state, n);
        } else if constexpr (std::is_same_v<N, Notice::RenderLikelyEnded>) {
          return renderLikelyEnded(state, n);
        } else {
          return bounceReady(state, n);
        }
      },
      notice->value);
}

// An early panel lets the user fill in the form while the workstation renders.
E AppFeature::exportStarted(State& state, const Notice::ExportStarted& notice) const {
  if (!state.uploadsAllowed()) return E::none();
  state.cancelledExportStems.erase(anchorStem(notice.anchor));
  if (state.upload) return E::none();
  return openPanel(
      state, BounceDraft{notice.anchor.path(), notice.anchor.filename, notice.session, notice.daw},
      Mode::early);
}

// Neither the panel's mode nor its workstation is compared: the stem identifies the export.
E AppFeature::exportAbandoned(State& state, const Notice::ExportAbandoned& notice) const {
  const std::string stem = anchorStem(notice.anchor);
  state.cancelledExportStems.erase(stem);
  if (!state.upload || panelStem(*state.upload) != stem) return E::none();
  return toPanel({UploadFeature::Action::ExportAbandoned{}});
}

E AppFeature::renderLikelyEnded(State& state, const Notice::RenderLikelyEnded& notice) const {
  if (!state.upload || state.upload->draft.daw != notice.daw) return E::none();
  return toPanel({UploadFeature::Action::RenderLikelyEnded{}});
}

// The first rule that applies decides.
E AppFeature::bounceReady(State& state, const Notice::BounceReady& notice) const {
  const std::string stem = bounceStem(notice.url);

  // 1. The user dismissed this export's early panel before the file existed.
  if (state.cancelledExportStems.erase(stem) > 0) {
    captureLog->log("bounce for cancelled export \u2014 skipped");
    return E::none();
  }

  // 2. An early panel is open: its own file goes to it, even if uploads are no longer allowed;
  //    a saved form still working is not disturbed by another bounce.
  const UploadFeature::State* panel = state.upload ? &*state.upload : nullptr;
  if (panel != nullptr && panel->mode == Mode::early) {
    if (panel->importID && !isFailed(*panel) && panelStem(*panel) == stem) {
      return toPanel({UploadFeature::Action::FileDetected{notice.url}});
    }
    if (!isFailed(*panel) && !isCompleted(*panel) && panel->formSaved) {
      captureLog->log(
          "bounceReady: unrelated bounce while a saved panel is working \u2014 recorded silently");
      return recordInHistoryOnly(notice);
    }
  }

  const bool allowed = state.uploadsAllowed();
  const BounceDraft draft{notice.url, notice.intendedFilename, notice.session, notice.daw};

  // 3. Workstations whose early form is not triggered by a render file show it now.
  if (DAWProfile::profile(notice.daw).earlyFormTrigger != DAWProfile::EarlyFormTrigger::aadFile &&
      allowed && panel == nullptr) {
    return E::merge(openPanel(state, draft, Mode::early),
                    toPanel({UploadFeature::Action::FileDetected{notice.url}}));
  }

  // 4. A legacy panel for the finished file. An early panel it replaces leaves no dismissed
  //    draft behind, unless its upload already completed.
  if (!allowed) return recordInHistoryOnly(notice);
  E cleanUp = E::none();
  if (panel != nullptr && panel->mode == Mode::early && !isCompleted(*panel)) {
    cleanUp = cleanUpAfterPanel({panel->historyID, UploadState::dismissed, panel->importID},
                                "bounceReady");
  }
  return E::merge(std::move(cleanUp), openPanel(state, draft, Mode::legacy));
}

// The panel's own reduce step has already run; the root only forgets it.
E AppFeature::panelDismissed(State& state) const {
  if (state.upload && state.upload->mode == Mode::early && !isFailed(*state.upload) &&
      !isCompleted(*state.upload) && !state.upload->fileArrived) {
    state.cancelledExportStems.insert(panelStem(*state.upload));
  }
  state.upload.dismiss();
  return E::none();
}

E AppFeature::recordInHistoryOnly(const Notice::BounceReady& notice) const {
  HistoryRecord record{notice.url,   std::nullopt, notice.session, notice.intendedFilename,
                       std::nullopt, std::nullopt};
  return E::run([history = historyClient.get(), record = std::move(record)](
                    Send<Action>) -> Task<> { co_await history.record(record); });
}

// Belongs to the root, so removing or replacing the panel does not cancel it.
E AppFeature::cleanUpAfterPanel(UploadFeature::Leftovers leftovers, std::string component) const {
  return E::run([history = historyClient.get(), api = trevioAPIClient.get(), log = captureLog.get(),
                 leftovers = std::move(leftovers), component = std::move(component)](Send<Action>) {
    return UploadFeature::cleanUp(history, api, log, leftovers, component);
  });
}

}  // namespace trevio
