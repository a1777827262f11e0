// Which audio file ends which export: the wrong file taken, or the right one missed, is the
// failure users see first.
#include <gtest/gtest.h>

#include "tests/core/features/capture/CaptureHarness.h"

namespace trevio::capture_test {
namespace {

TEST(Confirmation, FilesMatchTheAnchorByExactNameOrCaseSensitiveStem) {
  // skippedExt is the file_ext expected in the skip event, lower-cased: "Mix 2.WAV" reports "wav".
  struct Case {
    const char* anchorName;
    const char* fileName;
    bool matches;
    const char* skippedExt = "";
  };
  for (const Case& c : {
           // The rules, case by case: the same name matches; the same stem matches despite a
           // different extension; the anchor's extension case does not matter; an extension-less
           // anchor matches by stem; the stem comparison is case-sensitive ("mix" against "Mix");
           // and "Mix.wav.tmp" has the stem "Mix.wav", not "Mix".
           Case{"Mix.wav", "Mix.wav", true},
           Case{"Mix.wav", "Mix.aif", true},
           Case{"Mix.WAV", "Mix.wav", true},
           Case{"Mix", "Mix.mp3", true},
           Case{"Mix.wav", "mix.wav", false, "wav"},
           Case{"Mix.wav", "Mix.wav.tmp", false, "tmp"},
           Case{"Mix.wav", "Mix 2.WAV", false, "wav"},
       }) {
    SCOPED_TRACE(std::string(c.anchorName) + " / " + c.fileName);
    // A fresh harness per case keeps logs and events from leaking between cases.
    Harness h;
    const SaveAnchor anchor = bounces(c.anchorName);
    State initial;
    initial.daws[kFL] = tracked(flHost(), expecting(anchor));
    Store store = h.makeStore(initial);
    const std::string path = "/Users/a/Music/Bounces/" + std::string(c.fileName);
    if (c.matches) {
      store.send(act::file(path),
                 [&](State& s) { s.daws[kFL].detection = finalizing(path, anchor); });
      // Confirmation names the anchor, not the file, so "Mix" confirms as "Mix" even though
      // "Mix.mp3" arrived.
      store.receive(act::confirmed(kFL, path, c.anchorName),
                    [](State& s) { s.daws[kFL].detection = idle(); });
      store.receive(act::bounceReady(kFL, path, {}, c.anchorName));
    } else {
      // A skipped file changes no state; the line lists every workstation's state, and the event
      // counts this as one skip.
      store.send(act::file(path));
      EXPECT_EQ(h.takeLogs(), Lines{"file " + std::string(c.fileName) +
                                    ": no anchor match → skipped (states=fl_studio=expecting)"});
      EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_skipped",
                                         {{"daw", "fl_studio"},
                                          {"daw_version", "21.2"},
                                          {"destination", "home"},
                                          {"had_anchor", true},
                                          {"count", 1},
                                          {"file_ext", c.skippedExt}}}}));
    }
  }
}

// Both workstations would take the file, but the one whose raw value sorts first wins
// ("ableton_live" and "fl_studio" both come before "logic_pro"), even though Logic Pro is further
// along, in rendering.
TEST(Confirmation, TheFirstCandidateInRawValueOrderTakesTheFile) {
  struct Case {
    ID first;
    HostApp firstHost;
    ID second;
    HostApp secondHost;
  };
  const SaveAnchor anchor = bounces("Mix.wav");
  const std::string path = "/Users/a/Music/Mix.wav";
  for (const Case& c : {
           Case{kLive, liveHost(), kLogic, logicHost()},
           Case{kFL, flHost(), kLogic, logicHost()},
       }) {
    Harness h;
    State initial;
    initial.daws[c.first] = tracked(c.firstHost, expecting(anchor));
    initial.daws[c.second] = tracked(c.secondHost, rendering(anchor));
    Store store = h.makeStore(initial);
    store.send(act::file(path),
               [&](State& s) { s.daws[c.first].detection = finalizing(path, anchor); });
    store.receive(act::confirmed(c.first, path, "Mix.wav"),
                  [&](State& s) { s.daws[c.first].detection = idle(); });
    store.receive(act::bounceReady(c.first, path, {}, "Mix.wav"));
  }
}

// A file under a recording folder or a cache folder is dropped before any matching: no state
// change, no skip event, only a line.
TEST(Confirmation, ScratchFilesAreNeverMatchedCountedOrReported) {
  Harness h;
  State initial;
  initial.daws[kLive] = tracked(liveHost(), expecting(bounces("Take 1.wav")));
  Store store = h.makeStore(initial);
  store.send(act::file("/Users/a/Music/Ableton/User Library/Samples/Recorded/Take 1.wav"));
  store.send(act::file("/Users/a/Library/Caches/Ableton/Take 1.wav"));
  EXPECT_EQ(h.takeLogs(), (Lines{"file Take 1.wav: ignored (scratch dir)",
                                 "file Take 1.wav: ignored (scratch dir)"}));
  EXPECT_TRUE(h.takeEvents().empty());
}

// Three stores share one harness, so logs are drained after each to keep the checks separate.
TEST(Confirmation, UnmatchedFilesAreLoggedWithEveryWorkstationsState) {
  Harness h;
  Store empty = h.makeStore();
  empty.send(act::file("/Users/a/Music/Mix.wav"));
  EXPECT_EQ(h.takeLogs(), Lines{"file Mix.wav: ignored (no host attached)"});

  State finalizingLive;
  finalizingLive.daws[kLive] =
      tracked(liveHost(), finalizing("/Users/a/Music/Mix.wav", bounces("Mix.wav")));
  finalizingLive.daws[kLogic] = tracked(logicHost());
  Store busy = h.makeStore(finalizingLive);
  // While any workstation is finalizing, every new file is ignored, even for a workstation that is
  // idle.
  busy.send(act::file("/Users/a/Music/Other.wav"));
  EXPECT_EQ(h.takeLogs(), Lines{"file Other.wav: ignored (already finalizing)"});

  State armedLogic;
  armedLogic.daws[kLogic] = tracked(logicHost(), expecting(bounces("Song.wav")));
  armedLogic.daws[kLive] = tracked(liveHost());
  Store armed = h.makeStore(armedLogic);
  // The states in the skip line are ordered by raw value; the skip is attributed to the armed
  // workstation, with its extension lower-cased to "aiff".
  armed.send(act::file("/Volumes/Drive/Other.AIFF"));
  EXPECT_EQ(h.takeLogs(), Lines{"file Other.AIFF: no anchor match → skipped "
                                "(states=ableton_live=idle,logic_pro=expecting)"});
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_skipped",
                                     {{"daw", "logic_pro"},
                                      {"daw_version", "11.0"},
                                      {"destination", "external_volume"},
                                      {"had_anchor", true},
                                      {"count", 1},
                                      {"file_ext", "aiff"}}}}));
}

// With no entry for Logic Pro, confirmation still yields bounceReady; the version is reported as
// unknown and both witness flags are false because no state recorded them.
TEST(Confirmation, AConfirmationForAWorkstationThatQuitStillReportsTheBounce) {
  Harness h;
  Store store = h.makeStore();
  store.send(act::confirmed(kLogic, "/Users/a/Music/Song.m4a", "Song.m4a"));
  store.receive(act::bounceReady(kLogic, "/Users/a/Music/Song.m4a", {}, "Song.m4a"));
  EXPECT_EQ(h.takeLogs(), Lines{"bounce ready: Song.m4a (logic_pro)"});
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_detected",
                                     {{"daw", "logic_pro"},
                                      {"daw_version", "unknown"},
                                      {"confirm_path", "anchor"},
                                      {"had_anchor", true},
                                      {"destination", "home"},
                                      {"file_ext", "m4a"},
                                      {"aad_file_fired", false},
                                      {"progress_window_fired", false}}}}));
}

}  // namespace
}  // namespace trevio::capture_test
