// Which workstations capture follows, and whether their Accessibility streams run: a stream
// left running after a quit, or missing after permission returns, loses bounces silently.
#include <gtest/gtest.h>

#include "tests/core/features/capture/CaptureHarness.h"

namespace trevio::capture_test {
namespace {

// Two workstations are attached while the State starts untrusted. The test takes them through a
// trust loss and a return: streams follow the trust flag, but the export that Live armed before
// the loss still completes from its file alone.
TEST(HostTracking, TrustLostAndRegainedStopsAndRestartsEveryStreamButKeepsExports) {
  Harness h;
  Store store = h.makeStore();
  store.send(act::launched(liveHost()), [](State& s) { s.daws[kLive] = tracked(liveHost()); });
  store.send(act::launched(logicHost()), [](State& s) { s.daws[kLogic] = tracked(logicHost()); });
  // Relaunched while untrusted: the new process is followed, but nothing can observe it yet.
  store.send(act::launched(liveHost(111)), [](State& s) { s.daws[kLive].host.pid = 111; });
  // The relaunch keeps the kLive entry and changes only host.pid, so the log shows the old and new
  // pid as 101→111 rather than a detach and a fresh attach.
  EXPECT_EQ(h.takeLogs(), (Lines{"host attached: Live (ableton_live) pid=101 trusted=false",
                                 "host attached: Logic Pro (logic_pro) pid=202 trusted=false",
                                 "host re-attached: Live (ableton_live) pid=101→111"}));
  // Two hosts are tracked, yet no stream runs while untrusted.
  EXPECT_EQ(h.runningAxStreams(), 0u);

  store.send(act::trust(true), [](State& s) { s.trusted = true; });
  // Granting trust opens one stream per tracked host on its current pid: 111 for Live, never the
  // stale 101.
  EXPECT_EQ(h.world->axStreams.size(), 2u);
  EXPECT_NE(h.axStream(111), nullptr);
  EXPECT_NE(h.axStream(202), nullptr);

  // The anchor read arms Live by moving it to expecting, which is what leaves the one sleeper
  // counted further down.
  store.send(act::anchorRead(kLive, bounces("Mix.wav")),
             [](State& s) { s.daws[kLive].detection = expecting(bounces("Mix.wav")); });

  // An element already on its way when permission goes is dropped with its stream.
  h.yieldAx(202, AXEvent{AXEvent::SavePanelAppeared{}});
  // Revoking trust stops both streams, and no ax action is received for the SavePanelAppeared
  // yielded on 202 just before.
  store.send(act::trust(false), [](State& s) { s.trusted = false; });
  EXPECT_EQ(h.runningAxStreams(), 0u);
  // Each trust change is registered as an analytics property, in order: true first, then false.
  EXPECT_EQ(h.world->registered,
            (std::vector<AnalyticsProperties>{{{"accessibility_trusted", true}},
                                              {{"accessibility_trusted", false}}}));
  EXPECT_EQ(h.clock->sleeperCount(), 1u) << "the armed export keeps its watchdog";

  // The armed export is still confirmed by its file.
  store.send(act::file("/Users/a/Music/Bounces/Mix.wav"), [](State& s) {
    s.daws[kLive].detection = finalizing("/Users/a/Music/Bounces/Mix.wav", bounces("Mix.wav"));
  });
  // The file moves Live to finalizing; the confirmation then returns it to idle, and bounceReady
  // follows with the same path and name.
  store.receive(act::confirmed(kLive, "/Users/a/Music/Bounces/Mix.wav", "Mix.wav"),
                [](State& s) { s.daws[kLive].detection = idle(); });
  store.receive(act::bounceReady(kLive, "/Users/a/Music/Bounces/Mix.wav", {}, "Mix.wav"));

  store.send(act::trust(true), [](State& s) { s.trusted = true; });
  // Streams are not reused: the two stopped ones stay recorded beside the two new ones, giving
  // four in all, of which only two run.
  EXPECT_EQ(h.world->axStreams.size(), 4u);
  EXPECT_EQ(h.runningAxStreams(), 2u);
  // With no anchor available, the next read delivers nullopt, and the save-panel event reports
  // anchor_read as false.
  h.world->anchor = std::nullopt;
  h.yieldAx(111, AXEvent{AXEvent::SavePanelAppeared{}});
  store.receive(act::ax(kLive, AXEvent::SavePanelAppeared{}));
  store.receive(act::anchorRead(kLive, std::nullopt));
  h.takeLogs();
  // daw_version stays 12.1 because the relaunch only replaced the pid.
  EXPECT_EQ(h.takeEvents().back(),
            (Event{"macos_save_panel_seen",
                   {{"daw", "ableton_live"}, {"daw_version", "12.1"}, {"anchor_read", false}}}));
  // Each test that opened streams ends them before the store goes out of scope.
  h.endStreams();
}

TEST(HostTracking, TheSameProcessReportedTwiceKeepsOneStreamAndStrangersAreIgnored) {
  Harness h;
  // Trusted from the start, so attaching Live opens its stream at once.
  Store store = h.makeStore(State{.trusted = true});
  store.send(act::launched(liveHost()), [](State& s) { s.daws[kLive] = tracked(liveHost()); });
  // A second launch report for pid 101 only logs 101→101; the state is unchanged and the stream
  // count stays at one.
  store.send(act::launched(liveHost()));
  // A bundle that is not a workstation gets no entry, no log line and no stream, and terminating
  // its pid 9 below changes nothing.
  store.send(act::launched(HostApp{9, "com.apple.Safari", "Safari", "17.0"}));
  // Activation and deactivation of the tracked pid change no state here.
  store.send({Action::Workspace{{WorkspaceEvent::Activated{101}}}});
  store.send({Action::Workspace{{WorkspaceEvent::Deactivated{101}}}});
  store.send(act::terminated(9));
  EXPECT_EQ(h.takeLogs(), (Lines{"host attached: Live (ableton_live) pid=101 trusted=true",
                                 "host re-attached: Live (ableton_live) pid=101→101"}));
  EXPECT_EQ(h.world->axStreams.size(), 1u);

  // A failed read after a good one clears the project: it may have been closed.
  h.world->session = SessionInfo{"/Users/a/Song.als", "Song"};
  // A title change makes Live's stream ask for the session, and the successful read is stored on
  // the entry.
  h.yieldAx(101, AXEvent{AXEvent::TitleChanged{}});
  store.receive(act::ax(kLive, AXEvent::TitleChanged{}));
  store.receive(act::sessionRead(kLive, *h.world->session),
                [&](State& s) { s.daws[kLive].session = *h.world->session; });
  h.world->session = std::nullopt;
  h.yieldAx(101, AXEvent{AXEvent::MainWindowChanged{}});
  store.receive(act::ax(kLive, AXEvent::MainWindowChanged{}));
  // A failed read arrives as an empty SessionInfo, which replaces the known project instead of
  // leaving it in place.
  store.receive(act::sessionRead(kLive, SessionInfo{}),
                [](State& s) { s.daws[kLive].session = SessionInfo{}; });
  h.endStreams();
}

TEST(HostTracking, ASecondCopyTakesOverTheEntryAndItsStreamWhileTrusted) {
  Harness h;
  Store store = h.makeStore(State{.trusted = true});
  store.send(act::launched(liveHost()), [](State& s) { s.daws[kLive] = tracked(liveHost()); });
  store.send(act::anchorRead(kLive, bounces("Mix.wav")),
             [](State& s) { s.daws[kLive].detection = expecting(bounces("Mix.wav")); });
  // The setup output is drained, so the checks below see only the takeover.
  h.takeLogs();
  h.takeEvents();

  // The second copy keeps the export under way and is the one observed from now on.
  const HostApp second{111, "com.ableton.live", "Live", "12.2"};
  // The second copy has the same bundle and name but pid 111 and version 12.2. The whole host
  // record is replaced, while detection stays at expecting.
  store.send(act::launched(second), [&](State& s) { s.daws[kLive].host = second; });
  EXPECT_EQ(h.takeLogs(), Lines{"host re-attached: Live (ableton_live) pid=101→111"});
  // The stream on the old pid is stopped, and exactly one runs, on 111.
  EXPECT_EQ(h.axStream(101), nullptr);
  ASSERT_NE(h.axStream(111), nullptr);
  EXPECT_EQ(h.runningAxStreams(), 1u);

  // The first copy quitting finds no entry of its own.
  store.send(act::terminated(101));
  // The entry now holds pid 111, so the quit of 101 neither logs nor erases kLive.
  EXPECT_TRUE(h.takeLogs().empty());
  EXPECT_NE(h.axStream(111), nullptr);

  h.world->anchor = bounces("Take 2.wav");
  h.yieldAx(111, AXEvent{AXEvent::SavePanelAppeared{}});
  store.receive(act::ax(kLive, AXEvent::SavePanelAppeared{}));
  store.receive(act::anchorRead(kLive, bounces("Take 2.wav")),
                [](State& s) { s.daws[kLive].detection = expecting(bounces("Take 2.wav")); });
  // anchorReads lists each pid that was queried: only 111.
  EXPECT_EQ(h.world->anchorReads, std::vector<std::int32_t>{111});
  // The event carries the second copy's version, 12.2, not the first copy's 12.1.
  EXPECT_EQ(h.takeEvents().back().properties.at("daw_version"), AnalyticsValue("12.2"));

  // The quit of the copy that owns the entry erases it and stops its stream.
  store.send(act::terminated(111), [](State& s) { s.daws.erase(kLive); });
  EXPECT_EQ(h.runningAxStreams(), 0u);
  h.endStreams();
}

TEST(HostTracking, QuitWhileRenderingReportsTheLossFlushesBurstsAndAbandonsLast) {
  Harness h;
  Store store = h.makeStore(State{.trusted = true});
  store.send(act::launched(liveHost()), [](State& s) { s.daws[kLive] = tracked(liveHost()); });
  store.send(act::launched(logicHost()), [](State& s) { s.daws[kLogic] = tracked(logicHost()); });
  // A stray file while nothing is armed opens a burst.
  store.send(act::file("/Users/a/Downloads/loop.wav"), [&](State& s) {
    // The burst is keyed by destination class; a single file has count 1, and its first and last
    // dates are the same.
    s.skipBursts["home"] = {1, {"wav"}, h.date(), h.date()};
  });
  // A folder under /Volumes is classed as external_volume in the missed event below.
  const SaveAnchor anchor{"/Volumes/Drive/Bounces", "Mix.wav"};
  startRenderingLive(h, store, anchor);

  // The quit erases the entry and flushes every open burst in the same step, without waiting for
  // the quiet timer.
  store.send(act::terminated(101), [](State& s) {
    s.daws.erase(kLive);
    s.skipBursts.clear();
  });
  store.receive(act::exportAbandoned(kLive, anchor));
  EXPECT_EQ(h.takeLogs(), Lines{"host detached: ableton_live pid=101"});
  // The missed event comes before the skipped one, and burst_seconds is 0 because the burst's
  // first and last dates coincide.
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_missed",
                                     {{"daw", "ableton_live"},
                                      {"daw_version", "12.1"},
                                      {"anchor_destination", "external_volume"},
                                      {"reason", "host_terminated"},
                                      {"had_early_form", true}}},
                                    {"macos_bounce_skipped",
                                     {{"destination", "home"},
                                      {"had_anchor", false},
                                      {"count", 1},
                                      {"file_exts", std::vector<std::string>{"wav"}},
                                      {"burst_seconds", 0}}}}));
  EXPECT_EQ(h.axStream(101), nullptr);
  // Logic's stream is untouched by Live's quit.
  EXPECT_NE(h.axStream(202), nullptr);
  EXPECT_EQ(h.clock->sleeperCount(), 0u) << "watchdog and quiet timer are cancelled";
  h.endStreams();
}

// Where no workstation can be observed, a watch of every folder below the home would only
// spend the inotify watches every other program shares.
TEST(HostTracking, WhereNoBounceCanBeDetectedNoFileIsWatchedAndTheLogSaysSo) {
  Harness h;
  // Live is already running when capture starts, so onTask reports it as a received launch rather
  // than the test sending one.
  h.world->runningHosts = {liveHost()};
  Store store = h.makeStore(State{.bouncesDetected = false});
  store.send(act::onTask());
  store.receive(act::launched(liveHost()), [](State& s) { s.daws[kLive] = tracked(liveHost()); });
  EXPECT_EQ(h.takeLogs(),
            (Lines{"capture started",
                   "no workstation can be observed on this system: audio and render files are "
                   "not watched",
                   "host attached: Live (ableton_live) pid=101 trusted=false"}));
  // Neither audio nor aad watching was started, and no watch was logged.
  EXPECT_FALSE(h.world->audio.has_value());
  EXPECT_FALSE(h.world->aad.has_value());
  EXPECT_TRUE(h.world->watchLogs.empty());
  // The rest of capture runs as anywhere else.
  ASSERT_TRUE(h.world->workspace.has_value());
  h.world->trust->yield(true);
  store.receive(act::trust(true), [](State& s) { s.trusted = true; });
  EXPECT_NE(h.axStream(101), nullptr);
  h.endStreams();
}

TEST(HostTracking, QuitWhileExpectingOrFinalizingIsRemovedWithoutReport) {
  for (const Detection& detection :
       {expecting(bounces("Mix.wav")), finalizing("/Users/a/Mix.wav", bounces("Mix.wav"))}) {
    Harness h;
    State initial;
    initial.daws[kLogic] = tracked(logicHost(), detection);
    Store store = h.makeStore(initial);
    store.send(act::terminated(202), [](State& s) { s.daws.erase(kLogic); });
    EXPECT_EQ(h.takeLogs(), Lines{"host detached: logic_pro pid=202"});
    // Unlike a quit while rendering, which reports macos_bounce_missed, these states leave no
    // event.
    EXPECT_TRUE(h.takeEvents().empty());
  }
}

}  // namespace
}  // namespace trevio::capture_test
