// The ordering rules every state machine relies on: immediate sends before task deliveries,
// merge order, cancel-in-flight against running beside, and no delivery after cancellation.
#include "core/runtime/Store.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

#include "core/runtime/Clock.h"
#include "core/runtime/TestStore.h"
#include "tests/support/core/ScriptedFeature.h"

namespace trevio {
namespace {

using testing::ScopedScript;
using testing::ScriptedFeature;
using Action = ScriptedFeature::Action;
using State = ScriptedFeature::State;
using E = Effect<Action>;

// Each action is identified by its name alone. The expected states show each action's name
// appended to State::log before the script's effect runs.
Action act(std::string name) {
  return Action{std::move(name)};
}

// The test clock posts its wake-ups to the same executor the stores use, so advancing it also runs
// the woken tasks.
struct StoreTest : ::testing::Test {
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>(executor);

  auto dependencies() {
    return [clock = clock](DependencyRegistry& r) { r.set<ClockRef>(clock); };
  }
  // A task that sleeps on the test clock, then sends `name`.
  E sleepThenSend(Duration d, std::string name) {
    // The clock, the duration and the name are captured by value, so the task still has them after
    // sleepThenSend returns.
    return E::run([clock = clock, d, name](Send<Action> send) -> Task<> {
      co_await clock->sleep(d);
      send(act(name));
    });
  }
};

// Trace: "a" returns a task together with sends of b and c. The two sends are queued at once, and
// b's reduction then adds d behind c. The task's delivery arrives only after that queue is empty,
// giving b, c, d, from-task.
TEST_F(StoreTest, ImmediateSendsFormAFifoAheadOfTaskDeliveries) {
  ScopedScript script([](State&, const Action& a) {
    if (a.name == "a") {
      return E::merge(E::run([](Send<Action> send) -> Task<> {
                        send(act("from-task"));
                        co_return;
                      }),
                      E::send(act("b")), E::send(act("c")));
    }
    if (a.name == "b") return E::send(act("d"));
    return E::none();
  });
  TestStore<ScriptedFeature> store(State{}, dependencies(), executor);

  store.send(act("a"), [](State& s) { s.log = {"a"}; });
  store.receive(act("b"), [](State& s) { s.log.push_back("b"); });
  store.receive(act("c"), [](State& s) { s.log.push_back("c"); });
  store.receive(act("d"), [](State& s) { s.log.push_back("d"); });
  store.receive(act("from-task"), [](State& s) { s.log.push_back("from-task"); });
}

TEST_F(StoreTest, CancellationListedBeforeASendIsAppliedBeforeThatSendIsProcessed) {
  // "go" starts a task that has already posted "ping" when "stop" cancels it: the posted
  // action is dropped at delivery.
  ScopedScript script([](State&, const Action& a) {
    // The task posts ping before "stop" is processed. Because stop's cancel of "job" takes effect
    // first, ping is dropped when it would be delivered, and no receive for it is needed.
    if (a.name == "go") {
      return E::merge(E::run([](Send<Action> send) -> Task<> {
                        send(act("ping"));
                        co_return;
                      }).cancellable(std::string("job")),
                      E::send(act("stop")));
    }
    if (a.name == "stop") {
      return E::merge(E::cancel(std::string("job")), E::send(act("after-cancel")));
    }
    return E::none();
  });
  TestStore<ScriptedFeature> store(State{}, dependencies(), executor);

  store.send(act("go"), [](State& s) { s.log = {"go"}; });
  store.receive(act("stop"), [](State& s) { s.log.push_back("stop"); });
  store.receive(act("after-cancel"), [](State& s) { s.log.push_back("after-cancel"); });
}

TEST_F(StoreTest, CancelInFlightReplacesWhileOtherwiseEffectsRunBeside) {
  ScopedScript script([this](State&, const Action& a) {
    // The true flag cancels the earlier "r" effect when a new one starts, so two replaces end in
    // one replaced-done. The "b" effects run side by side, and both deliver.
    if (a.name == "replace") {
      return sleepThenSend(Duration::seconds(1), "replaced-done")
          .cancellable(std::string("r"), true);
    }
    if (a.name == "beside") {
      return sleepThenSend(Duration::seconds(1), "beside-done").cancellable(std::string("b"));
    }
    return E::none();
  });
  TestStore<ScriptedFeature> store(State{}, dependencies(), executor);

  store.send(act("replace"), [](State& s) { s.log = {"replace"}; });
  store.send(act("replace"), [](State& s) { s.log.push_back("replace"); });
  store.send(act("beside"), [](State& s) { s.log.push_back("beside"); });
  store.send(act("beside"), [](State& s) { s.log.push_back("beside"); });
  clock->advance(Duration::seconds(1));
  store.receive(act("replaced-done"), [](State& s) { s.log.push_back("replaced-done"); });
  store.receive(act("beside-done"), [](State& s) { s.log.push_back("beside-done"); });
  store.receive(act("beside-done"), [](State& s) { s.log.push_back("beside-done"); });
}

// An identifier can be any type with ==. Only the exact value {"ax", 1} is cancelled, so the
// effects with the same kind or the same number keep running and deliver in their merge order.
TEST_F(StoreTest, IdentifiersWithPayloadsAreDistinct) {
  struct Id {
    std::string kind;
    int daw;
    bool operator==(const Id&) const = default;
  };
  ScopedScript script([this](State&, const Action& a) {
    if (a.name == "start") {
      return E::merge(
          sleepThenSend(Duration::seconds(1), "ax-1").cancellable(Id{"ax", 1}),
          sleepThenSend(Duration::seconds(1), "watchdog-1").cancellable(Id{"watchdog", 1}),
          sleepThenSend(Duration::seconds(1), "ax-2").cancellable(Id{"ax", 2}));
    }
    if (a.name == "stop") return E::cancel(Id{"ax", 1});
    return E::none();
  });
  TestStore<ScriptedFeature> store(State{}, dependencies(), executor);

  store.send(act("start"), [](State& s) { s.log = {"start"}; });
  store.send(act("stop"), [](State& s) { s.log.push_back("stop"); });
  clock->advance(Duration::seconds(1));
  store.receive(act("watchdog-1"), [](State& s) { s.log.push_back("watchdog-1"); });
  store.receive(act("ax-2"), [](State& s) { s.log.push_back("ax-2"); });
}

// A text identifier matches by its text, whether it came as a literal, a pointer into a
// buffer or a view of a string that is gone by the time the effect is cancelled.
TEST_F(StoreTest, TextIdentifiersMatchByTheirText) {
  // Both the pointer and the view refer to id, which is destroyed when the script returns.
  // Cancelling with a literal of the same text still stops both, leaving nothing in flight.
  ScopedScript script([this](State&, const Action& a) {
    if (a.name == "start") {
      const std::string id = std::string("label-poller-") + "of-the-upload-panel";
      return E::merge(
          sleepThenSend(Duration::seconds(1), "by-pointer").cancellable(id.c_str()),
          sleepThenSend(Duration::seconds(1), "by-view").cancellable(std::string_view(id)));
    }
    if (a.name == "stop") return E::cancel("label-poller-of-the-upload-panel");
    return E::none();
  });
  TestStore<ScriptedFeature> store(State{}, dependencies(), executor);

  store.send(act("start"), [](State& s) { s.log = {"start"}; });
  store.send(act("stop"), [](State& s) { s.log.push_back("stop"); });
  clock->advance(Duration::seconds(1));
  EXPECT_EQ(store.effectsInFlight(), 0);
}

// Cancellation is the normal end of an effect; any other error it ends with is a fault that
// must not pass silently.
TEST_F(StoreTest, AnEffectEndingWithAnErrorIsReportedButACancelledOneIsNot) {
  // A plain Store is used here, so issues go to the collector. The cancelled sleep ends silently,
  // while the failing task's error is reported once with its message.
  ScopedScript script([this](State&, const Action& a) {
    if (a.name == "fail") {
      return E::run([](Send<Action>) -> Task<> {
        co_await checkCancellation();
        throw std::runtime_error("disk full");
      });
    }
    if (a.name == "sleep") return sleepThenSend(Duration::seconds(5), "woke").cancellable(1);
    if (a.name == "cancel") return E::cancel(1);
    return E::none();
  });
  DependencyRegistry registry;
  registry.set<ClockRef>(clock);
  Store<ScriptedFeature> store(State{}, executor, registry);
  IssueCollector issues;
  store.send(act("sleep"));
  store.send(act("cancel"));
  store.send(act("fail"));
  executor->runUntilIdle();
  EXPECT_EQ(issues.messages(),
            std::vector<std::string>{"An effect ended with an unhandled error: disk full"});
  EXPECT_EQ(store.effectsInFlight(), 0);
}

// Cancelling a 900 s sleep makes it throw CancellationError at once. The test checks that the
// effect is gone and that the clock holds no sleeper, without advancing the clock.
TEST_F(StoreTest, ACancelledSleepEndsAtOnceWithoutTheClockMoving) {
  auto ended = std::make_shared<std::string>();
  ScopedScript script([this, ended](State&, const Action& a) {
    if (a.name == "sleep") {
      return E::run([clock = clock, ended](Send<Action>) -> Task<> {
               try {
                 co_await clock->sleep(Duration::seconds(900));
                 *ended = "woke";
               } catch (const CancellationError&) {
                 *ended = "cancelled";
                 // The error is rethrown so that the effect still ends by cancellation, which the
                 // earlier test shows is not reported.
                 throw;
               }
             })
          .cancellable(std::string("sleep"));
    }
    if (a.name == "cancel") return E::cancel(std::string("sleep"));
    return E::none();
  });
  TestStore<ScriptedFeature> store(State{}, dependencies(), executor);

  store.send(act("sleep"), [](State& s) { s.log = {"sleep"}; });
  EXPECT_EQ(store.effectsInFlight(), 1);
  store.send(act("cancel"), [](State& s) { s.log.push_back("cancel"); });
  EXPECT_EQ(*ended, "cancelled");
  EXPECT_EQ(store.effectsInFlight(), 0);
  EXPECT_EQ(clock->sleeperCount(), 0u);
}

// "noop" pops the name that was just appended, so the state equals the previous one and observers
// are not called.
TEST_F(StoreTest, ObserversHearOnlyActualChanges) {
  ScopedScript script([](State& s, const Action& a) {
    if (a.name == "noop") s.log.pop_back();  // leaves the state as it was
    return E::none();
  });
  Store<ScriptedFeature> store(State{}, executor);
  int calls = 0;
  store.observe([&](const State&) { ++calls; });
  store.send(act("noop"));
  EXPECT_EQ(calls, 0);
  store.send(act("change"));
  EXPECT_EQ(calls, 1);
}

// A window closed by another observer's reaction must not hear that same change: its observer
// may refer to what closing it destroyed. One that removes itself keeps its captures while it
// runs, and one added during a notification hears only later changes.
TEST_F(StoreTest, ObserversRemovedOrAddedDuringANotificationAreRespected) {
  // Trace of the first send: delegate removes window before window is reached, so window never
  // hears it. Delegate also adds a "late" observer, which starts with the next change. "once"
  // removes itself and still reads its captured name. On the second send, delegate and the first
  // late are heard; delegate adds yet another late each time.
  Store<ScriptedFeature> store(State{}, executor);
  std::vector<std::string> heard;
  std::uint64_t window = 0;
  std::uint64_t self = 0;
  store.observe([&](const State&) {
    heard.push_back("delegate");
    if (window != 0) store.removeObserver(std::exchange(window, 0));
    store.observe([&](const State&) { heard.push_back("late"); });
  });
  self = store.observe([&, name = std::make_shared<std::string>("once")](const State&) {
    store.removeObserver(self);
    heard.push_back(*name);
  });
  window = store.observe([&](const State&) { heard.push_back("window"); });

  store.send(act("first"));
  EXPECT_EQ(heard, (std::vector<std::string>{"delegate", "once"}));
  heard.clear();
  store.send(act("second"));
  EXPECT_EQ(heard, (std::vector<std::string>{"delegate", "late"}));
}

// Destroying the store cancels the sleeping task. Running the executor afterwards lets the task
// observe CancellationError, so it never reaches send.
TEST_F(StoreTest, DestroyingTheStoreCancelsItsEffects) {
  auto finished = std::make_shared<bool>(false);
  ScopedScript script([this, finished](State&, const Action&) {
    return E::run([clock = clock, finished](Send<Action> send) -> Task<> {
      try {
        co_await clock->sleep(Duration::seconds(1));
      } catch (const CancellationError&) {
        *finished = true;
        throw;
      }
      send(act("never"));
    });
  });
  {
    DependencyRegistry registry;
    registry.set<ClockRef>(clock);
    Store<ScriptedFeature> store(State{}, executor, registry);
    store.send(act("go"));
  }
  executor->runUntilIdle();
  EXPECT_TRUE(*finished);
}

}  // namespace
}  // namespace trevio
