// The one way from a task to the main executor and back: the work runs there, its value or its
// error comes back, and the caller resumes on its own executor. Two manual executors stand for
// the caller's and the main loop, so every step is seen in order.
#include "app/api/OnMain.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime/ManualExecutor.h"

namespace trevio {
namespace {

using Steps = std::vector<std::string>;

struct OnMainTest : ::testing::Test {
  // Runs both executors until neither has anything left.
  void settle() {
    while (caller->runUntilIdle() + main->runUntilIdle() > 0) {
    }
  }

  std::shared_ptr<ManualExecutor> caller = std::make_shared<ManualExecutor>();
  std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
  CancelTokenRef token = CancelToken::make();
  Steps steps;
};

Task<> failing(Steps& steps) {
  steps.push_back("task work");
  throw std::runtime_error("no space left");
  co_return;
}

TEST_F(OnMainTest, WorkRunsOnMainAndItsValueOrErrorReachesTheCaller) {
  spawn(
      [](ExecutorRef main, Steps& steps) -> Task<> {
        const int value = co_await onMain(main, [&steps] {
          steps.push_back("work");
          return 7;
        });
        steps.push_back("value " + std::to_string(value));
        try {
          co_await onMain(main, [&steps]() -> int {
            steps.push_back("throwing work");
            throw std::runtime_error("element gone");
          });
        } catch (const std::runtime_error& error) {
          steps.push_back(std::string("error ") + error.what());
        }
        try {
          co_await onMain<void>(main, [&steps] { return failing(steps); });
        } catch (const std::runtime_error& error) {
          steps.push_back(std::string("error ") + error.what());
        }
      }(main, steps),
      TaskContext{caller, token});
  caller->runUntilIdle();
  EXPECT_EQ(steps, Steps{});
  EXPECT_EQ(main->runUntilIdle(), 1u);
  EXPECT_EQ(steps, Steps{"work"});
  settle();
  EXPECT_EQ(steps, (Steps{"work", "value 7", "throwing work", "error element gone", "task work",
                          "error no space left"}));
}

// Already on the main executor: no hop, the work runs at once.
TEST_F(OnMainTest, ACallerOnMainRunsTheWorkInline) {
  spawn(
      [](ExecutorRef main, Steps& steps) -> Task<> {
        const int value = co_await onMain(main, [&steps] {
          steps.push_back("work");
          return 3;
        });
        steps.push_back("value " + std::to_string(value));
      }(main, steps),
      TaskContext{main, token});
  EXPECT_EQ(steps, (Steps{"work", "value 3"}));
}

// The caller stops waiting at once; work of its own on main is cancelled with it.
TEST_F(OnMainTest, CancellingTheCallerEndsItsWaitAndItsTaskWorkOnMain) {
  spawn(
      [](ExecutorRef main, Steps& steps) -> Task<> {
        try {
          co_await onMain<void>(main, [&steps]() -> Task<> {
            steps.push_back("task work");
            try {
              co_await suspendForever();
            } catch (const CancellationError&) {
              steps.push_back("work cancelled");
              throw;
            }
          });
        } catch (const CancellationError&) {
          steps.push_back("caller cancelled");
        }
      }(main, steps),
      TaskContext{caller, token});
  settle();
  EXPECT_EQ(steps, Steps{"task work"});
  token->cancel();
  settle();
  EXPECT_EQ(steps, (Steps{"task work", "caller cancelled", "work cancelled"}));
}

// Work that outlives its caller is not cancelled with it: the caller's wait ends at once, the
// work goes on to its end.
TEST_F(OnMainTest, WorkThatOutlivesTheCallerGoesOnToItsEnd) {
  std::optional<Resumer<Unit>> gate;
  spawn(
      [](ExecutorRef main, Steps& steps, std::optional<Resumer<Unit>>& gate) -> Task<> {
        try {
          co_await onMain<void>(
              main,
              [&steps, &gate]() -> Task<> {
                steps.push_back("task work");
                try {
                  co_await suspendUntil<Unit>([&gate](Resumer<Unit> resume, const TaskContext&) {
                    gate = resume;
                    return std::function<void()>();
                  });
                } catch (const CancellationError&) {
                  steps.push_back("work cancelled");
                  throw;
                }
                steps.push_back("work ended");
              },
              MainWork::outlivesCaller);
        } catch (const CancellationError&) {
          steps.push_back("caller cancelled");
        }
      }(main, steps, gate),
      TaskContext{caller, token});
  settle();
  ASSERT_TRUE(gate);
  token->cancel();
  settle();
  EXPECT_EQ(steps, (Steps{"task work", "caller cancelled"}));
  (*gate)(Unit{});
  settle();
  EXPECT_EQ(steps, (Steps{"task work", "caller cancelled", "work ended"}));
}

}  // namespace
}  // namespace trevio
