// The worker pool's ends: waiting until it is idle, and shutting it down for good.
#include "core/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace trevio {
namespace {

using namespace std::chrono_literals;

// Six 10 ms jobs share two threads. After reset, only the jobs' copies keep `held` alive, so an
// expired watch shows every finished job's captures were released before waitUntilIdle returned.
TEST(ThreadPoolTest, IdleMeansNoJobQueuedOrRunningAndNothingTheyHeldLeft) {
  ThreadPool pool(2);
  std::atomic<int> done{0};
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  for (int i = 0; i < 6; ++i) {
    pool.submit([&done, held] {
      std::this_thread::sleep_for(10ms);
      ++done;
    });
  }
  held.reset();
  pool.waitUntilIdle();
  EXPECT_EQ(done.load(), 6);
  EXPECT_TRUE(watch.expired());
}

// With one thread, shutDown still runs all three queued jobs first. A job submitted afterwards
// never runs, and its captures are released at once, as the expired watch right after reset shows.
// A second shutDown is accepted.
TEST(ThreadPoolTest, AShutDownPoolFinishesWhatItHadAndDropsLaterJobsUnrun) {
  ThreadPool pool(1);
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) {
    pool.submit([&ran] {
      std::this_thread::sleep_for(10ms);
      ++ran;
    });
  }
  pool.shutDown();
  EXPECT_EQ(ran.load(), 3);
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  pool.submit([&ran, held] { ++ran; });
  held.reset();
  EXPECT_TRUE(watch.expired());
  pool.waitUntilIdle();
  pool.shutDown();
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace trevio
