// Windows see one part of the root store: its state (or none), its own actions, and a change
// notice only when that part changed.
#include "core/runtime/ScopedStore.h"

#include <gtest/gtest.h>

#include "core/runtime/ManualExecutor.h"

namespace trevio {
namespace {

struct Root {
  struct State {
    std::optional<int> panel;
    int other = 0;
    bool operator==(const State&) const = default;
  };
  struct Action {
    struct Open {};
    struct Close {};
    struct Panel {
      int add;
    };
    struct Other {};
    std::variant<Open, Close, Panel, Other> value;
  };
  Effect<Action> reduce(State& state, const Action& action) const {
    std::visit(
        [&](const auto& a) {
          using C = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<C, Action::Open>) state.panel = 0;
          if constexpr (std::is_same_v<C, Action::Close>) state.panel.reset();
          if constexpr (std::is_same_v<C, Action::Panel>) {
            if (state.panel) *state.panel += a.add;
          }
          if constexpr (std::is_same_v<C, Action::Other>) ++state.other;
        },
        action.value);
    return Effect<Action>::none();
  }
};

TEST(ScopedStore, SeesItsPartSendsItsActionsAndHearsOnlyItsChanges) {
  Store<Root> store(Root::State{}, std::make_shared<ManualExecutor>());
  auto panel = viewOf(store).scope<int, int>(
      [](const Root::State& s) { return s.panel ? &*s.panel : nullptr; },
      [](int add) { return Root::Action{Root::Action::Panel{add}}; });

  std::vector<std::optional<int>> seen;
  auto observation = panel.observe(
      [&](const int* v) { seen.push_back(v ? std::optional<int>(*v) : std::nullopt); });

  EXPECT_EQ(panel.state(), nullptr);
  store.send({Root::Action::Other{}});  // another part changed: no notice
  store.send({Root::Action::Open{}});
  panel.send(2);
  panel.send(0);  // no change of the part: no notice
  store.send({Root::Action::Close{}});
  EXPECT_EQ(seen, (std::vector<std::optional<int>>{0, 2, std::nullopt}));

  observation.reset();
  store.send({Root::Action::Open{}});
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace trevio
