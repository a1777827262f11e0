// Callback work bridged into a task: the work hands back its abort function once it has started,
// and a cancel can come from any thread at any moment of that, also before the handover.
#include "core/runtime/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime/ManualExecutor.h"

namespace trevio {
namespace {

enum class CancelAt { never, beforeStart, whileStarting, afterStart, afterFinish };

struct Outcome {
  bool started = false;
  int aborts = 0;
  std::string ending;
};

// `resume` is kept so the case can finish the work after the start has returned.
Task<> awaitWork(CancelTokenRef token, CancelAt at, Outcome& out,
                 std::shared_ptr<std::optional<Resumer<int>>> held) {
  try {
    const int value = co_await suspendUntil<int>([&](Resumer<int> resume, const TaskContext&) {
      out.started = true;
      held->emplace(resume);
      if (at == CancelAt::whileStarting) token->cancel();
      return std::function<void()>([&out] { ++out.aborts; });
    });
    out.ending = "value " + std::to_string(value);
  } catch (const CancellationError&) {
    out.ending = "cancelled";
  }
}

TEST(TaskTest, TheWorksAbortRunsOnceForEveryCancelThatBeatsItsAnswer) {
  struct Case {
    CancelAt at;
    Outcome expected;
  };
  const Case cases[] = {
      {CancelAt::never, {true, 0, "value 7"}},
      {CancelAt::beforeStart, {false, 0, "cancelled"}},
      {CancelAt::whileStarting, {true, 1, "cancelled"}},
      {CancelAt::afterStart, {true, 1, "cancelled"}},
      {CancelAt::afterFinish, {true, 0, "value 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.at));
    auto executor = std::make_shared<ManualExecutor>();
    auto token = CancelToken::make();
    auto held = std::make_shared<std::optional<Resumer<int>>>();
    Outcome out;
    if (c.at == CancelAt::beforeStart) token->cancel();
    spawn(awaitWork(token, c.at, out, held), TaskContext{executor, token});
    if (c.at == CancelAt::afterStart) token->cancel();
    if (*held) (**held)(7);
    if (c.at == CancelAt::afterFinish) token->cancel();
    executor->runUntilIdle();
    EXPECT_EQ(out.started, c.expected.started);
    EXPECT_EQ(out.aborts, c.expected.aborts);
    EXPECT_EQ(out.ending, c.expected.ending);
  }
}

// The same race with the cancel on another thread: the work never goes on unaborted after the
// task gave up on it.
TEST(TaskTest, ACancelFromAnotherThreadDuringTheStartStillAbortsTheWork) {
  for (int round = 0; round < 200; ++round) {
    auto executor = std::make_shared<ManualExecutor>();
    auto token = CancelToken::make();
    auto aborted = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> starting{false};
    std::thread canceller([&] {
      while (!starting.load()) std::this_thread::yield();
      token->cancel();
    });
    bool cancelled = false;
    spawn(
        [](std::shared_ptr<std::atomic<int>> aborted, std::atomic<bool>& starting, int spins,
           bool& cancelled) -> Task<> {
          try {
            co_await suspendUntil<int>([&](Resumer<int>, const TaskContext&) {
              starting = true;
              for (int spin = 0; spin < spins; ++spin) std::this_thread::yield();
              return std::function<void()>([aborted] { ++*aborted; });
            });
          } catch (const CancellationError&) {
            cancelled = true;
          }
        }(aborted, starting, round % 50, cancelled),
        TaskContext{executor, token});
    canceller.join();
    executor->runUntilIdle();
    ASSERT_TRUE(cancelled);
    ASSERT_EQ(aborted->load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace trevio
