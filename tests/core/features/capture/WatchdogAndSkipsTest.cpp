// Exports that never end in a bounce: the watchdog that gives up on them, and the accounting
// of audio files nobody armed for.
#include <gtest/gtest.h>

#include "tests/core/features/capture/CaptureHarness.h"

namespace trevio::capture_test {
namespace {

TEST(Watchdog, FiresExactlyAt900SecondsAndAbandonsARenderingExport) {
  Harness h;
  State initial;
  initial.daws[kLive] = tracked(liveHost());
  Store store = h.makeStore(initial);
  // The helper leaves Live rendering with the watchdog armed.
  startRenderingLive(h, store, bounces("Mix.wav"));

  // Nothing happens one attosecond short of 900 s; the watchdog fires at exactly 900 s.
  h.advance(Duration::seconds(900) - Duration::attoseconds(1));
  EXPECT_TRUE(h.takeLogs().empty());
  h.advance(Duration::attoseconds(1));
  // Firing returns Live to idle and also clears its rendering witnesses.
  store.receive(act::watchdogFired(kLive), [](State& s) {
    s.daws[kLive].detection = idle();
    s.daws[kLive].renderingWitnesses = {};
  });
  // The abandonment is a follow-up action carrying the anchor, and it is what produces the missed
  // event.
  store.receive(act::exportAbandoned(kLive, bounces("Mix.wav")));
  EXPECT_EQ(h.takeLogs(), Lines{"watchdog fired (ableton_live) — expecting window abandoned"});
  // A rendering export reports had_early_form as true; the expecting case in the next test omits
  // that key.
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_missed",
                                     {{"daw", "ableton_live"},
                                      {"daw_version", "12.1"},
                                      {"anchor_destination", "home"},
                                      {"reason", "watchdog_timeout"},
                                      {"had_early_form", true}}}}));

  // Its file, arriving later, is just an unmatched file.
  store.send(act::file("/Users/a/Music/Bounces/Mix.wav"), [&](State& s) {
    // Live is idle after the abandonment, so its own bounce opens a skip burst like any stray
    // file.
    s.skipBursts["home"] = {1, {"wav"}, h.date(), h.date()};
  });
  // Thirty seconds of quiet flush the burst and empty skipBursts.
  h.advance(Duration::seconds(30));
  store.receive(act::skipQuietElapsed(), [](State& s) { s.skipBursts.clear(); });
}

TEST(Watchdog, OutcomeDependsOnWhereTheWorkstationStands) {
  // A folder under Dropbox is classed as cloud_storage in the event.
  const SaveAnchor anchor{"/Users/a/Dropbox/Mixes", "Song.wav"};
  struct Case {
    const char* name;
    // An absent detection means no entry exists at all.
    std::optional<Detection> detection;  // none: the workstation has quit
    bool reported;
  };
  for (const Case& c : {
           Case{"expecting", expecting(anchor), true},
           Case{"idle", idle(), false},
           Case{"finalizing", finalizing("/Users/a/Dropbox/Mixes/Song.wav", anchor), false},
           Case{"quit", std::nullopt, false},
       }) {
    SCOPED_TRACE(c.name);
    Harness h;
    State initial;
    // In the quit case the State has no kLogic entry.
    if (c.detection) initial.daws[kLogic] = tracked(logicHost(), *c.detection);
    Store store = h.makeStore(initial);
    // The firing is sent directly, with no timer behind it; only the expecting case changes state,
    // back to idle.
    store.send(act::watchdogFired(kLogic), [&](State& s) {
      if (c.reported) s.daws[kLogic].detection = idle();
    });
    // The log line is written in every case, even for idle and quit, where nothing else happens.
    EXPECT_EQ(h.takeLogs(), Lines{"watchdog fired (logic_pro) — expecting window abandoned"});
    // Only an expecting workstation reports a miss, and that event has no had_early_form key.
    const Events expected = c.reported ? Events{{"macos_bounce_missed",
                                                 {{"daw", "logic_pro"},
                                                  {"daw_version", "11.0"},
                                                  {"anchor_destination", "cloud_storage"},
                                                  {"reason", "watchdog_timeout"}}}}
                                       : Events{};
    EXPECT_EQ(h.takeEvents(), expected);
  }
}

TEST(Watchdog, AQuitCancelsIt) {
  Harness h;
  State initial;
  initial.daws[kLogic] = tracked(logicHost());
  Store store = h.makeStore(initial);
  // Arming Logic starts the 900 s watchdog.
  store.send(act::anchorRead(kLogic, bounces("Song.wav")),
             [](State& s) { s.daws[kLogic].detection = expecting(bounces("Song.wav")); });
  // After the quit, a full 900 s passes with no watchdogFired received and no sleeper left.
  store.send(act::terminated(202), [](State& s) { s.daws.clear(); });
  h.advance(Duration::seconds(900));
  EXPECT_EQ(h.clock->sleeperCount(), 0u);
}

// One idle workstation, so unmatched files are counted in bursts.
State oneIdleWorkstation() {
  State state;
  state.daws[kLogic] = tracked(logicHost());
  return state;
}

TEST(SkipBursts, TheSharedQuietTimerFlushesEveryBurstInKeyOrder) {
  Harness h;
  Store store = h.makeStore(oneIdleWorkstation());
  // t0 is kept because a burst's first date stays at its first file while its last date moves.
  const Date t0 = h.date();

  store.send(act::file("/Users/a/a.wav"), [&](State& s) {
    s.skipBursts["home"] = {1, {"wav"}, t0, t0};
  });
  h.advance(Duration::seconds(10));
  // An upper-case .WAV joins the existing wav extension, so the set stays {"wav"}.
  store.send(act::file("/Users/a/b.WAV"), [&](State& s) {
    s.skipBursts["home"].count = 2;
    s.skipBursts["home"].lastAt = h.date();
  });
  h.advance(Duration::seconds(5));
  // A file under /Volumes opens a separate burst under external_volume, beside home.
  store.send(act::file("/Volumes/Drive/x.flac"), [&](State& s) {
    s.skipBursts["external_volume"] = {1, {"flac"}, h.date(), h.date()};
  });
  h.advance(Duration::seconds(5));
  store.send(act::file("/Users/a/c.aiff"), [&](State& s) {
    // Extensions are kept sorted, so aiff precedes wav. The count reaches 3, with the first date
    // t0 and the last t0+20 s.
    s.skipBursts["home"] = {3, {"aiff", "wav"}, t0, h.date()};
  });
  // Every unmatched file is logged as it arrives, along with each workstation's state.
  EXPECT_EQ(h.takeLogs(),
            (Lines{"file a.wav: no anchor match → skipped (states=logic_pro=idle)",
                   "file b.WAV: no anchor match → skipped (states=logic_pro=idle)",
                   "file x.flac: no anchor match → skipped (states=logic_pro=idle)",
                   "file c.aiff: no anchor match → skipped (states=logic_pro=idle)"}));
  EXPECT_TRUE(h.takeEvents().empty());

  // Every file restarted the 30 s: nothing at 29 s after the last one.
  h.advance(Duration::seconds(29));
  // Nothing is emitted before the quiet timer ends.
  EXPECT_TRUE(h.takeEvents().empty());
  h.advance(Duration::seconds(1));
  // One timer serves every burst: the flac burst, last fed at t0+15 s, waits until 30 s after
  // home's latest file at t0+20 s.
  store.receive(act::skipQuietElapsed(), [](State& s) { s.skipBursts.clear(); });
  // Bursts flush in key order, so external_volume comes before home. Home's burst_seconds is 20,
  // measured from t0 to t0+20 s.
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_skipped",
                                     {{"destination", "external_volume"},
                                      {"had_anchor", false},
                                      {"count", 1},
                                      {"file_exts", std::vector<std::string>{"flac"}},
                                      {"burst_seconds", 0}}},
                                    {"macos_bounce_skipped",
                                     {{"destination", "home"},
                                      {"had_anchor", false},
                                      {"count", 3},
                                      {"file_exts", std::vector<std::string>{"aiff", "wav"}},
                                      {"burst_seconds", 20}}}}));
}

TEST(SkipBursts, ABurstReaching300SecondsIsFlushedWithItsLatestFile) {
  Harness h;
  Store store = h.makeStore(oneIdleWorkstation());
  const Date t0 = h.date();
  // A trickle 25 s apart never lets the quiet timer fire.
  for (int i = 0; i < 12; ++i) {
    if (i > 0) h.advance(Duration::seconds(25));
    store.send(act::file("/Users/a/Loops/loop" + std::to_string(i) + ".wav"), [&](State& s) {
      s.skipBursts["home"] = {i + 1, {"wav"}, t0, h.date()};
    });
  }
  h.advance(Duration::seconds(25));  // 300 s after the first file
  // The thirteenth file, at t0+300 s, is counted into the burst and flushed at once, leaving no
  // burst open.
  store.send(act::file("/Users/a/Loops/last.mp3"), [](State& s) { s.skipBursts.clear(); });
  // The count is 13, mp3 is sorted before wav, and burst_seconds is exactly 300.
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_skipped",
                                     {{"destination", "home"},
                                      {"had_anchor", false},
                                      {"count", 13},
                                      {"file_exts", std::vector<std::string>{"mp3", "wav"}},
                                      {"burst_seconds", 300}}}}));
  EXPECT_EQ(h.clock->sleeperCount(), 0u) << "with no burst left the quiet timer is cancelled";

  // The next file opens a new burst; a file without extension counts as "".
  h.advance(Duration::seconds(1));
  // One second later a fresh burst opens, with count 1 and equal first and last dates.
  store.send(act::file("/Users/a/Loops/noext"), [&](State& s) {
    s.skipBursts["home"] = {1, {""}, h.date(), h.date()};
  });
  h.advance(Duration::seconds(30));
  store.receive(act::skipQuietElapsed(), [](State& s) { s.skipBursts.clear(); });
  // The skip log line is drained so only the event is compared.
  h.takeLogs();
  EXPECT_EQ(h.takeEvents(), (Events{{"macos_bounce_skipped",
                                     {{"destination", "home"},
                                      {"had_anchor", false},
                                      {"count", 1},
                                      {"file_exts", std::vector<std::string>{""}},
                                      {"burst_seconds", 0}}}}));
}

TEST(SkipBursts, BurstSecondsRoundHalvesAwayFromZero) {
  Harness h;
  Store store = h.makeStore(oneIdleWorkstation());
  const Date t0 = h.date();
  store.send(act::file("/tmp/a.wav"), [&](State& s) {
    s.skipBursts["other"] = {1, {"wav"}, t0, t0};
  });
  // The burst spans 2.5 s, a half-way value for rounding.
  h.advance(Duration::milliseconds(2500));
  store.send(act::file("/tmp/b.wav"), [&](State& s) {
    s.skipBursts["other"] = {2, {"wav"}, t0, h.date()};
  });
  h.advance(Duration::seconds(30));
  store.receive(act::skipQuietElapsed(), [](State& s) { s.skipBursts.clear(); });
  const Events events = h.takeEvents();
  ASSERT_EQ(events.size(), 1u);
  // 2.5 rounds up to 3, away from zero, not down to the even 2.
  EXPECT_EQ(events[0].properties.at("burst_seconds"), AnalyticsValue(3));
}

TEST(SkipBursts, AQuitFlushesOpenBurstsAtOnce) {
  Harness h;
  Store store = h.makeStore(oneIdleWorkstation());
  store.send(act::file("/Users/a/a.wav"), [&](State& s) {
    s.skipBursts["home"] = {1, {"wav"}, h.date(), h.date()};
  });
  // The quit empties daws and flushes the open burst immediately.
  store.send(act::terminated(202), [](State& s) {
    s.daws.clear();
    s.skipBursts.clear();
  });
  EXPECT_EQ(h.takeEvents().size(), 1u);
  // With no burst and no armed export left, no timer remains.
  EXPECT_EQ(h.clock->sleeperCount(), 0u);
}

}  // namespace
}  // namespace trevio::capture_test
