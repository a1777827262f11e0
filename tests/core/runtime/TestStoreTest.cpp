// The test store must catch what a test forgets: a wrong state, an action not received, an
// effect still running. Each case runs under an IssueCollector and checks the report.
#include "core/runtime/TestStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/ThreadPool.h"
#include "tests/support/core/ScriptedFeature.h"

namespace trevio {
namespace {

using testing::ScopedScript;
using testing::ScriptedFeature;
using Action = ScriptedFeature::Action;
using State = ScriptedFeature::State;
using E = Effect<Action>;

// True when any message holds `part` as a substring; an empty list answers false.
bool contains(const std::vector<std::string>& messages, const std::string& part) {
  for (const auto& m : messages) {
    if (m.find(part) != std::string::npos) return true;
  }
  return false;
}

// The store lives in its own block, so whatever it reports when it ends is in the collector before
// the messages are checked; the report quotes both the expected log and the actual one.
TEST(TestStore, AWrongExpectedStateFailsWithTheDifference) {
  IssueCollector issues;
  {
    TestStore<ScriptedFeature> store(State{});
    store.send(Action{"a"}, [](State& s) { s.log = {"b"}; });
  }
  ASSERT_EQ(issues.messages().size(), 1u);
  EXPECT_TRUE(contains(issues.messages(), "expected: \"b\""));
  EXPECT_TRUE(contains(issues.messages(), "actual: \"a\""));
}

// "start" both sends "echo" at once and runs an effect that never ends. The test receives neither,
// so the end of the store reports both. The executor is passed in and never run.
TEST(TestStore, ActionsLeftUnreceivedAndEffectsLeftRunningFailTheTest) {
  auto executor = std::make_shared<ManualExecutor>();
  ScopedScript script([](State&, const Action& a) {
    if (a.name == "start") {
      return E::merge(E::send(Action{"echo"}),
                      E::run([](Send<Action>) -> Task<> { co_await suspendForever(); }));
    }
    return E::none();
  });
  IssueCollector issues;
  {
    TestStore<ScriptedFeature> store(State{}, {}, executor);
    store.send(Action{"start"}, [](State& s) { s.log = {"start"}; });
  }
  // The single leftover is the "echo" action.
  EXPECT_TRUE(contains(issues.messages(), "received 1 unexpected action"));
  EXPECT_TRUE(contains(issues.messages(), "effect(s) still running"));
}

// "start" sends "one". Receiving "two" gets "one" instead, and the following receive of "three"
// finds nothing left to take.
TEST(TestStore, ReceivingTheWrongActionOrNoneFails) {
  ScopedScript script([](State&, const Action& a) {
    return a.name == "start" ? E::send(Action{"one"}) : E::none();
  });
  IssueCollector issues;
  {
    TestStore<ScriptedFeature> store(State{});
    // A 1 ms timeout lets the receive that finds nothing fail quickly.
    store.setReceiveTimeout(std::chrono::milliseconds(1));
    store.send(Action{"start"}, [](State& s) { s.log = {"start"}; });
    store.receive(Action{"two"}, [](State& s) { s.log.push_back("one"); });
    store.receive(Action{"three"});
  }
  EXPECT_TRUE(contains(issues.messages(), "Received an unexpected action"));
  EXPECT_TRUE(contains(issues.messages(), "no action was received"));
}

// With exhaustive checks off, "start" needs no expected state and the skipped "x" is not reported,
// yet the state checked after "y" still includes what "x" did.
TEST(TestStore, NonExhaustiveModeChecksOnlyWhatTheTestStates) {
  ScopedScript script([](State&, const Action& a) {
    return a.name == "start" ? E::merge(E::send(Action{"x"}), E::send(Action{"y"})) : E::none();
  });
  IssueCollector issues;
  {
    TestStore<ScriptedFeature> store(State{});
    store.setExhaustive(false);
    store.send(Action{"start"});
    store.receive(Action{"y"}, [](State& s) { s.log = {"start", "x", "y"}; });
  }
  EXPECT_TRUE(issues.messages().empty());
}

// An action the test does not care about is already there while the one it waits for is still
// on its way from a worker thread.
TEST(TestStore, NonExhaustiveReceiveSkipsOtherActionsAndWaitsForTheExpectedOne) {
  // "noise" is sent at once, while "more noise" and "late" come from a run effect only after 50 ms
  // of blocking work.
  ScopedScript script([](State&, const Action& a) {
    if (a.name != "start") return E::none();
    return E::merge(
        E::send(Action{"noise"}), E::run([](Send<Action> send) -> Task<> {
          // The sleep makes sure the receive is already waiting when "late" arrives, so it has to
          // skip "noise" and then keep waiting.
          co_await runBlocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
          send(Action{"more noise"});
          send(Action{"late"});
        }));
  });
  IssueCollector issues;
  {
    TestStore<ScriptedFeature> store(State{});
    store.setExhaustive(false);
    store.setReceiveTimeout(std::chrono::seconds(30));  // a worker on a loaded machine
    store.send(Action{"start"});
    store.receive(Action{"late"}, [](State& s) {
      s.log = {"start", "noise", "more noise", "late"};
    });
  }
  // Comparing with an empty vector prints any messages when the check fails, which empty() would
  // not.
  EXPECT_EQ(issues.messages(), std::vector<std::string>{});
}

// Nothing left running can deliver it: the receive fails at once, naming what it skipped.
TEST(TestStore, NonExhaustiveReceiveOfAnActionThatCannotComeFailsWithoutWaiting) {
  // Only "noise" is ever sent and no effect stays running, so "never" cannot come.
  ScopedScript script([](State&, const Action& a) {
    return a.name == "start" ? E::send(Action{"noise"}) : E::none();
  });
  IssueCollector issues;
  {
    TestStore<ScriptedFeature> store(State{});
    store.setExhaustive(false);
    store.setReceiveTimeout(std::chrono::seconds(30));
    store.send(Action{"start"});
    const auto before = std::chrono::steady_clock::now();
    store.receive(Action{"never"});
    // Failing within 5 s despite the 30 s timeout shows the receive did not wait for the timeout
    // to run out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  }
  ASSERT_EQ(issues.messages().size(), 1u);
  EXPECT_TRUE(contains(issues.messages(), "Expected to receive never"));
  EXPECT_TRUE(contains(issues.messages(), "noise"));
}

// The worker sums 1 to 100, which is 100·101/2 = 5050, and the effect sends that number as the
// action's name.
TEST(TestStore, ReceivesWhatAWorkerThreadProduces) {
  ScopedScript script([](State&, const Action& a) {
    if (a.name != "hash") return E::none();
    return E::run([](Send<Action> send) -> Task<> {
      const int sum = co_await runBlocking([] {
        int total = 0;
        for (int i = 1; i <= 100; ++i) total += i;
        return total;
      });
      send(Action{std::to_string(sum)});
    });
  });
  TestStore<ScriptedFeature> store(State{});
  store.setReceiveTimeout(std::chrono::seconds(30));  // a worker on a loaded machine
  store.send(Action{"hash"}, [](State& s) { s.log = {"hash"}; });
  store.receive(Action{"5050"}, [](State& s) { s.log.push_back("5050"); });
}

// An exception thrown in the blocking work reaches the awaiting task with its message. A cancel
// ends the await with CancellationError while the work is still spinning.
TEST(TestStore, BlockingWorkEndsAtOnceWhenCancelledAndErrorsTravelBack) {
  auto executor = std::make_shared<ManualExecutor>();
  auto token = CancelToken::make();
  std::string outcome;
  spawn(
      [](std::string& out) -> Task<> {
        try {
          co_await runBlocking([]() -> int { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& e) {
          out = e.what();
        }
      }(outcome),
      TaskContext{executor, token});
  // runUntil answers whether the condition came to hold.
  EXPECT_TRUE(executor->runUntil([&] { return !outcome.empty(); }));
  EXPECT_EQ(outcome, "disk gone");

  auto gate = std::make_shared<std::atomic<bool>>(false);
  std::string cancelled;
  spawn(
      [](std::shared_ptr<std::atomic<bool>> g, std::string& out) -> Task<> {
        try {
          co_await runBlocking([g] {
            while (!g->load()) std::this_thread::yield();
          });
        } catch (const CancellationError&) {
          out = "cancelled";
        }
      }(gate, cancelled),
      TaskContext{executor, token});
  // The cancel arrives while the work is held on the gate, which stays closed until the end of the
  // test.
  token->cancel();
  executor->runUntilIdle();
  EXPECT_EQ(cancelled, "cancelled");
  // Opening the gate ends the spinning work, which the cancelled task no longer waits for.
  gate->store(true);
}

// Cancelled before it starts and again while it runs: the work still answers, and the task
// stops at its next cancellable await.
TEST(TestStore, BlockingWorkRunToCompletionAnswersACancelledTask) {
  // The token is cancelled before the spawn, yet the first await still waits for the work's
  // answer; the second, ordinary blocking await then throws CancellationError.
  auto executor = std::make_shared<ManualExecutor>();
  auto token = CancelToken::make();
  token->cancel();
  auto gate = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> steps;
  spawn(
      [](std::shared_ptr<std::atomic<bool>> g, std::vector<std::string>& out) -> Task<> {
        out.push_back("answer " + std::to_string(co_await runBlockingToCompletion([g] {
                        while (!g->load()) std::this_thread::yield();
                        return 42;
                      })));
        try {
          co_await runBlocking([] { return 0; });
        } catch (const CancellationError&) {
          out.push_back("cancelled");
        }
      }(gate, steps),
      TaskContext{executor, token});
  executor->runUntilIdle();
  // Nothing yet: the cancelled token did not end the await, which still waits on the closed gate.
  EXPECT_TRUE(steps.empty());
  gate->store(true);
  EXPECT_TRUE(executor->runUntil([&] { return steps.size() == 2; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"answer 42", "cancelled"}));
}

}  // namespace
}  // namespace trevio
