/*
 * Checks how TrevioAPI::waitForFileReady decides that a bounce file is finished, on a stepping
 * clock that makes the logged times exact. The fixture's `wait` runs one wait with a 0.5 s poll
 * interval and the API's file-wait timing. The tests change the file between polls with
 * `clock->at`, then compare the outcome and the event-log lines. The outcomes covered are ready,
 * timed out, vanished and cancelled, plus the switch to a sibling file with another extension.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <cstdio>

#include "core/models/Path.h"
#include "tests/support/app/LiveAPIFixture.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using Arrival = DAWProfile::Stabilization::Arrival;
using Stabilization = DAWProfile::Stabilization;

// Default stabilization for `wait`; the tests never look at its fields, only at the logged
// outcomes.
const Stabilization kStandard = Stabilization::atomicRenameStandard();
const Stabilization kGrowing{Arrival::growInPlace, 2, 600};

struct FileReadinessTest : testing::LiveAPITest {
  // Runs the wait to completion with `run` and a 0.5 s poll interval, so each expected "after N s"
  // in the log is a multiple of 0.5.
  FileReadyOutcome wait(const std::string& path, Stabilization stabilization = kStandard,
                        double timeout = 30) {
    return run(TrevioAPI::waitForFileReady(path, eventLog, stabilization, timeout, 0.5,
                                           api->fileWaitTiming()));
  }
  // Rewrites the whole file with `size` bytes of 'x'. Inside a `clock->at` callback, the next poll
  // sees the new size.
  void resize(const std::string& name, int size) const { writeFile(name, QByteArray(size, 'x')); }
  // Swaps in a fresh SteppingClock and rebuilds from `options()`, so the next wait's elapsed times
  // start from zero on the new clock. Without this, the "after 2.5s" expected below would carry on
  // from the earlier wait's time.
  void restartClock() {
    clock = std::make_shared<testing::SteppingClock>();
    rebuild(options());
  }
  // The result of std::remove is ignored; a missing file is simply left missing.
  void remove(const std::string& name) const { std::remove(pathOf(name).c_str()); }

  // Outcomes compare with ==, so these helpers build the expected values. Ready carries the path
  // the wait settled on, which may be a sibling of the one asked for.
  static FileReadyOutcome ready(const std::string& path) { return {FileReadyOutcome::Ready{path}}; }
  static inline const FileReadyOutcome timedOut{FileReadyOutcome::TimedOut{}};
  static inline const FileReadyOutcome vanished{FileReadyOutcome::Vanished{}};
};

// Polls at 0, 0.5 and 1.0 s all see 10 bytes, so the size has held across two polls after the
// first, and the ready line says "after 1.0s".
TEST_F(FileReadinessTest, ACompleteFileIsReadyAfterTwoStablePolls) {
  const auto path = writeFile("Mix.wav", QByteArray(10, 'a'));
  EXPECT_EQ(wait(path), ready(path));
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"waitForFileReady: begin Mix.wav exists=true timeout=30s",
                                      "waitForFileReady: ready Mix.wav (10 bytes) after 1.0s"}));
}

TEST_F(FileReadinessTest, AFileGrowingInPlaceMustGrowOrBeLargeEnough) {
  // Stays at 1000 bytes: stable, but never ready; the idle polls run out after 30 s.
  auto path = writeFile("a.aif", QByteArray(1000, 'a'));
  // Polls every 0.5 s for 30.5 s give the 61 stable hits in the log. Without growth, these hits
  // alone never made 1000 bytes ready.
  EXPECT_EQ(wait(path, kGrowing), timedOut);
  EXPECT_EQ(lines().back(),
            "waitForFileReady: TIMED OUT a.aif after 30.5s (lastSize=1000 maxSize=1000 "
            "stableHits=61 sawIncrease=false): no error");

  // Grows from 1000 to 2000, then holds: ready.
  restartClock();
  path = writeFile("b.aif", QByteArray(1000, 'b'));
  // Traced: the poll at 1.5 s sees 2000 bytes, an increase, and the polls at 2.0 and 2.5 s see it
  // hold. That gives ready after 2.5s.
  clock->at(1.25, [this] { resize("b.aif", 2000); });
  EXPECT_EQ(wait(path, kGrowing), ready(path));
  EXPECT_EQ(lines().back(), "waitForFileReady: ready b.aif (2000 bytes) after 2.5s");

  // Large enough from the start: ready on the required hits.
  restartClock();
  path = writeFile("c.aif", QByteArray(8192, 'c'));
  EXPECT_EQ(wait(path, kGrowing), ready(path));
  EXPECT_EQ(lines().back(), "waitForFileReady: ready c.aif (8192 bytes) after 1.0s");
}

// The log shows 600.0s even though `wait` passes a 30 s timeout, so an empty file is waited for
// past the timeout.
TEST_F(FileReadinessTest, AnEmptyFileIsWaitedForUntilTheCap) {
  const auto path = writeFile("empty.wav", {});
  EXPECT_EQ(wait(path), timedOut);
  EXPECT_EQ(lines().back(),
            "waitForFileReady: TIMED OUT empty.wav after 600.0s (lastSize=0 maxSize=0 "
            "stableHits=0 sawIncrease=false): no error");
}

TEST_F(FileReadinessTest, AFileThatNeverAppearsHasVanished) {
  // The file never existed, so the wait logs that it is waiting to finalize and ends as vanished
  // at the 30 s timeout, with the OS error text.
  EXPECT_EQ(wait(pathOf("ghost.wav")), vanished);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "waitForFileReady: begin ghost.wav exists=false timeout=30s",
                         "Waiting for bounce file to finalize: ghost.wav",
                         "waitForFileReady: VANISHED ghost.wav after 30.0s (wasReadable=false "
                         "maxSize=0): No such file or directory"}));
}

// Removed at 0.75 s, so the poll at 1.0 s finds it gone, logs its peak size and switches to
// song.wav. The wav's 64 bytes then hold until ready at 2.5 s. Ready carries the sibling's path,
// not the one that was asked for.
TEST_F(FileReadinessTest, AVanishedFileIsFollowedToItsFinalOutputSibling) {
  const auto aif = writeFile("song.aif", QByteArray(5000, 'a'));
  clock->at(0.75, [this] {
    remove("song.aif");
    resize("song.wav", 64);
  });
  EXPECT_EQ(wait(aif), ready(pathOf("song.wav")));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "waitForFileReady: begin song.aif exists=true timeout=30s",
                         "waitForFileReady: song.aif VANISHED mid-wait (peaked at 5000 bytes) "
                         "after 1.0s — No such file or directory",
                         "waitForFileReady: switching to final output song.wav (was song.aif)",
                         "waitForFileReady: ready song.wav (64 bytes) after 2.5s"}));
}

// No sibling exists after the vanish at 1.0 s. Ten more polls of 0.5 s end the grace at 6.0 s,
// well before the 30 s timeout.
TEST_F(FileReadinessTest, AVanishedFileWithoutSiblingGetsTenPollsOfGrace) {
  const auto path = writeFile("take.aif", QByteArray(5000, 'a'));
  clock->at(0.75, [this] { remove("take.aif"); });
  EXPECT_EQ(wait(path), vanished);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "waitForFileReady: begin take.aif exists=true timeout=30s",
                         "waitForFileReady: take.aif VANISHED mid-wait (peaked at 5000 bytes) "
                         "after 1.0s — No such file or directory",
                         "waitForFileReady: take.aif vanished with no sibling after 10-poll "
                         "grace (6.0s)",
                         "waitForFileReady: VANISHED take.aif after 6.0s (wasReadable=true "
                         "maxSize=5000): No such file or directory"}));
}

// Sizes seen: 5000 at 0 s, 5000 at 0.5 s, missing at 1.0 s, and 5000 again at 1.5 s. Ready comes
// at 1.5 s, so the stable count from before the gap was kept rather than started over.
TEST_F(FileReadinessTest, AFileThatComesBackKeepsItsCounts) {
  const auto path = writeFile("back.wav", QByteArray(5000, 'a'));
  clock->at(0.75, [this] { remove("back.wav"); });
  clock->at(1.25, [this] { resize("back.wav", 5000); });
  EXPECT_EQ(wait(path), ready(path));
  EXPECT_EQ(lines().back(), "waitForFileReady: ready back.wav (5000 bytes) after 1.5s");
}

TEST_F(FileReadinessTest, NoTimeAtAllMeansTheFinalCheckAtOnce) {
  const auto path = writeFile("now.wav", QByteArray(10, 'a'));
  // With a zero timeout, only the final check runs. lastSize=-1 in the log shows that no poll
  // sized the file.
  EXPECT_EQ(wait(path, Stabilization{Arrival::atomicRename, 2, 0}, 0), timedOut);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "waitForFileReady: begin now.wav exists=true timeout=0s",
                         "waitForFileReady: TIMED OUT now.wav after 0.0s (lastSize=-1 maxSize=0 "
                         "stableHits=0 sawIncrease=false): no error"}));
}

// Uses a real LiveClock and a 0.05 s interval, so real sleeps happen between polls and
// cancellation can land during one.
TEST_F(FileReadinessTest, CancellingDuringASleepEndsTheWaitAsTimedOut) {
  auto o = options();
  o.clock = std::make_shared<LiveClock>();
  rebuild(o);
  const auto path = writeFile("slow.wav", {});
  testing::RunningTask<FileReadyOutcome> running(
      TrevioAPI::waitForFileReady(path, eventLog, kStandard, 30, 0.05, api->fileWaitTiming()),
      executor);
  // Begun, and a few polls on: between polls the wait sleeps.
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return !lines().empty(); }));
  // 120 ms at a 0.05 s interval gives time for a few polls before the cancel.
  testing::runEventLoopFor(120ms);
  running.cancel();
  EXPECT_EQ(running.wait(10s), timedOut);  // long before the wait's 30 s
  // rfind(prefix, 0) == 0 is a starts-with check. The elapsed time after "after" depends on real
  // time, so it is not compared.
  EXPECT_EQ(lines().back().rfind("waitForFileReady: cancelled slow.wav after ", 0), 0u);
}

TEST_F(FileReadinessTest, AWaitInACancelledTaskStillLooksOnceBeforeItStops) {
  // The cancellation is noticed at the first sleep: the begin line and the first probe come
  // before it, whatever the file calls were doing when it came.
  testing::RunningTask<FileReadyOutcome> running(
      TrevioAPI::waitForFileReady(pathOf("late.wav"), eventLog, kStandard, 30, 0.5,
                                  api->fileWaitTiming()),
      executor);
  // Cancelled before the task has run at all. The three lines below show that the begin line and
  // one probe still happen first.
  running.cancel();
  EXPECT_EQ(running.wait(10s), timedOut);
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], "waitForFileReady: begin late.wav exists=false timeout=30s");
  EXPECT_EQ(logged[1], "Waiting for bounce file to finalize: late.wav");
  EXPECT_EQ(logged[2].rfind("waitForFileReady: cancelled late.wav after ", 0), 0u);
}

// Each call searches afresh, so writing another file changes the next answer.
TEST_F(FileReadinessTest, SiblingSearchPrefersTheFirstNonEmptyOtherExtension) {
  const auto aif = writeFile("mix.aif", QByteArray(10, 'a'));
  EXPECT_EQ(TrevioAPI::findFinalOutputSibling(aif), std::nullopt);  // never the file itself
  writeFile("mix.flac", {});                                        // empty: skipped
  EXPECT_EQ(TrevioAPI::findFinalOutputSibling(aif), std::nullopt);
  writeFile("mix.wav", QByteArray(1, 'w'));
  EXPECT_EQ(TrevioAPI::findFinalOutputSibling(aif), pathOf("mix.wav"));
  writeFile("mix.mp3", QByteArray(1, 'm'));
  // Once both exist, mp3 is chosen over wav, so the search follows a fixed extension order rather
  // than file age.
  EXPECT_EQ(TrevioAPI::findFinalOutputSibling(aif), pathOf("mix.mp3"));
  // The search works from any extension: starting at the mp3 finds the aif, which is not empty.
  EXPECT_EQ(TrevioAPI::findFinalOutputSibling(pathOf("mix.mp3")), pathOf("mix.aif"));
}

}  // namespace
}  // namespace trevio
