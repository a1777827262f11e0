/*
 * Turns each action into a change of panel state plus follow-up work by visiting the action
 * variant and calling the matching upload step. Results that carry either a value or an Error are
 * unpacked by small helpers, which send the Error to the matching failure step and the value to
 * its success or progress step; form events and file-wait outcomes are split the same way. Steps
 * change State in place and return effects whose later actions come back through reduce, so the
 * feature itself holds only its clients. cleanUp is the shared coroutine that marks history and
 * deletes a leftover import, and to_json gives a readable snapshot of State.
 */
#include "core/features/upload/UploadFeature.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/features/upload/UploadSteps.h"
#include "core/runtime/Describe.h"
#include "core/runtime/Overloaded.h"

namespace trevio {
namespace {

using namespace upload;

// Ready carries the path the wait settled on, which fileIsReady takes from here.
UploadEffect reduceFileReady(const UploadFeature& f, State& state,
                             const FileReadyOutcome& outcome) {
  return std::visit(
      Overloaded{
          [&](const FileReadyOutcome::Ready& r) { return fileIsReady(f, state, r.path); },
          [&](const FileReadyOutcome::Vanished&) { return fileVanished(f, state); },
          [&](const FileReadyOutcome::TimedOut&) { return fileTimedOut(f, state); },
      },
      outcome.value);
}

// An Error ends the import stream through importFailed; otherwise the event is either a progress
// fraction or the final result.
UploadEffect reduceImportEvent(const UploadFeature& f, State& state,
                               const std::variant<ImportEvent, Error>& result) {
  if (const auto* error = std::get_if<Error>(&result)) return importFailed(f, state, *error);
  return std::visit(
      Overloaded{
          [&](const ImportEvent::Progress& p) { return importProgress(state, p.fraction); },
          [&](const ImportEvent::Done& d) { return importCreated(f, state, d.result); },
      },
      std::get<ImportEvent>(result).value);
}

UploadEffect reduceDraftCreated(const UploadFeature& f, State& state,
                                const std::variant<DraftResult, Error>& result) {
  if (const auto* error = std::get_if<Error>(&result)) return draftFailed(f, state, *error);
  return draftCreated(f, state, std::get<DraftResult>(result));
}

UploadEffect reduceAttachEvent(const UploadFeature& f, State& state,
                               const std::variant<AttachEvent, Error>& result) {
  // Only an early panel that holds a draft attaches anything; stray events are dropped.
  if (state.mode != Mode::early || !state.importID) return UploadEffect::none();
  // Errors reach attachFailed only after the guard above, so a failure from a panel without a
  // draft is never shown.
  if (const auto* error = std::get_if<Error>(&result)) return attachFailed(f, state, *error);
  return std::visit(
      Overloaded{
          [&](const AttachEvent::Progress& p) { return attachProgress(state, p.fraction); },
          [&](const AttachEvent::Done& d) { return attachDone(f, state, d.result); },
      },
      std::get<AttachEvent>(result).value);
}

// Routes the web form's events. A cancel in the form takes the same road as the dismiss button, so
// its history mark and draft deletion follow the same rules.
UploadEffect reduceWeb(const UploadFeature& f, State& state, const WebEvent& event) {
  return std::visit(
      Overloaded{
          [&](const WebEvent::ImportDone& e) { return importDone(f, state, e.songURL); },
          [&](const WebEvent::HeightChanged& e) { return formHeightChanged(state, e.height); },
          [&](const WebEvent::NavigationFailed& e) { return navigationFailed(state, e.message); },
          [&](const WebEvent::ImportSaved&) { return formSaved(state); },
          [&](const WebEvent::ImportCancelled&) {
            return UploadEffect::send(Action{Action::DismissTapped{}});
          },
      },
      event.value);
}

std::string describePhase(const Phase& phase) {
  return std::visit(
      Overloaded{
          [](const Phase::Uploading& p) { return "uploading(" + std::to_string(p.progress) + ")"; },
          [](const Phase::Attaching& p) { return "attaching(" + std::to_string(p.progress) + ")"; },
          [](const Phase::Failed& p) {
            // Progress comes from std::to_string, which prints six decimals, e.g. 0.5 becomes
            // "uploading(0.500000)".
            return "failed(" + p.message + ", canRetry: " + (p.canRetry ? "true" : "false") + ")";
          },
          [](const Phase::PreparingBounce&) { return std::string("preparingBounce"); },
          [](const Phase::CreatingDraft&) { return std::string("creatingDraft"); },
          [](const Phase::LoadingForm&) { return std::string("loadingForm"); },
          [](const Phase::FormReady&) { return std::string("formReady"); },
          [](const Phase::WaitingForRender&) { return std::string("waitingForRender"); },
          [](const Phase::Completed&) { return std::string("completed"); },
      },
      phase.value);
}

}  // namespace

UploadFeature::State::State(BounceDraft draft, Phase phase, Mode mode)
    : draft(std::move(draft)), phase(std::move(phase)), mode(mode) {}

// The reducer is const: all changing data lives in State, and f is passed along only so steps can
// reach the clients.
Effect<UploadFeature::Action> UploadFeature::reduce(State& state, const Action& action) const {
  const UploadFeature& f = *this;
  return std::visit(
      Overloaded{
          [&](const Action::OnAppear&) { return onAppear(f, state); },
          [&](const Action::MetadataReceived& a) { return metadataReceived(f, state, a.metadata); },
          [&](const Action::FileReady& a) { return reduceFileReady(f, state, a.outcome); },
          [&](const Action::UploadStarted& a) { return uploadStarted(state, a.historyID); },
          [&](const Action::ImportEvent& a) { return reduceImportEvent(f, state, a.result); },
          [&](const Action::DraftCreated& a) { return reduceDraftCreated(f, state, a.result); },
          [&](const Action::FileDetected& a) { return fileDetected(f, state, a.path); },
          [&](const Action::ExportAbandoned&) { return exportAbandoned(state); },
          [&](const Action::NoFileGraceExpired&) { return noFileGraceExpired(f, state); },
          [&](const Action::AttachEvent& a) { return reduceAttachEvent(f, state, a.result); },
          [&](const Action::RenderLikelyEnded&) { return renderLikelyEnded(f, state); },
          [&](const Action::QuietObserved&) { return quietObserved(state); },
          [&](const Action::RetryTapped&) { return retryTapped(f, state); },
          [&](const Action::Web& a) { return reduceWeb(f, state, a.event); },
          [&](const Action::WindowCloseRequested&) { return windowCloseRequested(f, state); },
          [&](const Action::DismissTapped&) { return dismissTapped(f, state); },
          // Our own notices to the parent come back through here; the parent acts on them.
          [&](const Action::Delegate&) { return UploadEffect::none(); },
          [&](const Action::CleanUp&) { return UploadEffect::none(); },
      },
      action.value);
}

// Marks the history entry first and then deletes the import. A delete failure is only logged,
// prefixed with component, e.g. "upload: deleteImport failed (...)". Cancellation is rethrown so a
// cancelled clean-up stops at once.
Task<> UploadFeature::cleanUp(HistoryClient history, TrevioAPIClient api, CaptureLog log,
                              Leftovers leftovers, std::string component) {
  if (leftovers.historyID) {
    co_await history.setUploadState(*leftovers.historyID, leftovers.historyState);
  }
  // With no draft or import id there is nothing on the web service to delete.
  if (!leftovers.importID) co_return;
  try {
    co_await api.deleteImport(*leftovers.importID);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    log.log(component + ": deleteImport failed (" +
            Error::from(std::current_exception()).localizedDescription() + ")");
  }
}

// The optional helper writes JSON null for an empty value and passes a present one through
// describe; the phase goes through describePhase and the mode becomes "early" or "legacy".
void to_json(nlohmann::json& json, const UploadFeature::State& s) {
  auto optional = [](const auto& value) -> nlohmann::json {
    if (!value) return nullptr;
    return describe(*value);
  };
  json = {
      {"draft",
       {{"path", s.draft.path},
        {"intendedFilename", optional(s.draft.intendedFilename)},
        {"session",
         {{"path", optional(s.draft.session.path)}, {"title", optional(s.draft.session.title)}}},
        {"daw", std::string(rawValue(s.draft.daw))}}},
      {"phase", describePhase(s.phase)},
      {"mode", s.mode == Mode::early ? "early" : "legacy"},
      {"metadata", optional(s.metadata)},
      {"metadataResolved", s.metadataResolved},
      {"readyURL", optional(s.readyURL)},
      {"historyID", optional(s.historyID)},
      {"importID", optional(s.importID)},
      {"editURL", optional(s.editURL)},
      {"formHeight", optional(s.formHeight)},
      {"formSaved", s.formSaved},
      {"fileArrived", s.fileArrived},
      {"windowHidden", s.windowHidden},
      {"songURL", optional(s.songURL)},
      {"renderHintReceived", s.renderHintReceived},
      {"quietObserved", s.quietObserved},
  };
}

}  // namespace trevio
