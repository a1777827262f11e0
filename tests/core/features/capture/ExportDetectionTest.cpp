// Arming a workstation and recognising that its export has started rendering.
#include <gtest/gtest.h>

#include "tests/core/features/capture/CaptureHarness.h"

namespace trevio::capture_test {
namespace {

TEST(ExportDetection, ASecondSavePanelSupersedesTheExportAndRestartsTheWatchdog) {
  Harness h;
  State initial;
  initial.daws[kLive] = tracked(liveHost());
  Store store = h.makeStore(initial);

  // The helper leaves Live rendering Mix.wav with the render-file witness, as the final check of
  // this test shows.
  startRenderingLive(h, store, bounces("Mix.wav"));

  h.advance(Duration::seconds(600));
  // A new anchor while rendering returns Live to expecting and clears the dismissal time, so a
  // stale dismissal cannot open the progress-window gate.
  store.send(act::anchorRead(kLive, bounces("Take 2.wav")), [](State& s) {
    s.daws[kLive].detection = expecting(bounces("Take 2.wav"));
    s.daws[kLive].panelDismissedAt = std::nullopt;
  });
  EXPECT_EQ(h.takeLogs(), Lines{"save panel anchor: Take 2.wav (ableton_live)"});
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_save_panel_seen",
                                     {{"daw", "ableton_live"},
                                      {"daw_version", "12.1"},
                                      {"anchor_read", true},
                                      {"destination", "home"}}}}));

  // The first anchor's 900 s pass without a word: its timer was replaced.
  h.advance(Duration::seconds(300));
  // Counting from the new anchor at 600 s: 300 s then 599 s brings the clock to 899 s after it, so
  // nothing fires; the next second reaches 900 s.
  h.advance(Duration::seconds(599));
  EXPECT_TRUE(h.takeLogs().empty());
  h.advance(Duration::seconds(1));
  // The watchdog returns Live to idle and reports the missed bounce with the anchor's destination.
  store.receive(act::watchdogFired(kLive), [](State& s) { s.daws[kLive].detection = idle(); });
  EXPECT_EQ(h.takeLogs(), Lines{"watchdog fired (ableton_live) — expecting window abandoned"});
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_missed",
                                     {{"daw", "ableton_live"},
                                      {"daw_version", "12.1"},
                                      {"anchor_destination", "home"},
                                      {"reason", "watchdog_timeout"}}}}));
  // The superseded export's witness stays until a new witness or confirmation replaces it.
  EXPECT_EQ(store.state().daws.at(kLive).renderingWitnesses, std::set{Witness::aadFile});
}

TEST(ExportDetection, TheProgressWindowCountsOnlyWithinFiveSecondsOfTheDismissal) {
  struct Case {
    const char* name;
    // A negative value puts the dismissal in the future, as when the date has stepped back.
    std::optional<double> dismissedSecondsAgo;
    bool witnessed;
  };
  const SaveAnchor anchor = bounces("Song.wav");
  for (const Case& c : {
           // The five-second gate includes its bound: 5.0 s counts, 5.1 s does not, no dismissal
           // never counts, and a dismissal 2 s in the future still counts.
           Case{"exactly 5.0 s", 5.0, true},
           Case{"5.1 s", 5.1, false},
           Case{"no dismissal", std::nullopt, false},
           Case{"date stepped back", -2.0, true},
       }) {
    SCOPED_TRACE(c.name);
    Harness h;
    State initial;
    initial.daws[kLogic] = tracked(logicHost(), expecting(anchor));
    if (c.dismissedSecondsAgo) {
      // For 5.0 this dates the dismissal five seconds before the harness's current date.
      initial.daws[kLogic].panelDismissedAt = h.date().addingSeconds(-*c.dismissedSecondsAgo);
    }
    Store store = h.makeStore(initial);
    if (c.witnessed) {
      store.send(act::ax(kLogic, AXEvent::ProgressWindowAppeared{}), [&](State& s) {
        s.daws[kLogic].detection = rendering(anchor);
        s.daws[kLogic].renderingWitnesses = {Witness::progressWindow};
      });
      store.receive(act::exportStarted(kLogic, anchor, {}));
      EXPECT_EQ(h.takeLogs(), Lines{"export started (progress_window, logic_pro): Song.wav"});
    } else {
      // An ignored window changes no state and produces only the log line.
      store.send(act::ax(kLogic, AXEvent::ProgressWindowAppeared{}));
      EXPECT_EQ(h.takeLogs(),
                Lines{"AX: progress window ignored — outside the 5s dismissal gate (logic_pro)"});
      EXPECT_TRUE(h.takeEvents().empty());
    }
  }
}

TEST(ExportDetection, AProgressWindowNeedsItsTriggerAndAnArmedWorkstation) {
  Harness h;
  State initial;
  initial.daws[kLive] = tracked(liveHost(), expecting(bounces("Mix.wav")));
  initial.daws[kLogic] = tracked(logicHost(), rendering(bounces("Song.wav")));
  Store store = h.makeStore(initial);
  // The four sends cover the trigger check for Live, the armed check for Logic Pro (rendering, not
  // expecting), and Live's vanish; the last, a vanishing render window for Live, adds no line and
  // no action.
  store.send(act::ax(kLive, AXEvent::ProgressWindowAppeared{}));
  store.send(act::ax(kLogic, AXEvent::ProgressWindowAppeared{}));
  store.send(act::ax(kLive, AXEvent::ProgressWindowVanished{}));
  store.send(act::ax(kLive, AXEvent::RenderWindowVanished{}));
  EXPECT_EQ(h.takeLogs(),
            (Lines{"AX: progress window ignored — ableton_live trigger is not progress_window",
                   "AX: progress window ignored — logic_pro not expecting",
                   "AX: progress window vanish ignored — ableton_live trigger is not "
                   "progress_window"}));
  // Vanishing needs no entry and no armed export.
  store.send(act::ax(kLogic, AXEvent::ProgressWindowVanished{}));
  store.receive(act::renderLikelyEnded(kLogic));
}

TEST(ExportDetection, RenderFilesMatchTheAnchorByStem) {
  struct Case {
    const char* renderFile;
    bool matches;
  };
  // Against "Mix.WAV", both "Mix.wav.aad" and "Mix.aad" reduce to the stem "Mix" and match; "Mix
  // 2" differs, and "mix" fails because the stem comparison is case-sensitive.
  const SaveAnchor anchor = bounces("Mix.WAV");
  for (const Case& c : {
           Case{"Mix.wav.aad", true},
           Case{"Mix.aad", true},
           Case{"Mix 2.aad", false},
           Case{"mix.aad", false},
       }) {
    SCOPED_TRACE(c.renderFile);
    Harness h;
    State initial;
    initial.daws[kLive] = tracked(liveHost(), expecting(anchor));
    Store store = h.makeStore(initial);
    const Action event = act::aad(kRenderFolder + "/" + c.renderFile);
    if (c.matches) {
      store.send(event, [&](State& s) {
        s.daws[kLive].detection = rendering(anchor);
        s.daws[kLive].renderingWitnesses = {Witness::aadFile};
      });
      store.receive(act::exportStarted(kLive, anchor, {}));
      // A second render file while rendering starts nothing new.
      store.send(event);
    } else {
      // A render file that does not match is dropped silently, with no line and no state change.
      store.send(event);
      EXPECT_TRUE(h.takeLogs().empty());
    }
  }
}

TEST(ExportDetection, RenderFilesMoveOnlyAbletonLive) {
  Harness h;
  State initial;
  initial.daws[kLogic] = tracked(logicHost(), expecting(bounces("Mix.wav")));
  Store store = h.makeStore(initial);
  // Logic Pro is armed for the same name, but render files are ignored for it without a line or
  // event.
  store.send(act::aad(kRenderFolder + "/Mix.wav.aad"));
  EXPECT_TRUE(h.takeLogs().empty());
  EXPECT_TRUE(h.takeEvents().empty());
}

TEST(ExportDetection, NameChangesAndDismissalsCountOnlyWhileExpecting) {
  Harness h;
  State initial;
  initial.daws[kLive] = tracked(liveHost(), rendering(bounces("Mix.wav")));
  initial.daws[kLogic] = tracked(logicHost());
  Store store = h.makeStore(initial);
  // Each send meets a case that must do nothing: a name change while rendering, a dismissal by an
  // idle workstation, an untracked workstation, and an element invalidation.
  store.send(act::ax(kLive, AXEvent::SaveNameChanged{"Other.wav"}));
  store.send(act::ax(kLogic, AXEvent::SavePanelDismissed{}));
  store.send(act::ax(kFL, AXEvent::SaveNameChanged{"Other.wav"}));
  store.send(act::ax(kLive, AXEvent::ElementInvalidated{}));
  EXPECT_TRUE(h.takeLogs().empty());
}

TEST(ExportDetection, DialogsOfUntrackedWorkstationsAndEmptyAnchors) {
  Harness h;
  State initial;
  initial.daws[kLive] = tracked(liveHost(), rendering(bounces("Mix.wav")));
  Store store = h.makeStore(initial);

  // No entry: the line, but no read.
  store.send(act::ax(kLogic, AXEvent::SavePanelAppeared{}));
  EXPECT_EQ(h.takeLogs(), Lines{"AX: save panel appeared (logic_pro)"});
  EXPECT_TRUE(h.world->anchorReads.empty());

  // A dialog that gave no anchor leaves the export under way alone.
  store.send(act::anchorRead(kLive, std::nullopt));
  EXPECT_EQ(h.takeLogs(), Lines{"save panel: no anchor read — this export won't be detected"});
  EXPECT_EQ(h.takeEvents(),
            (Events{{"macos_save_panel_seen",
                     {{"daw", "ableton_live"}, {"daw_version", "12.1"}, {"anchor_read", false}}}}));

  // An anchor for a workstation that has gone: reported and timed, nothing armed.
  store.send(act::anchorRead(kLogic, SaveAnchor{"/Users/a/Dropbox/Mixes", "Song.wav"}));
  EXPECT_EQ(h.takeLogs(), Lines{"save panel anchor: Song.wav (logic_pro)"});
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_save_panel_seen",
                                     {{"daw", "logic_pro"},
                                      {"daw_version", "unknown"},
                                      {"anchor_read", true},
                                      {"destination", "cloud_storage"}}}}));
  // After 900 s the watchdog fires with no state to reset; it logs the abandoned window but
  // reports no missed bounce.
  h.advance(Duration::seconds(900));
  store.receive(act::watchdogFired(kLogic));
  EXPECT_EQ(h.takeLogs(), Lines{"watchdog fired (logic_pro) — expecting window abandoned"});
  EXPECT_TRUE(h.takeEvents().empty());

  // Drift is only news for workstations with a dialog of their own.
  store.send(act::ax(kLive, AXEvent::DialogRecognitionDrift{
                                DAWProfile::CustomDialogAssessment::Drift::structure, "Export"}));
  EXPECT_TRUE(h.takeLogs().empty());
  EXPECT_TRUE(h.takeEvents().empty());
}

}  // namespace
}  // namespace trevio::capture_test
