#include "app/platform/QtMainExecutor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/runtime/IssueReporter.h"
#include "core/runtime/ThreadPool.h"
#include "tests/support/app/EventLoop.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopUntil;
using testing::runToEnd;

bool onMainThread() {
  return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(QtMainExecutorTest, PostsFromAnyThreadRunOnTheMainLoopInOrder) {
  auto executor = std::make_shared<QtMainExecutor>();
  std::vector<int> order;
  bool allOnMain = true;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      executor->post([&, i] {
        allOnMain = allOnMain && onMainThread();
        order.push_back(i);
      });
    }
  });
  worker.join();
  ASSERT_TRUE(runEventLoopUntil([&] { return order.size() == 100; }));
  EXPECT_TRUE(allOnMain);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

// A job that opens a nested event loop (a modal alert shown from a store observer) must not
// hold back the jobs queued behind it, nor let later jobs overtake them.
TEST(QtMainExecutorTest, ANestedEventLoopRunsTheJobsQueuedBehindItInOrder) {
  auto executor = std::make_shared<QtMainExecutor>();
  std::vector<std::string> order;
  executor->post([&] {
    order.push_back("modal opens");
    QEventLoop modal;
    executor->post([&] {
      order.push_back("posted while open");
      modal.quit();
    });
    QTimer::singleShot(20s, &modal, &QEventLoop::quit);  // only if the job never runs
    modal.exec();
    order.push_back("modal closes");
  });
  executor->post([&] { order.push_back("posted before it opened"); });
  ASSERT_TRUE(runEventLoopUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"modal opens", "posted before it opened",
                                             "posted while open", "modal closes"}));
}

// Tasks that unwind while the executor goes away may post again; those jobs run too.
TEST(QtMainExecutorTest, GoingAwayRunsJobsPostedByTheJobsItRuns) {
  std::vector<int> ran;
  {
    auto executor = std::make_shared<QtMainExecutor>();
    executor->post([&, raw = executor.get()] {
      ran.push_back(1);
      raw->post([&] { ran.push_back(2); });
    });
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A timer waiting far ahead and the task it would resume hold the executor: the shutdown at
// the end of the process runs what was queued, drops the rest and whatever comes later, and
// the last reference may then go on any thread.
TEST(QtMainExecutorTest, AShutDownRunsWhatWasQueuedThenTakesNoMoreWork) {
  auto executor = std::make_shared<QtMainExecutor>();
  const std::weak_ptr<QtMainExecutor> watch = executor;
  std::vector<std::string> ran;
  executor->post([&ran] { ran.push_back("queued"); });
  executor->schedule(Duration::seconds(60), [&ran, self = executor] { ran.push_back("timer"); });
  executor->shutDown();
  std::thread([last = std::move(executor), &ran]() mutable {
    last->post([&ran] { ran.push_back("posted late"); });
    last->schedule(Duration::zero(), [&ran] { ran.push_back("scheduled late"); });
    last.reset();
  }).join();
  EXPECT_TRUE(watch.expired());
  runEventLoopUntil([] { return false; }, 20ms);
  EXPECT_EQ(ran, std::vector<std::string>{"queued"});
}

// Without a shutdown, the last reference going on a worker (a pool job's resumer) must not run
// main-loop jobs there.
TEST(QtMainExecutorTest, GoingAwayOffTheMainThreadRunsNothingThereAndSaysSo) {
  IssueCollector issues;
  auto executor = std::make_shared<QtMainExecutor>();
  bool ranOffMain = false;
  executor->post([&ranOffMain] { ranOffMain = !onMainThread(); });
  std::thread([last = std::move(executor)]() mutable { last.reset(); }).join();
  runEventLoopUntil([] { return false; }, 20ms);
  EXPECT_FALSE(ranOffMain);
  EXPECT_EQ(issues.messages(),
            std::vector<std::string>{"The main executor went away off the main thread without a "
                                     "shutdown; 1 queued job(s) dropped unrun"});
}

// Scheduled latest first, with deadlines far enough apart that a thread held up between two
// calls does not change their order.
TEST(QtMainExecutorTest, TimersFireByDeadlineAndCancelledOnesNever) {
  auto executor = std::make_shared<QtMainExecutor>();
  std::vector<std::string> fired;
  const auto start = std::chrono::steady_clock::now();
  executor->schedule(Duration::milliseconds(1500), [&] { fired.push_back("1500ms"); });
  auto cancel =
      executor->schedule(Duration::milliseconds(1000), [&] { fired.push_back("cancelled"); });
  executor->schedule(Duration::milliseconds(500), [&] { fired.push_back("500ms"); });
  executor->schedule(Duration::zero(), [&] { fired.push_back("now"); });
  cancel();
  ASSERT_TRUE(runEventLoopUntil([&] { return fired.size() == 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "500ms", "1500ms"}));
  runEventLoopUntil([] { return false; }, 50ms);
  EXPECT_EQ(fired.size(), 3u);
}

TEST(QtMainExecutorTest, ClockSleepsAndBlockingWorkResumeOnTheMainLoop) {
  auto executor = std::make_shared<QtMainExecutor>();
  auto clock = std::make_shared<LiveClock>();
  auto task = [](ClockRef clock) -> Task<std::pair<bool, bool>> {
    const auto before = clock->now();
    co_await clock->sleep(Duration::milliseconds(30));
    const bool sleptLongEnough = clock->now() - before >= Duration::milliseconds(30);
    const bool workerThread = co_await runBlocking([] { return !onMainThread(); });
    co_return std::pair{sleptLongEnough, workerThread && onMainThread()};
  };
  const auto [slept, hopped] = runToEnd(task(clock), executor);
  EXPECT_TRUE(slept);
  EXPECT_TRUE(hopped);
  // The worker lets go of what its job held (the executor among it) just after the task has
  // resumed here: the executor must not go away on that thread, after this test.
  ThreadPool::shared().waitUntilIdle();
}

TEST(QtMainExecutorTest, CancellingASleepingTaskEndsItAtOnce) {
  auto executor = std::make_shared<QtMainExecutor>();
  auto clock = std::make_shared<LiveClock>();
  auto sleeper = [](ClockRef clock) -> Task<> { co_await clock->sleep(Duration::seconds(60)); };
  testing::RunningTask<void> running(sleeper(clock), executor);
  runEventLoopUntil([] { return false; }, 20ms);
  EXPECT_FALSE(running.isDone());
  running.cancel();
  EXPECT_THROW(running.wait(20s), CancellationError);  // the sleep itself would last 60 s
}

}  // namespace
}  // namespace trevio
