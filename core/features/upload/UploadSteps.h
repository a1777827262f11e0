/*
 * Handlers change the State directly and return an Effect; the tasks in those effects report back
 * only by sending Action values, and each long-running one is tagged with a CancelID so it can be
 * stopped. The helpers here turn a web-service stream into actions and hand leftovers to the
 * parent, and the constants set the poll, grace and retry spacing used by every road.
 */
#pragma once

// The upload flow's handlers and the effects they share, one file per road: the legacy road,
// the early road, the endings (failure, completion, retry, dismissal) and the timers.

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/features/upload/UploadFeature.h"
#include "core/models/History.h"
#include "core/runtime/AsyncStream.h"
#include "core/runtime/Duration.h"

namespace trevio::upload {

using State = UploadFeature::State;
using Action = UploadFeature::Action;
using Phase = State::Phase;
using Mode = State::Mode;
using CancelID = UploadFeature::CancelID;
using UploadEffect = Effect<Action>;

// Each poll of the file size stands for half a second. The quiet-flip poller fires on the third
// equal sample of at least 4096 bytes, counting the sample that first saw the size, so the file
// must hold one size for at least 1.0 s.
inline constexpr Duration kLabelPollInterval = Duration::milliseconds(500);
// The time an early panel waits, after a render-end hint with no file on disk, before it abandons
// its draft.
inline constexpr Duration kNoFileGrace = Duration::seconds(10);
inline constexpr Duration kAutoDismissDelay = Duration::milliseconds(400);
// The pause between bridge snapshot calls. With three calls at most, a silent bridge costs 0.8 s
// of sleeping.
inline constexpr Duration kBridgeRetrySpacing = Duration::milliseconds(400);

// Late timer events check this phase so they start nothing once the panel has failed or finished.
inline bool isFailedOrCompleted(const Phase& phase) {
  return phase.is<Phase::Failed>() || phase.is<Phase::Completed>();
}

// Sends each event of a web-service stream as the action `Case`, then the failure it ends with.
template <class Case, class Event>
Task<> forwardEvents(AsyncStream<Event> events, Send<Action> send) {
  // Cancellation is rethrown so that a cancelled effect is never reported as a failure. Any other
  // exception becomes a `Case` holding an Error, so `Case` must be constructible from both `Event`
  // and Error.
  try {
    while (auto event = co_await events.next()) send(Action{Case{std::move(*event)}});
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    send(Action{Case{Error::from(std::current_exception())}});
  }
}

// Hands a clean-up that must outlive the panel to the parent; none when nothing is left.
inline UploadEffect leaveToParent(UploadFeature::Leftovers leftovers) {
  // A legacy import keeps no importID, so a legacy panel's leftovers can only hold a history entry
  // to mark.
  if (!leftovers.historyID && !leftovers.importID) return UploadEffect::none();
  return UploadEffect::send(Action{Action::CleanUp{std::move(leftovers)}});
}

// Legacy road (also the steps both modes share).
UploadEffect onAppear(const UploadFeature& f, State& state);
UploadEffect fileIsReady(const UploadFeature& f, State& state, const std::string& path);
UploadEffect metadataReceived(const UploadFeature& f, State& state,
                              const std::optional<AbletonSessionMetadata>& metadata);
UploadEffect uploadStarted(State& state, const UUID& historyID);
UploadEffect importProgress(State& state, double progress);
UploadEffect importCreated(const UploadFeature& f, State& state, const CreateImportResult& result);
UploadEffect formHeightChanged(State& state, double height);

UploadEffect startFileWait(const UploadFeature& f, const State& state);
UploadEffect startLegacyUploadIfReady(const UploadFeature& f, State& state);
UploadEffect startCreateImport(const UploadFeature& f, const State& state, const std::string& path);

// Early road.
UploadEffect onAppearEarly(const UploadFeature& f, State& state);
UploadEffect draftCreated(const UploadFeature& f, State& state, const DraftResult& result);
UploadEffect fileDetected(const UploadFeature& f, State& state, const std::string& path);
UploadEffect attachProgress(State& state, double progress);
UploadEffect attachDone(const UploadFeature& f, State& state, const AttachResult& result);
UploadEffect formSaved(State& state);

UploadEffect startAttachIfReady(const UploadFeature& f, State& state);
UploadEffect attachStream(const UploadFeature& f, const State& state);

// Endings.
UploadEffect fileTimedOut(const UploadFeature& f, State& state);
UploadEffect fileVanished(const UploadFeature& f, State& state);
UploadEffect importFailed(const UploadFeature& f, State& state, const Error& error);
UploadEffect draftFailed(const UploadFeature& f, State& state, const Error& error);
UploadEffect attachFailed(const UploadFeature& f, State& state, const Error& error);
UploadEffect navigationFailed(State& state, const std::string& message);
UploadEffect exportAbandoned(State& state);
UploadEffect importDone(const UploadFeature& f, State& state, const std::optional<URL>& songURL);
UploadEffect retryTapped(const UploadFeature& f, State& state);
UploadEffect windowCloseRequested(const UploadFeature& f, State& state);
UploadEffect dismissTapped(const UploadFeature& f, const State& state);

UploadEffect complete(const UploadFeature& f, State& state, const std::optional<URL>& songURL);
UploadEffect abandonDraft(State& state, UploadState historyState);

// Timers.
UploadEffect startQuietFlipPoller(const UploadFeature& f, const State& state);
UploadEffect quietObserved(State& state);
UploadEffect renderLikelyEnded(const UploadFeature& f, State& state);
UploadEffect noFileGraceExpired(const UploadFeature& f, State& state);

}  // namespace trevio::upload
