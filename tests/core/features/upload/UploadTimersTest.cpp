// The flow's clocks: the quiet-flip poller, capture's render-end hint and the no-file grace.
#include <gtest/gtest.h>

#include "core/runtime/TestStore.h"
#include "tests/support/core/UploadWorld.h"

namespace trevio {
namespace {

using namespace uploadtest;
using State = UploadFeature::State;
using Phase = State::Phase;
using Mode = State::Mode;
using ID = DAWProfile::ID;

const Duration kSample = Duration::milliseconds(500);

// Expected poller log lines; the elapsed text is written by hand as sample number times 0.5.
std::string firstSees(std::int64_t size, const char* elapsed) {
  return "upload: quiet-flip poller first sees mix.wav at " + std::to_string(size) + " bytes (~" +
         elapsed + "s in)";
}
std::string fired(std::int64_t size, const char* elapsed) {
  return "upload: quiet-flip fired for mix.wav at " + std::to_string(size) + " bytes (~" + elapsed +
         "s in)";
}

// A run of three equal sizes of at least 4096 bytes fires: 10000 three times fires on sample 3 at
// ~1.5s, while 5000, 5000, 6000, 6000, 6000 fires on sample 5 because the change to 6000 starts a
// new run.
TEST(UploadTimersTest, ThePollerFiresOnTheThirdEqualSampleOfAtLeast4096BytesAndNotBefore) {
  struct Row {
    const char* name;
    std::vector<std::optional<std::int64_t>> sizes;
    std::vector<Lines> logsPerSample;  // one entry per sample taken
    std::optional<std::size_t> firesOnSample;
  };
  // A missing size breaks a run like a change does; a size of 0 logs no first sighting while 4095
  // does, yet 4095 never fires.
  const std::vector<Row> rows{
      {"quiet from the start",
       {10000, 10000, 10000},
       {{firstSees(10000, "0.5")}, {}, {fired(10000, "1.5")}},
       3},
      {"one byte short of the threshold",
       {4095, 4095, 4095, 4095, 4095, 4095},
       {{firstSees(4095, "0.5")}, {}, {}, {}, {}, {}},
       std::nullopt},
      {"still growing",
       {5000, 6000, 7000, 8000, 9000, 10000},
       {{firstSees(5000, "0.5")}, {}, {}, {}, {}, {}},
       std::nullopt},
      {"a change restarts the count",
       {5000, 5000, 6000, 6000, 6000},
       {{firstSees(5000, "0.5")}, {}, {}, {}, {fired(6000, "2.5")}},
       5},
      {"a missing size restarts the count",
       {5000, std::nullopt, 5000, 5000, 5000},
       {{firstSees(5000, "0.5")}, {}, {}, {}, {fired(5000, "2.5")}},
       5},
      {"an empty file, then exactly the threshold",
       {0, 0, 4096, 4096, 4096},
       {{}, {}, {firstSees(4096, "1.5")}, {}, {fired(4096, "2.5")}},
       5},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UploadHarness h;
    // The world hands out one scripted size per sample, in order.
    h.world->sizes.assign(row.sizes.begin(), row.sizes.end());
    TestStore<UploadFeature> store(
        State(draftFor(ID::proTools, kPath), Phase::preparingBounce(), Mode::legacy),
        h.dependencies(), h.executor);
    store.send(onAppear());
    // Drains what onAppear logged so each sample's comparison sees only the poller's own lines.
    h.world->takeLogs();

    for (std::size_t sample = 1; sample <= row.logsPerSample.size(); ++sample) {
      SCOPED_TRACE("sample " + std::to_string(sample));
      h.clock->advance(kSample);
      EXPECT_EQ(h.world->takeLogs(), row.logsPerSample[sample - 1]);
      if (row.firesOnSample == sample) {
        // Firing arrives as a quietObserved action that sets the flag and swaps in the generic
        // waiting text.
        store.receive(quietObserved(), [](State& s) { s.quietObserved = true; });
        EXPECT_EQ(store.state().waitingMessage(), "Finishing up the bounce\u2026");
      }
      // The poller sleeps again until it fires, and never after.
      const bool hasFired = row.firesOnSample && *row.firesOnSample <= sample;
      EXPECT_EQ(h.clock->sleeperCount(), hasFired ? 0u : 1u);
    }
    // Dismissing closes the panel, and the store answers with dismissed.
    store.send(dismissTapped());
    store.receive(dismissed());
  }
}

TEST(UploadTimersTest, OnlyQuietFlipProfilesThatGrowInPlaceRunThePoller) {
  for (ID daw : {ID::abletonLive, ID::logicPro, ID::flStudio, ID::proTools}) {
    UploadHarness h;
    TestStore<UploadFeature> store(
        State(draftFor(daw, kPath), Phase::preparingBounce(), Mode::legacy), h.dependencies(),
        h.executor);
    store.send(onAppear());
    const bool polls = DAWProfile::profile(daw).quietFlipEnabled;
    // One sleeper means the poller started; only profiles with quietFlipEnabled get one.
    EXPECT_EQ(h.clock->sleeperCount(), polls ? 1u : 0u) << rawValue(daw);
    store.send(dismissTapped());
    store.receive(dismissed());
  }
}

TEST(UploadTimersTest, RenderEndHintOnQuietFlipProfilesOnlyMarksTheFileQuiet) {
  struct Row {
    ID daw;
    Events firstHintEvents;
    bool quiet;
  };
  // The logicPro hint takes a different path, covered by the next test.
  const std::vector<Row> rows{
      {ID::abletonLive, {}, false},  // a renamed-into-place file needs no hint
      {ID::flStudio,
       {{"macos_render_end_hint", {{"daw", "fl_studio"}, {"witness", "render_window"}}}},
       true},
      {ID::proTools, {}, true},  // no render window to witness
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.daw)));
    UploadHarness h;
    TestStore<UploadFeature> store(
        State(draftFor(row.daw, kPath), Phase::preparingBounce(), Mode::legacy), h.dependencies(),
        h.executor);
    store.send(onAppear());
    h.world->takeCalls();
    // The first hint sets quietObserved for flStudio and proTools but leaves the abletonLive state
    // unchanged; only flStudio, whose profile names a render window, records an event.
    store.send(renderLikelyEnded(), [&](State& s) { s.quietObserved = row.quiet; });
    EXPECT_EQ(h.world->takeEvents(), row.firstHintEvents);
    EXPECT_EQ(h.clock->sleeperCount(), 0u);  // no poller left
    // A repeated hint does nothing: no event and no new file wait.
    store.send(renderLikelyEnded());
    EXPECT_EQ(h.world->takeEvents(), Events{});
    EXPECT_EQ(h.world->takeCalls(), Calls{});  // the file wait keeps its timing
    store.send(dismissTapped());
    store.receive(dismissed());
  }
}

TEST(UploadTimersTest, RenderEndHintConfirmsALegacyLogicBounceOnAcceleratedTiming) {
  UploadHarness h;
  TestStore<UploadFeature> store(
      State(draftFor(ID::logicPro, kPath), Phase::preparingBounce(), Mode::legacy),
      h.dependencies(), h.executor);
  store.send(onAppear());
  EXPECT_EQ(h.clock->sleeperCount(), 1u);
  h.world->takeCalls();
  h.world->takeLogs();

  // For a legacy logicPro panel the hint sets renderHintReceived and restarts the file wait with
  // the shortened values from effectiveStabilization, 2 and 600 instead of 6 and 3600.
  store.send(renderLikelyEnded(), [](State& s) { s.renderHintReceived = true; });
  EXPECT_EQ(h.world->takeLogs(),
            Lines{"upload: render-end hint \u2014 confirming mix.wav on accelerated timing"});
  EXPECT_EQ(h.world->takeCalls(),
            Calls{"api.waitForFileReady " + kPath + " (growInPlace, 2, 600)"});
  EXPECT_EQ(h.world->fileWaits.waiting(), 1u);  // the slower wait was replaced
  EXPECT_EQ(h.clock->sleeperCount(), 0u);       // and the poller stopped
  EXPECT_EQ(store.state().waitingMessage(), "Finishing up the bounce\u2026");

  store.send(renderLikelyEnded());
  EXPECT_EQ(h.world->takeCalls(), Calls{});
  store.send(dismissTapped());
  store.receive(dismissed());
}

struct NoFileGraceTest : ::testing::Test {
  UploadHarness h;
  UploadWorld& world = *h.world;

  // An early logicPro panel with its form saved and window hidden but no file arrived; importID
  // imp-4 comes back in leftToParent when the grace expires.
  State earlyLogicPanel() {
    State state(draftFor(ID::logicPro, kPath), Phase::formReady(), Mode::early);
    state.historyID = historyID();
    state.importID = "imp-4";
    state.windowHidden = true;
    state.formSaved = true;
    return state;
  }
};

TEST_F(NoFileGraceTest, AnEarlyPanelWithoutAFileTenSecondsAfterTheHintIsAbandoned) {
  TestStore<UploadFeature> store(earlyLogicPanel(), h.dependencies(), h.executor);
  store.send(renderLikelyEnded(), [](State& s) { s.renderHintReceived = true; });
  EXPECT_EQ(world.takeLogs(), Lines{"upload: render-end hint with no file yet \u2014 starting "
                                    "no-file grace for mix.wav"});

  // One attosecond short of ten seconds the grace still sleeps, so it fires at exactly ten seconds
  // and not before.
  h.clock->advance(Duration::seconds(10) - Duration::attoseconds(1));
  EXPECT_EQ(h.clock->sleeperCount(), 1u);
  h.clock->advance(Duration::attoseconds(1));
  // Expiry fails the panel with the abandoned text and false as the second argument and shows the
  // window again; dismissed is then reported to the parent with the history and import IDs.
  store.receive(noFileGraceExpired(), [](State& s) {
    s.phase =
        Phase::failed("Logic Pro never finished this export \u2014 nothing was uploaded.", false);
    s.windowHidden = false;
  });
  store.receive(leftToParent(historyID(), UploadState::dismissed, "imp-4"));
  EXPECT_EQ(world.takeLogs(),
            Lines{"upload: no-file grace expired with nothing on disk \u2014 abandoning mix.wav"});
  // The failure stays on screen until the user closes it.
}

TEST_F(NoFileGraceTest, AFileWithinTheGraceCancelsIt) {
  TestStore<UploadFeature> store(earlyLogicPanel(), h.dependencies(), h.executor);
  store.send(renderLikelyEnded(), [](State& s) { s.renderHintReceived = true; });
  h.clock->advance(Duration::seconds(5));
  store.send(fileDetected(kPath), [](State& s) { s.fileArrived = true; });
  // The arriving file records its path on the history entry before the file wait starts, and the
  // wait already uses the shortened values because the hint came first.
  EXPECT_EQ(world.takeCalls(), (Calls{"history.setPath H " + kPath,
                                      "api.waitForFileReady " + kPath + " (growInPlace, 2, 600)"}));
  EXPECT_EQ(h.clock->sleeperCount(), 0u);  // neither the grace nor a poller
  h.clock->advance(Duration::seconds(10));

  // A late expiry finds the file there: nothing happens.
  store.send(noFileGraceExpired());
  store.send(dismissTapped());
  store.receive(dismissed());
}

TEST_F(NoFileGraceTest, AnExpiryIsIgnoredWhileAFailureIsShown) {
  State given = earlyLogicPanel();
  given.phase = Phase::failed("The form could not be loaded.", false);
  TestStore<UploadFeature> store(given, h.dependencies(), h.executor);
  // With a failure on screen the expiry is ignored: no calls and no logs follow.
  store.send(noFileGraceExpired());
  EXPECT_EQ(world.calls, Calls{});
  EXPECT_EQ(world.logs, Lines{});
}

}  // namespace
}  // namespace trevio
