// The main roads of an upload panel, driven the way the application drives them: a parent
// presents the panel, sends onAppear, forwards capture's notices and removes the panel on its
// delegate(dismissed). Each test is one bounce from the panel opening to the panel closing.
#include <gtest/gtest.h>

#include "core/runtime/TestStore.h"
#include "tests/core/features/upload/UploadParent.h"
#include "tests/support/core/UploadWorld.h"

namespace trevio {
namespace {

using namespace uploadtest;
using Parent = UploadParent;
using PS = UploadParent::State;
using Phase = UploadFeature::State::Phase;
using Mode = UploadFeature::State::Mode;
using ID = DAWProfile::ID;

// Wraps a draft and mode into the parent's OpenPanel action; the parent drops it whenever a panel
// is already presented, so only the first one sent in a test opens anything.
Parent::Action openPanel(const BounceDraft& draft, Mode mode) {
  return {Parent::Action::OpenPanel{draft, mode}};
}
// Builds the parent-level notice that `forwardedNotice` turns into the panel's FileDetected, so
// tests send it to the parent rather than to the panel; with no panel presented it changes nothing
// and starts no calls.
Parent::Action bounceReady(std::string path) {
  return {Parent::Action::BounceReady{std::move(path)}};
}

// Expected metadata in records, import and attach requests and `metadataReceived`, so any test
// expecting captured metadata must queue this exact value in `world.snapshots`.
const AbletonSessionMetadata kNightMetadata{124, "A minor", std::nullopt};
// Expected session in every record and request; nothing in this file feeds it in, so it has to
// equal the session the harness's world hands out.
const SessionInfo kSession{"/Users/mia/Songs/Night.als", "Night"};

// Each test gets a fresh harness; `world` is a reference into it and stays valid only as long as
// `h` does.
struct UploadRoadsTest : ::testing::Test {
  UploadHarness h;
  UploadWorld& world = *h.world;

  // A filed bounce: 0.4 s later the panel dismisses itself, cleans nothing and is removed.
  void expectAutomaticDismissal(TestStore<Parent>& store) {
    // Advancing the test clock by exactly the delay fires the self-dismissal; the two receives
    // must come in this order, and the second mutation removes the panel the way the parent does
    // on its delegate.
    h.clock->advance(Duration::milliseconds(400));
    store.receiveWhere(panel(dismissTapped()));
    store.receiveWhere(panel(dismissed()), [](PS& s) { s.upload.dismiss(); });
    // An empty call list shows a completed panel leaves nothing for the cleanup to touch in
    // history or the web service.
    EXPECT_EQ(world.takeCalls(), Calls{});
  }
};

// Legacy road: the panel waits for the announced file, asks the bridge twice, then imports with
// the metadata from the second answer.
TEST_F(UploadRoadsTest, LegacyAbletonBounceUploadsWithMetadataFromTheSecondBridgeTry) {
  const std::string path = "/Users/mia/Bounces/Night.WAV";
  const BounceDraft draft = draftFor(ID::abletonLive, path);
  // Snapshots are answered in queue order: the first question gets nothing and the second gets the
  // metadata, which is what forces the retry this test times.
  world.snapshots = {std::nullopt, kNightMetadata};
  TestStore<Parent> store(PS{}, h.dependencies(), h.executor);

  // The expected mutation must build the same state the parent's OpenPanel step builds, or the
  // store reports a mismatch.
  store.send(openPanel(draft, Mode::legacy), [&](PS& s) {
    s.upload.present(UploadFeature::State(draft, Phase::preparingBounce(), Mode::legacy));
  });
  // In legacy mode onAppear changes no state; its only effect is the file wait seen in the next
  // call list.
  store.receiveWhere(panel(onAppear()));
  EXPECT_EQ(world.takeLogs(), Lines{"upload: panel opened for Night.WAV"});
  EXPECT_EQ(world.takeCalls(),
            Calls{"api.waitForFileReady /Users/mia/Bounces/Night.WAV (atomicRename, 2, 600)"});

  // Resolving the wait delivers fileReady, and `readyURL` takes the resolved path.
  world.fileWaits.resolve({FileReadyOutcome::Ready{path}});
  store.receiveWhere(panel(fileReady(path)), [&](PS& s) { s.upload->readyURL = path; });
  // The first bridge question goes out as soon as the file is ready.
  EXPECT_EQ(world.takeCalls(), Calls{"bridge.snapshot"});

  // The bridge had nothing yet; the second question, 0.4 s later, gets the session.
  h.clock->advance(Duration::milliseconds(400) - Duration::attoseconds(1));
  // One attosecond short of 400 ms nothing has run, pinning the retry delay to exactly 400 ms.
  EXPECT_EQ(world.takeCalls(), Calls{});
  h.clock->advance(Duration::attoseconds(1));
  // The second answer resolves the metadata and moves the phase straight to uploading at 0.
  store.receiveWhere(panel(metadataReceived(kNightMetadata)), [&](PS& s) {
    s.upload->metadata = kNightMetadata;
    s.upload->metadataResolved = true;
    s.upload->phase = Phase::uploading(0);
  });
  // `historyID()` is what the recording returned; the import request below carries it as a string,
  // which is why the history record comes before `api.createImport`.
  store.receiveWhere(panel(uploadStarted()), [](PS& s) { s.upload->historyID = historyID(); });
  EXPECT_EQ(world.takeLogs(), Lines{"upload: metadata captured"});
  EXPECT_EQ(world.takeCalls(),
            (Calls{"bridge.snapshot", "history.record " + path,
                   "history.setUploadState H uploading", "api.createImport " + path}));
  // The record carries the session and the metadata from the second try; the other fields stay
  // empty.
  EXPECT_EQ(world.records, (std::vector<HistoryRecord>{{path, std::nullopt, kSession, std::nullopt,
                                                        kNightMetadata, std::nullopt}}));
  EXPECT_EQ(world.importRequests,
            (std::vector<ImportRequest>{{path, std::nullopt, kSession, kNightMetadata,
                                         historyID().uuidString(), std::nullopt, "ableton_live"}}));

  // A progress event of 0.25 becomes `importProgress(0.25)` and the phase follows it.
  world.imports[0].yield({ImportEvent::Progress{0.25}});
  store.receiveWhere(panel(importProgress(0.25)),
                     [](PS& s) { s.upload->phase = Phase::uploading(0.25); });
  // Done followed by finish ends the import stream; importCreated sets the edit URL and moves to
  // loadingForm.
  world.imports[0].yield({ImportEvent::Done{{"imp-7", url("https://trevio.app/imports/imp-7")}}});
  world.imports[0].finish();
  store.receiveWhere(panel(importCreated("imp-7", "https://trevio.app/imports/imp-7")), [](PS& s) {
    s.upload->editURL = url("https://trevio.app/imports/imp-7");
    s.upload->phase = Phase::loadingForm();
  });
  // `metadata_source` is "live" because the bridge answered, and `file_ext` is "wav" although the
  // path ends in ".WAV".
  EXPECT_EQ(world.takeEvents(),
            (Events{{"import_created",
                     {{"phase", "post_export"}, {"import_id", "imp-7"}, {"daw", "ableton_live"}}},
                    {"macos_bounce_uploaded",
                     {{"bridge_responded", true},
                      {"captured_bpm", true},
                      {"captured_key", true},
                      {"captured_plugins", false},
                      {"metadata_source", "live"},
                      {"file_ext", "wav"},
                      {"daw", "ableton_live"}}}}));

  // A reported form height is what moves the panel from loadingForm to formReady.
  store.send(Parent::toPanel(heightChanged(640)), [](PS& s) {
    s.upload->formHeight = 640;
    s.upload->phase = Phase::formReady();
  });
  // A legacy import is no draft: saving changes nothing on screen.
  store.send(Parent::toPanel(importSaved()), [](PS& s) { s.upload->formSaved = true; });
  // The form's done report completes the panel: history is marked uploaded and the song URL is
  // opened.
  store.send(Parent::toPanel(importDone(url("https://trevio.app/songs/night"))),
             [](PS& s) { s.upload->phase = Phase::completed(); });
  EXPECT_EQ(world.takeCalls(), (Calls{"history.setUploadState H uploaded",
                                      "urlOpener.open https://trevio.app/songs/night"}));

  // Filed bounces end the same way in every road, so the tail is shared.
  expectAutomaticDismissal(store);
}

// Legacy road for a DAW that gets no bridge question: no `bridge.snapshot` call appears and the
// metadata resolves as absent.
TEST_F(UploadRoadsTest, LegacyLogicBounceGoesOnWithoutTheBridge) {
  const BounceDraft draft = draftFor(ID::logicPro);
  // Logic Pro wrote its final file beside the one it announced.
  const std::string written = "/Users/mia/Bounces/mix 2.AIF";
  // Built once so the expected mutation presents exactly the state the parent builds.
  UploadFeature::State panelState(draft, Phase::preparingBounce(), Mode::legacy);
  TestStore<Parent> store(PS{}, h.dependencies(), h.executor);

  store.send(openPanel(draft, Mode::legacy), [&](PS& s) { s.upload.present(panelState); });
  store.receiveWhere(panel(onAppear()));
  // The wait is on the announced path with other settings than the previous test's, while the
  // ready file comes back under another name.
  EXPECT_EQ(world.takeCalls(),
            Calls{"api.waitForFileReady /Users/mia/Bounces/mix.wav (growInPlace, 6, 3600)"});
  EXPECT_EQ(h.clock->sleeperCount(), 1u);  // the status-label poller

  // From here on the written path, not the announced one, is what history and the import use.
  world.fileWaits.resolve({FileReadyOutcome::Ready{written}});
  store.receiveWhere(panel(fileReady(written)), [&](PS& s) { s.upload->readyURL = written; });
  // Without a bridge, `metadataReceived(nullopt)` follows fileReady directly, with resolved set
  // and the phase moved to uploading.
  store.receiveWhere(panel(metadataReceived(std::nullopt)), [](PS& s) {
    s.upload->metadataResolved = true;
    s.upload->phase = Phase::uploading(0);
  });
  store.receiveWhere(panel(uploadStarted()), [](PS& s) { s.upload->historyID = historyID(); });
  EXPECT_EQ(h.clock->sleeperCount(), 0u);  // the ready file stopped the poller
  // The opening log names the announced file, not the one finally written.
  EXPECT_EQ(world.takeLogs(),
            (Lines{"upload: panel opened for mix.wav", "upload: metadata unavailable"}));
  EXPECT_EQ(world.takeCalls(),
            (Calls{"history.record " + written, "history.setUploadState H uploading",
                   "api.createImport " + written}));
  // No metadata is sent and the DAW is named by its snake_case key.
  EXPECT_EQ(world.importRequests[0].metadata, std::nullopt);
  EXPECT_EQ(world.importRequests[0].daw, "logic_pro");

  world.imports[0].yield({ImportEvent::Done{{"imp-8", url("https://trevio.app/imports/imp-8")}}});
  world.imports[0].finish();
  store.receiveWhere(panel(importCreated("imp-8", "https://trevio.app/imports/imp-8")), [](PS& s) {
    s.upload->editURL = url("https://trevio.app/imports/imp-8");
    s.upload->phase = Phase::loadingForm();
  });
  // `bridge_responded` false gives `metadata_source` "manual", and `file_ext` is "aif" from
  // ".AIF".
  EXPECT_EQ(world.takeEvents(),
            (Events{{"import_created",
                     {{"phase", "post_export"}, {"import_id", "imp-8"}, {"daw", "logic_pro"}}},
                    {"macos_bounce_uploaded",
                     {{"bridge_responded", false},
                      {"captured_bpm", false},
                      {"captured_key", false},
                      {"captured_plugins", false},
                      {"metadata_source", "manual"},
                      {"file_ext", "aif"},
                      {"daw", "logic_pro"}}}}));

  // The user closes the form without filing: the entry is dismissed, nothing is deleted.
  store.send(Parent::toPanel(importCancelled()));
  // importCancelled makes the panel dismiss itself; since this import is no draft, no
  // `deleteImport` follows, unlike the unsaved early draft in the second-file test.
  store.receiveWhere(panel(dismissTapped()));
  store.receiveWhere(panel(dismissed()), [](PS& s) { s.upload.dismiss(); });
  EXPECT_EQ(world.takeCalls(), Calls{"history.setUploadState H dismissed"});
}

// Early road: the draft is requested at once, the file arrives before the draft answer, and the
// audio is attached once both are there.
TEST_F(UploadRoadsTest, EarlyRoadWithTheFileBeforeTheDraftAndTheSaveAfterIt) {
  const BounceDraft draft = draftFor(ID::abletonLive, "/Users/mia/Bounces/Night.wav");
  // The file arrives under a different name from the announced draft path.
  const std::string path = "/Users/mia/Bounces/Night Final.wav";
  // Only one snapshot is queued; the first question gets the metadata.
  world.snapshots = {kNightMetadata};
  TestStore<Parent> store(PS{}, h.dependencies(), h.executor);

  store.send(openPanel(draft, Mode::early), [&](PS& s) {
    s.upload.present(UploadFeature::State(draft, Phase::preparingBounce(), Mode::early));
  });
  // In early mode onAppear moves to creatingDraft and records history before any file exists.
  store.receiveWhere(panel(onAppear()), [](PS& s) { s.upload->phase = Phase::creatingDraft(); });
  store.receiveWhere(panel(uploadStarted()), [](PS& s) { s.upload->historyID = historyID(); });
  EXPECT_EQ(world.takeCalls(),
            (Calls{"history.record /Users/mia/Bounces/Night.wav", "api.createDraft Night.wav"}));
  // The record holds the announced path and no metadata yet; the arrived path is set later through
  // `history.setPath`.
  EXPECT_EQ(world.records,
            (std::vector<HistoryRecord>{{"/Users/mia/Bounces/Night.wav", std::nullopt, kSession,
                                         std::nullopt, std::nullopt, std::nullopt}}));
  EXPECT_EQ(world.draftRequests,
            (std::vector<DraftRequest>{
                {"Night.wav", kSession, historyID().uuidString(), "ableton_live"}}));

  // The file is there before the web service has answered the draft.
  store.send(bounceReady(path), [&](PS& s) {
    // The arrived path replaces the draft's path and marks the file as arrived.
    s.upload->draft.path = path;
    s.upload->fileArrived = true;
  });
  // History learns the new path before the file wait starts.
  EXPECT_EQ(world.takeCalls(), (Calls{"history.setPath H " + path,
                                      "api.waitForFileReady " + path + " (atomicRename, 2, 600)"}));
  world.fileWaits.resolve({FileReadyOutcome::Ready{path}});
  store.receiveWhere(panel(fileReady(path)), [&](PS& s) { s.upload->readyURL = path; });
  // Metadata resolves but the phase stays put, since no draft has answered.
  store.receiveWhere(panel(metadataReceived(kNightMetadata)), [](PS& s) {
    s.upload->metadata = kNightMetadata;
    s.upload->metadataResolved = true;
  });
  EXPECT_EQ(world.takeCalls(), Calls{"bridge.snapshot"});  // no draft yet: no attach

  // Resolving the pending draft delivers draftCreated, which supplies the import id the attach
  // needs.
  world.drafts.resolve({"imp-1", url("https://trevio.app/imports/imp-1/edit")});
  store.receiveWhere(panel(draftCreated("imp-1", "https://trevio.app/imports/imp-1/edit")),
                     [](PS& s) {
                       s.upload->importID = "imp-1";
                       s.upload->editURL = url("https://trevio.app/imports/imp-1/edit");
                       s.upload->phase = Phase::loadingForm();
                     });
  EXPECT_EQ(
      world.takeEvents(),
      (Events{{"import_created",
               {{"phase", "early_draft"}, {"import_id", "imp-1"}, {"daw", "ableton_live"}}}}));
  // The draft completes the set: the audio goes up behind the unsaved form.
  EXPECT_EQ(world.takeCalls(),
            (Calls{"history.setUploadState H uploading", "api.attachAudio imp-1 " + path}));
  // The attach carries the arrived path and the metadata captured before the draft existed.
  EXPECT_EQ(world.attachRequests,
            (std::vector<ImportRequest>{{path, std::nullopt, kSession, kNightMetadata,
                                         historyID().uuidString(), std::nullopt, "ableton_live"}}));

  store.send(Parent::toPanel(heightChanged(512)), [](PS& s) {
    s.upload->formHeight = 512;
    s.upload->phase = Phase::formReady();
  });
  world.attaches[0].yield({AttachEvent::Progress{0.5}});
  store.receiveWhere(panel(attachProgress(0.5)));  // the form stays in front

  // Saving while an attach runs switches to attaching at 0, not the 0.5 already reported, since
  // progress before the save is never stored.
  store.send(Parent::toPanel(importSaved()), [](PS& s) {
    s.upload->formSaved = true;
    s.upload->phase = Phase::attaching(0);
  });
  world.attaches[0].yield({AttachEvent::Progress{0.8}});
  store.receiveWhere(panel(attachProgress(0.8)),
                     [](PS& s) { s.upload->phase = Phase::attaching(0.8); });

  // Filed result with a song URL and one event whose payload is forwarded to analytics.
  const AttachResult result{true,
                            url("https://trevio.app/songs/night"),
                            {{"song_filed", {{"tracks", JSONValue{JSONValue::Number{3}}}}}}};
  world.attaches[0].yield({AttachEvent::Done{result}});
  world.attaches[0].finish();
  store.receiveWhere(panel(attachDone(result)), [](PS& s) {
    s.upload->songURL = url("https://trevio.app/songs/night");
    s.upload->phase = Phase::completed();
  });
  // The JSON number 3 appears as a plain 3 in the recorded event.
  EXPECT_EQ(world.takeEvents(), (Events{{"song_filed", {{"tracks", 3}}}}));
  EXPECT_EQ(world.takeCalls(), (Calls{"history.setUploadState H uploaded",
                                      "urlOpener.open https://trevio.app/songs/night"}));

  expectAutomaticDismissal(store);
}

// Early road where the form is saved before any file, and the window closes while the render
// finishes.
TEST_F(UploadRoadsTest, EarlyRoadWithTheSaveBeforeTheFileFinishingInTheBackground) {
  BounceDraft draft = draftFor(ID::logicPro);
  // The intended filename names the draft and rides along on the attach request.
  draft.intendedFilename = "Night (master).wav";
  const std::string path = draft.path;
  // An immediate draft answers without a resolve, so draftCreated follows onAppear and
  // uploadStarted at once.
  world.drafts.immediate = DraftResult{"imp-2", url("https://trevio.app/imports/imp-2/edit")};
  TestStore<Parent> store(PS{}, h.dependencies(), h.executor);

  store.send(openPanel(draft, Mode::early), [&](PS& s) {
    s.upload.present(UploadFeature::State(draft, Phase::preparingBounce(), Mode::early));
  });
  store.receiveWhere(panel(onAppear()), [](PS& s) { s.upload->phase = Phase::creatingDraft(); });
  store.receiveWhere(panel(uploadStarted()), [](PS& s) { s.upload->historyID = historyID(); });
  store.receiveWhere(panel(draftCreated("imp-2", "https://trevio.app/imports/imp-2/edit")),
                     [](PS& s) {
                       s.upload->importID = "imp-2";
                       s.upload->editURL = url("https://trevio.app/imports/imp-2/edit");
                       s.upload->phase = Phase::loadingForm();
                     });
  EXPECT_EQ(world.takeCalls(),
            (Calls{"history.record " + path, "api.createDraft Night (master).wav"}));
  // The draft's events were checked in the previous test and are discarded here.
  world.takeEvents();

  store.send(Parent::toPanel(heightChanged(480)), [](PS& s) {
    s.upload->formHeight = 480;
    s.upload->phase = Phase::formReady();
  });
  // Saved with no file yet: the phase becomes waitingForRender instead of attaching.
  store.send(Parent::toPanel(importSaved()), [](PS& s) {
    s.upload->formSaved = true;
    s.upload->phase = Phase::waitingForRender();
  });
  EXPECT_EQ(store.state().upload->waitingMessage(),
            "Waiting for Logic Pro to finish exporting\u2026");
  // Closing the window after saving hides it rather than dismissing the panel; the log notes the
  // background finish.
  store.send(Parent::toPanel(windowCloseRequested()), [](PS& s) { s.upload->windowHidden = true; });
  EXPECT_EQ(world.takeLogs(), (Lines{"upload: panel opened for mix.wav",
                                     "upload: window closed after save \u2014 finishing in "
                                     "background"}));

  // Same path as announced, so only `fileArrived` changes.
  store.send(bounceReady(path), [](PS& s) { s.upload->fileArrived = true; });
  EXPECT_EQ(world.takeCalls(), (Calls{"history.setPath H " + path,
                                      "api.waitForFileReady " + path + " (growInPlace, 6, 3600)"}));
  EXPECT_EQ(h.clock->sleeperCount(), 1u);  // the status-label poller

  world.fileWaits.resolve({FileReadyOutcome::Ready{path}});
  store.receiveWhere(panel(fileReady(path)), [&](PS& s) { s.upload->readyURL = path; });
  // Because the form is already saved, resolved metadata moves the phase straight to attaching.
  store.receiveWhere(panel(metadataReceived(std::nullopt)), [](PS& s) {
    s.upload->metadataResolved = true;
    s.upload->phase = Phase::attaching(0);
  });
  EXPECT_EQ(h.clock->sleeperCount(), 0u);
  EXPECT_EQ(world.takeCalls(),
            (Calls{"history.setUploadState H uploading", "api.attachAudio imp-2 " + path}));
  EXPECT_EQ(world.attachRequests[0].intendedFilename, "Night (master).wav");

  // The web service has the audio but not the filing yet; the form's report completes it.
  world.attaches[0].yield({AttachEvent::Done{{false, std::nullopt, {}}}});
  world.attaches[0].finish();
  // A done with nothing filed changes no state; the form's importDone below completes the panel.
  store.receiveWhere(panel(attachDone({false, std::nullopt, {}})));
  store.send(Parent::toPanel(importDone(url("https://trevio.app/songs/mix"))),
             [](PS& s) { s.upload->phase = Phase::completed(); });
  EXPECT_EQ(world.takeCalls(), (Calls{"history.setUploadState H uploaded",
                                      "urlOpener.open https://trevio.app/songs/mix"}));

  expectAutomaticDismissal(store);
}

// Starts with a panel already presented in formReady with a history id and draft import, skipping
// the open.
TEST_F(UploadRoadsTest, ASecondDetectedFileReplacesTheWaitForTheFirst) {
  UploadFeature::State panelState(draftFor(ID::abletonLive), Phase::formReady(), Mode::early);
  panelState.historyID = historyID();
  panelState.importID = "imp-3";
  PS initial;
  initial.upload.present(panelState);
  TestStore<Parent> store(initial, h.dependencies(), h.executor);

  store.send(bounceReady("/Users/mia/Bounces/take 1.wav"), [](PS& s) {
    s.upload->draft.path = "/Users/mia/Bounces/take 1.wav";
    s.upload->fileArrived = true;
  });
  // The second notice changes only the path; `fileArrived` is already set.
  store.send(bounceReady("/Users/mia/Bounces/take 2.wav"),
             [](PS& s) { s.upload->draft.path = "/Users/mia/Bounces/take 2.wav"; });
  EXPECT_EQ(world.takeCalls(),
            (Calls{"history.setPath H /Users/mia/Bounces/take 1.wav",
                   "api.waitForFileReady /Users/mia/Bounces/take 1.wav (atomicRename, 2, 600)",
                   "history.setPath H /Users/mia/Bounces/take 2.wav",
                   "api.waitForFileReady /Users/mia/Bounces/take 2.wav (atomicRename, 2, 600)"}));
  EXPECT_EQ(world.fileWaits.waiting(), 1u);  // the first wait was cancelled

  world.fileWaits.resolve({FileReadyOutcome::Ready{"/Users/mia/Bounces/take 2.wav"}});
  store.receiveWhere(panel(fileReady("/Users/mia/Bounces/take 2.wav")),
                     [](PS& s) { s.upload->readyURL = "/Users/mia/Bounces/take 2.wav"; });
  EXPECT_EQ(world.takeCalls(), Calls{"bridge.snapshot"});
  // With no snapshots queued each question comes back empty; within 800 ms two more run, then the
  // panel gives up and attaches without metadata.
  h.clock->advance(Duration::milliseconds(800));
  store.receiveWhere(panel(metadataReceived(std::nullopt)),
                     [](PS& s) { s.upload->metadataResolved = true; });
  EXPECT_EQ(world.takeCalls(),
            (Calls{"bridge.snapshot", "bridge.snapshot", "history.setUploadState H uploading",
                   "api.attachAudio imp-3 /Users/mia/Bounces/take 2.wav"}));

  // The user gives up on the unsaved form: the attach stops and the draft goes.
  store.send(Parent::toPanel(dismissTapped()));
  store.receiveWhere(panel(dismissed()), [](PS& s) { s.upload.dismiss(); });
  EXPECT_EQ(world.takeCalls(),
            (Calls{"history.setUploadState H dismissed", "api.deleteImport imp-3"}));
}

// Notices and panel actions sent with no panel open start no calls and change no state.
TEST_F(UploadRoadsTest, TheParentHoldsOnePanelAndIgnoresNoticesWithoutOne) {
  TestStore<Parent> store(PS{}, h.dependencies(), h.executor);
  store.send(bounceReady("/Users/mia/Bounces/mix.wav"));
  store.send(Parent::toPanel(dismissTapped()));
  EXPECT_EQ(world.takeCalls(), Calls{});

  const BounceDraft draft = draftFor(ID::flStudio);
  store.send(openPanel(draft, Mode::legacy), [&](PS& s) {
    s.upload.present(UploadFeature::State(draft, Phase::preparingBounce(), Mode::legacy));
  });
  store.receiveWhere(panel(onAppear()));
  // A second OpenPanel while one is presented changes nothing and starts no calls.
  store.send(openPanel(draftFor(ID::proTools), Mode::early));  // one panel at a time
  EXPECT_EQ(world.takeCalls(),
            Calls{"api.waitForFileReady /Users/mia/Bounces/mix.wav (growInPlace, 6, 3600)"});

  store.send(Parent::toPanel(dismissTapped()));
  store.receiveWhere(panel(dismissed()), [](PS& s) { s.upload.dismiss(); });
  // Removing the panel cancelled its file wait.
  EXPECT_EQ(world.fileWaits.waiting(), 0u);
}

}  // namespace
}  // namespace trevio
