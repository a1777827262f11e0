// The root's composition: the change watchers that carry facts between the children, the
// upload panel's instances, and one bounce's road through capture, the root and the panel.
#include <gtest/gtest.h>

#include "tests/core/features/app/AppHarness.h"

namespace trevio {
namespace {

using namespace apptest;
using AuthAction = AuthFeature::Action;
using EnvAction = EnvironmentFeature::Action;
using UploadAction = UploadFeature::Action;
using CaptureAction = CaptureFeature::Action;
using Detection = CaptureFeature::Detection;
using Inputs = AppFeature::OnboardingInputs;
using uploadtest::historyID;

// A detector reading whose install status is Installed, with a fixed version string; the
// environment and the wizard are compared against this same value, so a synced copy can be told
// apart from the default empty snapshot.
const DetectorSnapshot kLiveRunning{
    AbletonInstallStatus{AbletonInstallStatus::Installed{*URL::parse("file:///Applications/Live")}},
    true, "12.1"};
// A bridge state that is not Healthy and carries a hint for the user; the wizard's inputs must
// read it as not healthy.
const BridgeConnectionState kWaiting{
    BridgeConnectionState::Waiting{"Open Ableton Live and set a Control Surface to TREVIO."}};

// Wraps a Healthy bridge state stamped with `date`; expectations built from h.date() only match
// when the stamp comes from the harness clock.
BridgeConnectionState healthySince(Date date) {
  return {BridgeConnectionState::Healthy{date}};
}

// One state is run through three bridge states; Inputs::of must report bridge health as true only
// for Healthy, while sign-in, trust and the detector pass through unchanged each time.
TEST(AppCompositionTest, TheWizardsInputsReadTheBridgeOnlyAsHealthyOrNot) {
  AppHarness h;
  State state = h.signedIn();
  state.environment.accessibilityTrusted = true;
  state.environment.detector = kLiveRunning;
  const std::pair<BridgeConnectionState, bool> bridges[] = {
      {healthySince(h.date()), true},
      {kWaiting, false},
      {{BridgeConnectionState::Starting{}}, false},
  };
  // The state is reused across iterations and only the bridge changes, so any difference in the
  // expected Inputs comes from the bridge alone.
  for (const auto& [bridge, healthy] : bridges) {
    state.environment.bridge.state = bridge;
    EXPECT_EQ(Inputs::of(state), (Inputs{true, true, kLiveRunning, healthy}));
  }
}

// One action the store must receive after the sent one, with the state change it is expected to
// make.
struct Received {
  Action action;
  std::function<void(State&)> update;
};

// One watcher scenario: `given` edits the starting state before the store exists, `action` is sent
// with its expected `update` (nullptr when the action changes nothing), and `received` lists, in
// order, the follow-up actions the watchers must emit.
struct WatchCase {
  const char* name;
  std::function<void(State&)> given;
  Action action;
  std::function<void(State&)> update;
  std::vector<Received> received;
};

TEST(AppCompositionTest, WatchersReactOnlyToAChangeMadeByTheAction) {
  AppHarness h;
  const Date now = h.date();
  // Environment and wizard already agree on detector, bridge health and the welcome check; the
  // Healthy stamp is 1 s past the epoch rather than now, so a later healthy poll moves only the
  // timestamp.
  const auto synced = [&](State& s) {
    s.environment.detector = kLiveRunning;
    s.onboarding.detector = kLiveRunning;
    s.environment.bridge.state = healthySince(Date::fromSecondsSince1970(1));
    s.onboarding.bridgeHealthy = true;
    s.didInitialWelcomeCheck = true;
  };
  const WatchCase cases[] = {
      {"trust granted",
       [](State&) {},
       Action::environment({EnvAction::TrustChanged{true}}),
       [](State& s) { s.environment.accessibilityTrusted = true; },
       {{sync({true, true, {}, false}),
         [](State& s) { s.onboarding.accessibilityTrusted = true; }}}},
      {"the bridge turns healthy",
       [](State&) {},
       Action::environment({EnvAction::Polled{kLiveRunning, true, true}}),
       [&](State& s) {
         // A poll that finds the detector and a responding bridge records the snapshot, a Healthy
         // bridge stamped now, and the configured flag under its lock, all in one reduce.
         s.environment.detector = kLiveRunning;
         s.environment.bridge = {healthySince(now), std::nullopt, true};
         s.environment.bridgeConfigured.withLock([](bool& v) { v = true; });
       },
       {{sync({true, false, kLiveRunning, true}),
         [](State& s) {
           // The sync watcher copies the detector and a health flag of true into the wizard's
           // state; the wizard's trust stays false because the environment's trust did not change.
           s.onboarding.detector = kLiveRunning;
           s.onboarding.bridgeHealthy = true;
         }}}},
      {"healthy again at a later poll",
       synced,
       Action::environment({EnvAction::Polled{kLiveRunning, true, true}}),
       [&](State& s) {
         // Only the Healthy stamp moves, from 1 s to now; the wizard reads health as a yes or no,
         // so no sync follows.
         s.environment.bridge = {healthySince(now), std::nullopt, true};
         s.environment.bridgeConfigured.withLock([](bool& v) { v = true; });
       },
       {}},
      {"a script version is no input",
       [](State&) {},
       Action::environment({EnvAction::VersionProbed{3}}),
       [](State& s) { s.environment.bridge.loadedScriptVersion = 3; },
       {}},
      {"the same user answers a later check",
       [](State& s) {
         // The welcome check is already done and the user is unchanged, so a later answer only
         // ends the checking flag: no AuthenticatedChanged, no sync, no wizard.
         s.auth.isChecking = true;
         s.didInitialWelcomeCheck = true;
       },
       Action::auth({AuthAction::CheckResponse{kAda}}),
       [](State& s) { s.auth.isChecking = false; },
       {}},
      // Watchers compare before and after an action, never the children with each other.
      {"nothing changes in a state the watchers never saw",
       [](State& s) {
         // The children disagree here (capture is rendering while the environment and the wizard
         // are signed out), yet the action changes nothing, so the watchers, which diff only
         // before and after, emit nothing.
         s.environment.signedIn = false;
         s.onboarding.signedIn = false;
         s.capture.daws[ID::abletonLive].detection = {Detection::Rendering{anchor("Night.wav")}};
       },
       Action::environment({EnvAction::VersionProbed{std::nullopt}}),
       nullptr,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own harness, so the clock, the recorded calls and held checks of one case
    // cannot leak into the next.
    AppHarness run;
    State initial = run.signedIn();
    // `given` runs before makeStore, so its edits are the store's starting point rather than a
    // change the watchers would see.
    c.given(initial);
    auto store = run.makeStore(std::move(initial));
    store->send(c.action, c.update);
    for (const auto& r : c.received) store->receive(r.action, r.update);
    store->finish();
  }
}

// The exporting flag changes inside the same step as the capture action that causes it, so each
// send's update lists both changes and no environment action is received.
TEST(AppCompositionTest, TheExportingFlagIsWrittenIntoTheEnvironmentWithoutAnAction) {
  AppHarness h;
  State initial = h.signedIn();
  trackLive(initial);
  auto store = h.makeStore(std::move(initial));
  const auto anchorRead = [](const std::string& fileName) {
    return Action::capture({CaptureAction::AnchorRead{ID::abletonLive, anchor(fileName)}});
  };

  store->send(anchorRead("Night.wav"), [](State& s) {
    s.capture.daws[ID::abletonLive].detection = {Detection::Expecting{anchor("Night.wav")}};
    s.environment.isExporting = true;
  });
  // Still exporting: the flag stays as it is.
  store->send(anchorRead("Dawn.wav"), [](State& s) {
    s.capture.daws[ID::abletonLive].detection = {Detection::Expecting{anchor("Dawn.wav")}};
  });
  // Live quits: no workstation exports any more, and its watchdog ends.
  store->send(Action::capture({CaptureAction::Workspace{{WorkspaceEvent::Terminated{101}}}}),
              [](State& s) {
                // Terminated with pid 101, the pid trackLive gives the host, drops the
                // workstation's entry; with no workstation left exporting, the flag clears in the
                // same step.
                s.capture.daws.clear();
                s.environment.isExporting = false;
              });
  // Drains the upload world's recorded events, which this test does not check.
  h.world->takeEvents();
}

// Presenting an upload while a panel is open replaces it; even when the replacement equals the
// panel it replaces, the old panel's effects must be cancelled, which the in-flight count of one
// proves.
TEST(AppCompositionTest, AReplacedPanelsEffectsEndEvenWhenTheNewPanelIsEqual) {
  AppHarness h;
  State initial = h.initialState();  // a manual upload needs no sign-in
  // A panel that has already recorded history and created an import, standing in for an automatic
  // upload in progress.
  Panel early = earlyPanel("Night.wav");
  early.historyID = historyID();
  early.importID = "imp-1";
  initial.upload.present(early);
  auto store = h.makeStore(std::move(initial));
  // A picked file with no intended name, opened in legacy mode.
  const BounceDraft draft{bounced("Picked.wav"), std::nullopt, kSession, ID::abletonLive};
  // Sends the presentation and expects the new panel's OnAppear; calling it twice gives two equal
  // panels in a row.
  const auto present = [&] {
    store->send(Action::presentUpload(draft),
                [&](State& s) { s.upload.present(newPanel(draft, Mode::legacy)); });
    store->receive(toPanel({UploadAction::OnAppear{}}));
  };

  // The early panel it replaces is not cleaned up: the user asked for this upload.
  present();
  EXPECT_EQ(h.world->takeCalls(),
            Calls{"api.waitForFileReady " + draft.path + " (atomicRename, 2, 600)"});
  // The second panel equals the first, but its presentation still ends the first panel's file wait
  // before starting its own.
  present();
  EXPECT_EQ(h.world->takeCalls(),
            Calls{"api.waitForFileReady " + draft.path + " (atomicRename, 2, 600)"});
  // Only the second panel's file wait is still running; its answer reaches the new panel.
  EXPECT_EQ(h.world->fileWaits.waiting(), 1u);
  EXPECT_EQ(store->effectsInFlight(), 1);
  // Answers the one remaining wait; the answer reaches only the live panel as FileReady.
  h.world->fileWaits.resolve({FileReadyOutcome::Ready{draft.path}});
  store->receive(toPanel({UploadAction::FileReady{{FileReadyOutcome::Ready{draft.path}}}}),
                 [&](State& s) { s.upload->readyURL = draft.path; });
  // A ready file makes the panel ask the bridge for a snapshot, and that request keeps running
  // until the panel closes.
  EXPECT_EQ(h.world->takeCalls(), Calls{"bridge.snapshot"});

  // Closing it ends the bridge retries; the stems are untouched.
  store->send(dismissPanel(), [](State& s) { s.upload.dismiss(); });
  // Dismissal cancels the bridge request, leaving no effects in flight.
  EXPECT_EQ(store->effectsInFlight(), 0);
  // Advancing 5 s yields no calls, so no retry outlived the panel.
  h.clock->advance(Duration::seconds(5));
  EXPECT_EQ(h.world->takeCalls(), Calls{});
}

// One bounce traced end to end: capture's state changes, the notices it sends, the root's reaction
// (opening the panel, then forwarding the file), and the calls the panel makes, in order.
TEST(AppCompositionTest, OneBouncesRoadFromTheExportDialogToTheEarlyPanelsFile) {
  AppHarness h;
  State initial = h.signedIn();
  trackLive(initial);
  auto store = h.makeStore(std::move(initial));
  const SaveAnchor night = anchor("Night.wav");
  // An .aad file under the home directory's caches, which capture takes as a witness that a render
  // is running.
  const std::string render = "/Users/a/Library/Caches/Cleanup At Startup/Night.wav.aad";
  // Returns a reference into the tracked map, so each update edits the existing entry in place.
  const auto live = [](State& s) -> DAWState& { return s.capture.daws[ID::abletonLive]; };

  // The export dialog: capture arms Live, and the environment learns that an export runs.
  store->send(Action::capture({CaptureAction::AnchorRead{ID::abletonLive, night}}), [&](State& s) {
    // Reading the anchor arms capture for that file and sets the environment's exporting flag in
    // the same step.
    live(s).detection = {Detection::Expecting{night}};
    s.environment.isExporting = true;
  });
  // Closing the save dialog only stamps the time with the harness date; detection stays Expecting.
  store->send(
      Action::capture({CaptureAction::Ax{ID::abletonLive, {AXEvent::SavePanelDismissed{}}}}),
      [&](State& s) { live(s).panelDismissedAt = h.date(); });

  // Live renders: an early panel opens and creates its draft.
  store->send(Action::capture({CaptureAction::AadEvent{{render, 7, FileEvent::Kind::created}}}),
              [&](State& s) {
                // The .aad creation moves Expecting to Rendering and records the aad-file witness.
                live(s).detection = {Detection::Rendering{night}};
                live(s).renderingWitnesses = {CaptureFeature::ExportWitness::aadFile};
              });
  // Capture's ExportStarted notice makes the root open an early panel named after the anchor, so a
  // panel exists before the final file does.
  store->receive(
      Action::capture({Notice{Notice::ExportStarted{ID::abletonLive, night, {}}}}), [&](State& s) {
        s.upload.present(newPanel({night.path(), "Night.wav", {}, ID::abletonLive}, Mode::early));
      });
  // The panel's first action starts draft creation, then its history entry arrives with its ID.
  store->receive(toPanel({UploadAction::OnAppear{}}),
                 [](State& s) { s.upload->phase = Phase::creatingDraft(); });
  store->receive(toPanel({UploadAction::UploadStarted{historyID()}}),
                 [](State& s) { s.upload->historyID = historyID(); });
  const DraftResult draft{"imp-1", *URL::parse("https://trevio.app/imports/imp-1/edit")};
  // Answering the held createDraft call lets DraftCreated fill the import ID and edit URL and move
  // the panel on to loading its form.
  h.world->drafts.resolve(draft);
  store->receive(toPanel({UploadAction::DraftCreated{draft}}), [&](State& s) {
    s.upload->importID = draft.importID;
    s.upload->editURL = draft.editURL;
    s.upload->phase = Phase::loadingForm();
  });

  // The final file: capture confirms it, the root hands it to the panel, the export is over.
  store->send(
      Action::capture({CaptureAction::FileEvent{{night.path(), 8, FileEvent::Kind::created}}}),
      [&](State& s) {
        // The final file at the anchor's path moves detection to Finalizing.
        live(s).detection = {Detection::Finalizing{night.path(), night}};
      });
  // Confirmation via the anchor returns detection to Idle, clears the witnesses and ends
  // exporting, all in one step.
  store->receive(
      Action::capture({CaptureAction::Confirmed{ID::abletonLive, night.path(), "Night.wav",
                                                CaptureFeature::ConfirmVia::anchor}}),
      [&](State& s) {
        live(s).detection = {Detection::Idle{}};
        live(s).renderingWitnesses.clear();
        s.environment.isExporting = false;
      });
  // BounceReady changes no root state; with a panel already open for this path, the root forwards
  // FileDetected to it.
  store->receive(Action::capture(
      {Notice{Notice::BounceReady{ID::abletonLive, night.path(), {}, "Night.wav"}}}));
  store->receive(toPanel({UploadAction::FileDetected{night.path()}}),
                 [](State& s) { s.upload->fileArrived = true; });
  // The calls in order: record history, create the draft, attach the path to history entry H, then
  // wait for the file with the panel's fixed arguments.
  EXPECT_EQ(h.world->takeCalls(),
            (Calls{"history.record " + night.path(), "api.createDraft Night.wav",
                   "history.setPath H " + night.path(),
                   "api.waitForFileReady " + night.path() + " (atomicRename, 2, 600)"}));

  // Dismissal ends the panel's remaining effects; the logs and events are drained because this
  // test does not check them.
  store->send(dismissPanel(), [](State& s) { s.upload.dismiss(); });
  h.world->takeLogs();
  h.world->takeEvents();
}

}  // namespace
}  // namespace trevio
