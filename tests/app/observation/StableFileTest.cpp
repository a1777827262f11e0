/*
 * Tests a poll that waits for a file's size to settle, run against a stepping clock so elapsed
 * times come out exact. The helper passes a 30 s idle limit and reads every 500 ms. A file is
 * stable after three equal positive sizes in a row. An empty file is polled until a 600 s cap. A
 * file that vanishes is followed to the newest sibling with the same stem. The last test goes
 * through the live file system client, whose wait keeps running to its end even after the caller
 * cancels.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/observation/LiveFileSystemClient.h"
#include "app/observation/StableFile.h"
#include "tests/app/observation/ObservationTesting.h"
#include "tests/support/app/SteppingClock.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using namespace trevio::testing;
namespace fs = std::filesystem;

// Truncates first, so a smaller count shrinks the file rather than leaving older bytes behind.
void write(const std::string& path, std::size_t bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, 'a');
}

// Back-dates the modification time so that siblings can be ordered by age.
void setModified(const std::string& path, int secondsAgo) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

class StableFileTest : public ::testing::Test {
 protected:
  // A 30 s idle limit and 500 ms between reads; runToEnd drives the task on the executor until it
  // yields its result.
  std::optional<std::string> poll(const std::string& path) {
    return runToEnd(
        pollUntilStable(path, Duration::seconds(30), Duration::milliseconds(500), clock), executor);
  }
  // Seconds on the stepping clock since its origin, so timings compare exactly.
  double elapsed() const { return clock->now().sinceOrigin.toSeconds(); }

  std::shared_ptr<QtMainExecutor> executor = mainExecutor();
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  TempFolder folder;
};

TEST_F(StableFileTest, ThreeEqualPositiveSizesInARowMakeTheFileStable) {
  const std::string path = folder / "take.wav";
  write(path, 0);
  clock->at(1.0, [&] { write(path, 100); });
  EXPECT_EQ(poll(path), path);  // reads 0, 0, 100, 100, 100
  // The five reads fall at 0, 0.5, 1.0, 1.5 and 2.0 s, so the third 100 lands at 2.0.
  EXPECT_EQ(elapsed(), 2.0);
}

TEST_F(StableFileTest, AnEmptyFileIsPolledUntilTheCap) {
  const std::string path = folder / "take.wav";
  write(path, 0);
  EXPECT_EQ(poll(path), std::nullopt);
  // Zero reads neither count as stable nor end the wait at the 30 s idle limit; only the 600 s cap
  // ends it.
  EXPECT_EQ(elapsed(), 600.0);
}

TEST_F(StableFileTest, AFileThatNeverShowsUpIsGivenUpAfterTheIdleLimit) {
  EXPECT_EQ(poll(folder / "never.wav"), std::nullopt);
  // Half a second past the 30 s idle limit: one read interval beyond it.
  EXPECT_EQ(elapsed(), 30.5);
}

TEST_F(StableFileTest, AFileThatVanishesIsFollowedToItsNewestSibling) {
  const std::string wav = folder / "take.wav";
  write(wav, 100);
  write(folder / "take.aif", 80);
  write(folder / "take.mp3", 50);
  setModified(folder / "take.aif", 60);
  // The mp3, modified 10 s ago, is newer than the aif at 60 s, so it is the one followed.
  setModified(folder / "take.mp3", 10);
  clock->at(1.0, [&] { fs::remove(wav); });
  EXPECT_EQ(poll(wav), folder / "take.mp3");
  EXPECT_EQ(elapsed(), 2.5);

  // A file that vanishes with no sibling left is given up once nothing changed for 30 s.
  const std::string lone = folder / "lone.wav";
  write(lone, 10);
  // The clock already stands at 2.5, so the removal comes 0.2 s in, between this poll's first and
  // second reads.
  clock->at(clock->now().sinceOrigin.toSeconds() + 0.2, [&] { fs::remove(lone); });
  const double start = elapsed();
  EXPECT_EQ(poll(lone), std::nullopt);
  EXPECT_EQ(elapsed() - start, 30.5);
}

TEST_F(StableFileTest, SiblingsWithEqualDatesAreTriedInExtensionOrder) {
  write(folder / "take.ogg", 1);
  write(folder / "take.aif", 1);
  setModified(folder / "take.ogg", 5);
  setModified(folder / "take.aif", 5);
  // Equal times fall back to extension order, which puts aif ahead of ogg.
  EXPECT_EQ(relocateRenamedAudio(folder / "take.wav"), folder / "take.aif");
  // No file of that stem is in the folder, so there is nothing to follow.
  EXPECT_EQ(relocateRenamedAudio(folder / "other.wav"), std::nullopt);
}

TEST_F(StableFileTest, TheClientWaitsOnItsOwnTaskAndAnswersThePath) {
  auto files = makeLiveFileSystemClient(makeInotifyFileEvents(), executor, clock);
  const std::string path = folder / "done.wav";
  write(path, 10);
  EXPECT_EQ(runToEnd(files.waitUntilStable(path), executor), path);
  // Ten bytes are stable after three reads, at 0, 0.5 and 1.0 s.
  EXPECT_EQ(elapsed(), 1.0);

  // A caller that stops waiting gets no answer; the wait runs on to its end by itself.
  RunningTask<std::optional<std::string>> abandoned(files.waitUntilStable(folder / "none.wav"),
                                                    executor);
  abandoned.cancel();
  EXPECT_THROW(abandoned.wait(), CancellationError);
  // A missing file takes 30.5 s; added to the 1.0 s already on the clock, that gives 31.5.
  EXPECT_TRUE(runEventLoopUntil([&] { return elapsed() >= 31.5; }));
}

}  // namespace
}  // namespace trevio
