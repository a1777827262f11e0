// TestClock deadline semantics and the live continuous clock.
#include "core/runtime/Clock.h"

#include <gtest/gtest.h>

#include "core/runtime/TestStore.h"
#include "tests/support/core/ScriptedFeature.h"

namespace trevio {
namespace {

using testing::ScopedScript;
using testing::ScriptedFeature;
using Action = ScriptedFeature::Action;
using State = ScriptedFeature::State;
using E = Effect<Action>;

// A TestClock whose time moves only through advance, with woken sleepers resumed on the fixture's
// executor.
struct ClockTest : ::testing::Test {
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>(executor);

  // Registers the test clock as the store's ClockRef dependency.
  std::function<void(DependencyRegistry&)> dependencies() {
    return [clock = clock](DependencyRegistry& r) { r.set<ClockRef>(clock); };
  }
  // An effect that sleeps d on the clock and then sends the named action.
  E sleepThenSend(Duration d, std::string name) {
    return E::run([clock = clock, d, name](Send<Action> send) -> Task<> {
      co_await clock->sleep(d);
      send(Action{name});
    });
  }
};

TEST_F(ClockTest, ADeadlineEqualToTheTargetWakesAndOneJustPastItDoesNot) {
  ScopedScript script([this](State&, const Action& a) {
    if (a.name == "arm") return sleepThenSend(Duration::seconds(900), "fired");
    return E::none();
  });
  TestStore<ScriptedFeature> store(State{}, dependencies(), executor);
  store.send(Action{"arm"}, [](State& s) { s.log = {"arm"}; });

  // One attosecond short of the deadline nothing wakes, so the log still holds only "arm".
  clock->advance(Duration::seconds(900) - Duration::attoseconds(1));
  EXPECT_EQ(store.state().log.size(), 1u);
  // Reaching the deadline exactly wakes the sleeper; receive then checks that "fired" arrived and
  // what it changed.
  clock->advance(Duration::attoseconds(1));
  store.receive(Action{"fired"}, [](State& s) { s.log.push_back("fired"); });
}

TEST_F(ClockTest, APollingLoopReArmsWithinOneAdvance) {
  ScopedScript script([this](State&, const Action& a) {
    if (a.name == "poll") {
      return E::run([clock = clock](Send<Action> send) -> Task<> {
               for (;;) {
                 co_await clock->sleep(Duration::milliseconds(500));
                 send(Action{"tick"});
               }
             })
          .cancellable(std::string("poller"));
    }
    if (a.name == "stop") return E::cancel(std::string("poller"));
    return E::none();
  });
  TestStore<ScriptedFeature> store(State{}, dependencies(), executor);
  store.send(Action{"poll"}, [](State& s) { s.log = {"poll"}; });

  // After each tick the loop sleeps again at once, and the new deadlines at 1000 and 1500 ms fall
  // inside the same advance, so one advance of 1500 ms yields three ticks.
  clock->advance(Duration::milliseconds(1500));
  for (int i = 0; i < 3; ++i)
    store.receive(Action{"tick"}, [](State& s) { s.log.push_back("tick"); });
  // Time ends exactly at the advance target.
  EXPECT_EQ(clock->now(), ContinuousInstant{Duration::milliseconds(1500)});
  // Stop cancels the loop by its identifier "poller", so no further ticks are armed.
  store.send(Action{"stop"}, [](State& s) { s.log.push_back("stop"); });
}

TEST_F(ClockTest, WakesDeadlinesInOrderAndRunsWhatEachCausesBeforeTheNext) {
  // "a" at 1 s arms "b" at 1.5 s; "c" waits for 2 s. One advance of 2 s sees a, b, c.
  ScopedScript script([this](State&, const Action& a) {
    if (a.name == "start") {
      return E::merge(sleepThenSend(Duration::seconds(2), "c"),
                      sleepThenSend(Duration::seconds(1), "a"));
    }
    if (a.name == "a") return sleepThenSend(Duration::milliseconds(500), "b");
    return E::none();
  });
  TestStore<ScriptedFeature> store(State{}, dependencies(), executor);
  // The merged effect starts both sleeps at time 0, c for 2 s and a for 1 s.
  store.send(Action{"start"}, [](State& s) { s.log = {"start"}; });

  // Deadlines wake in time order, and what each one causes runs before a later deadline is
  // checked, so the receives must come in exactly this order.
  clock->advance(Duration::seconds(2));
  store.receive(Action{"a"}, [](State& s) { s.log.push_back("a"); });
  store.receive(Action{"b"}, [](State& s) { s.log.push_back("b"); });
  store.receive(Action{"c"}, [](State& s) { s.log.push_back("c"); });
}

TEST_F(ClockTest, SleepingUntilAPastInstantReturnsAtOnce) {
  // The clock now stands at 10 s, past the 3 s target below.
  clock->advance(Duration::seconds(10));
  bool done = false;
  spawn(
      [](std::shared_ptr<TestClock> c, bool& flag) -> Task<> {
        co_await c->sleepUntil(ContinuousInstant{Duration::seconds(3)});
        flag = true;
      }(clock, done),
      TaskContext{executor, CancelToken::make()});
  // No advance is needed: the sleep returns at once, so draining the executor finishes the task.
  executor->runUntilIdle();
  EXPECT_TRUE(done);
}

TEST(LiveClock, SleepsOnTheExecutorAndCountsForward) {
  auto executor = std::make_shared<ManualExecutor>();
  // LiveClock counts real time; the test drives the executor until the sleep has resumed.
  auto clock = std::make_shared<LiveClock>();
  const auto start = clock->now();
  bool done = false;
  spawn(
      [](std::shared_ptr<LiveClock> c, bool& flag) -> Task<> {
        co_await c->sleep(Duration::milliseconds(20));
        flag = true;
      }(clock, done),
      TaskContext{executor, CancelToken::make()});
  EXPECT_TRUE(executor->runUntil([&] { return done; }));
  // At least 20 ms of the clock's own time must have passed; more is allowed.
  EXPECT_GE(clock->now() - start, Duration::milliseconds(20));
}

}  // namespace
}  // namespace trevio
