// Child scoping, change watchers and the presented child: a replaced or removed instance's
// effects end, and nothing they would still deliver reaches a later instance.
#include "core/runtime/Composition.h"

#include <gtest/gtest.h>

#include "core/runtime/TestStore.h"
#include "tests/support/core/ScriptedFeature.h"

namespace trevio {
namespace {

// A child whose Start runs a one-second timer that sends Fired, cancellable under CancelID::timer;
// Stop cancels that timer, and Fired adds one to fired.
struct Panel {
  // Resolved through the store's dependencies; the fixture registers the TestClock as ClockRef.
  Dependency<ClockRef> clock;

  struct State {
    std::string name;
    int fired = 0;
    bool operator==(const State&) const = default;
  };
  struct Action {
    struct Start {};
    struct Fired {};
    struct Stop {};
    std::variant<Start, Fired, Stop> value;
  };
  enum class CancelID { timer };

  Effect<Action> reduce(State& state, const Action& action) const {
    if (isCase<Action::Start>(action)) {
      // The clock is read when Start is reduced and captured by the effect.
      return Effect<Action>::run([clock = clock.get()](Send<Action> send) -> Task<> {
               co_await clock->sleep(Duration::seconds(1));
               send(Action{Action::Fired{}});
             })
          .cancellable(CancelID::timer);
    }
    if (isCase<Action::Stop>(action)) return Effect<Action>::cancel(CancelID::timer);
    // Reached only for Fired, since Start and Stop return earlier.
    ++state.fired;
    return Effect<Action>::none();
  }
};

// A child without effects that adds each action's amount to its count.
struct Counter {
  struct State {
    int count = 0;
    bool operator==(const State&) const = default;
  };
  struct Action {
    int add;
  };
  Effect<Action> reduce(State& state, const Action& action) const {
    state.count += action.add;
    return Effect<Action>::none();
  }
};

// Composes Panel as an optional presented child and Counter as an always-present child, and
// watches the counter reaching 10.
struct Host {
  Panel panel;
  Counter counter;

  struct State {
    // Holds the presented panel's state, or none, along with its instance number.
    PresentationState<Panel::State> panel;
    Counter::State counter;
    int big = 0;  // how often the counter crossed 10, by the watcher
    bool operator==(const State&) const = default;
  };
  struct Action {
    struct Open {
      std::string name;
    };
    struct PanelAction {
      PresentationAction<Panel::Action> action;
    };
    struct CounterAction {
      Counter::Action action;
    };
    struct StopTimers {};  // the host's own cancellation, under the panel's identifier
    std::variant<Open, PanelAction, CounterAction, StopTimers> value;
  };

  Effect<Action> reduce(State& state, const Action& action) const {
    // reducePresentation routes PanelAction to the presented panel through the two lambdas, one
    // extracting the child action and one wrapping a child action back into a host action; the
    // last lambda is the host's own reducer.
    return reducePresentation(
        panel, state.panel, action,
        [](const Action& a) {
          const auto* p = caseOf<Action::PanelAction>(a);
          return p ? &p->action : nullptr;
        },
        [](PresentationAction<Panel::Action> a) {
          return Action{Action::PanelAction{std::move(a)}};
        },
        [&] {
          // This cancel is the host's own effect; the identifier test shows it leaves the panel's
          // timer running.
          if (isCase<Action::StopTimers>(action)) {
            return Effect<Action>::cancel(Panel::CancelID::timer);
          }
          // onChange runs the body, then compares the watched value before and after it; the
          // counter test shows the handler not running while the value stays true.
          return onChange<State, Action>(
              state,
              [&] {
                // The counter is scoped onto its slice of state and reduces only CounterAction.
                auto child = scope(
                    counter, state.counter, action,
                    [](const Action& a) {
                      const auto* c = caseOf<Action::CounterAction>(a);
                      return c ? &c->action : nullptr;
                    },
                    [](Counter::Action a) { return Action{Action::CounterAction{a}}; });
                if (const auto* open = caseOf<Action::Open>(action)) {
                  // Presenting replaces any panel already shown, even one with equal contents,
                  // with a new instance.
                  state.panel.present(Panel::State{open->name});
                }
                return child;
              },
              [](const State& s) { return s.counter.count >= 10; },
              [](bool, bool now, State& s) {
                if (now) ++s.big;
                return Effect<Action>::none();
              });
        });
  }
};

// Helpers building host actions: toPanel wraps a panel action as a presented action, dismissPanel
// asks for dismissal.
Host::Action open(std::string name) {
  return {Host::Action::Open{std::move(name)}};
}
Host::Action toPanel(Panel::Action a) {
  return {Host::Action::PanelAction{PresentationAction<Panel::Action>::presented(std::move(a))}};
}
Host::Action dismissPanel() {
  return {Host::Action::PanelAction{PresentationAction<Panel::Action>::dismiss()}};
}
// True only for a presented panel action of the Fired case.
bool isPanelFired(const Host::Action& a) {
  const auto* p = caseOf<Host::Action::PanelAction>(a);
  return p && p->action.presentedAction() &&
         isCase<Panel::Action::Fired>(*p->action.presentedAction());
}

struct CompositionTest : ::testing::Test {
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>(executor);
  // Each store gets the test clock as its ClockRef.
  std::function<void(DependencyRegistry&)> deps = [c = clock](DependencyRegistry& r) {
    r.set<ClockRef>(c);
  };
};

TEST_F(CompositionTest, ReplacingAnEqualPanelCancelsTheOldInstancesEffects) {
  TestStore<Host> store(Host::State{}, deps, executor);
  store.send(open("mix"), [](Host::State& s) { s.panel.present({"mix"}); });
  store.send(toPanel({Panel::Action::Start{}}));
  // No state change is expected, since the new instance's contents equal the old, yet the old
  // instance's timer is cancelled.
  store.send(open("mix"));  // a new instance with equal contents
  clock->advance(Duration::seconds(1));
  // No effects remain, so the first timer ended without delivering.
  EXPECT_EQ(store.effectsInFlight(), 0);  // the first timer never delivers

  store.send(toPanel({Panel::Action::Start{}}));
  clock->advance(Duration::seconds(1));
  // The new instance's own timer delivers, and its fired count goes from 0 to 1.
  store.receiveWhere(isPanelFired, [](Host::State& s) { s.panel->fired = 1; });
}

TEST_F(CompositionTest, DismissClearsThePanelAndLaterChildActionsAreIgnored) {
  TestStore<Host> store(Host::State{}, deps, executor);
  store.send(open("mix"), [](Host::State& s) { s.panel.present({"mix"}); });
  store.send(toPanel({Panel::Action::Start{}}));
  store.send(dismissPanel(), [](Host::State& s) { s.panel.dismiss(); });
  // After dismissing, passing the timer's deadline is expected to deliver nothing.
  clock->advance(Duration::seconds(5));
  // With no panel presented, a child action is dropped and the state stays as it was.
  store.send(toPanel({Panel::Action::Fired{}}));  // no panel: nothing changes
}

// A panel's identifiers belong to its instance: its own cancel reaches its effect, while the
// host's cancel under an equal identifier does not.
TEST_F(CompositionTest, APanelsIdentifiersAreItsOwn) {
  TestStore<Host> store(Host::State{}, deps, executor);
  store.send(open("mix"), [](Host::State& s) { s.panel.present({"mix"}); });
  store.send(toPanel({Panel::Action::Start{}}));
  // StopTimers names the same identifier from the host, but the panel's timer stays in flight.
  store.send({Host::Action::StopTimers{}});
  EXPECT_EQ(store.effectsInFlight(), 1);
  // The panel's own Stop reaches its timer.
  store.send(toPanel({Panel::Action::Stop{}}));
  EXPECT_EQ(store.effectsInFlight(), 0);
  // After cancellation the deadline passes with nothing delivered.
  clock->advance(Duration::seconds(1));
}

TEST_F(CompositionTest, ScopedChildAndWatcherFireOnlyOnAChange) {
  TestStore<Host> store(Host::State{}, deps, executor);
  // The count moves from 0 to 4; the watched value stays false, so big is unchanged.
  store.send({Host::Action::CounterAction{{4}}}, [](Host::State& s) { s.counter.count = 4; });
  // Reaching 10 flips the watched value to true, and the handler raises big to 1.
  store.send({Host::Action::CounterAction{{6}}}, [](Host::State& s) {
    s.counter.count = 10;
    s.big = 1;
  });
  // At 11 the value is still true, so big does not change again.
  store.send({Host::Action::CounterAction{{1}}}, [](Host::State& s) { s.counter.count = 11; });
}

TEST(CasePath, EmbedsAndExtractsOneCase) {
  // With a member pointer, calling the path builds the case from that member, and extract returns
  // a pointer to the member, or nullptr for any other case.
  constexpr CasePath<Host::Action, Host::Action::Open, &Host::Action::Open::name> openPath{};
  const Host::Action action = openPath("mix");
  ASSERT_NE(openPath.extract(action), nullptr);
  EXPECT_EQ(*openPath.extract(action), "mix");
  EXPECT_EQ(openPath.extract(dismissPanel()), nullptr);

  struct Plain {
    struct Ping {};
    struct Pong {};
    std::variant<Ping, Pong> value;
  };
  // Without a member, calling builds the payload-less case, and extract is non-null only for that
  // case.
  constexpr CasePath<Plain, Plain::Pong> pongPath{};
  EXPECT_NE(pongPath.extract(pongPath()), nullptr);
  EXPECT_EQ(pongPath.extract(Plain{Plain::Ping{}}), nullptr);
}

TEST(PresentationAction, ComparesWhenTheChildsActionsDo) {
  using Action = PresentationAction<Counter::Action>;
  // Equality exists only when the child's action type has it; Counter::Action declares no
  // operator==.
  static_assert(!std::equality_comparable<Action>);  // Counter's actions have no equality
  using Comparable = PresentationAction<testing::ScriptedFeature::Action>;
  // Presented actions compare by the wrapped action, and dismiss equals dismiss but never a
  // presented action.
  EXPECT_EQ(Comparable::presented({"a"}), Comparable::presented({"a"}));
  EXPECT_NE(Comparable::presented({"a"}), Comparable::presented({"b"}));
  EXPECT_NE(Comparable::presented({"a"}), Comparable::dismiss());
  EXPECT_EQ(Comparable::dismiss(), Comparable::dismiss());
}

TEST(PresentationState, EachPresentIsANewInstanceComparedByContentsOnly) {
  PresentationState<Panel::State> a, b;
  a.present({"x"});
  b.present({"x"});
  // Equality looks only at contents, while each present gets its own instance number.
  EXPECT_EQ(a, b);
  EXPECT_NE(a.instance(), b.instance());
  const auto first = a.instance();
  // Presenting again, even with equal contents, gives a new instance number.
  a.present({"x"});
  EXPECT_NE(a.instance(), first);
  a.dismiss();
  EXPECT_FALSE(a.isPresented());
  // Dismissing clears the presentation and sets the instance number back to 0.
  EXPECT_EQ(a.instance(), 0u);
}

}  // namespace
}  // namespace trevio
