#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "core/runtime/Effect.h"

namespace trevio::testing {

// A feature whose reduce step is a script the test installs: it records every action it
// processes, so tests of the runtime read as the order in which things happened.
struct ScriptedFeature {
  struct State {
    std::vector<std::string> log;
    bool operator==(const State&) const = default;
    friend void to_json(nlohmann::json& j, const State& s) { j = {{"log", s.log}}; }
  };
  struct Action {
    std::string name;
    bool operator==(const Action&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Action& a) { return os << a.name; }
  };
  using Script = std::function<Effect<Action>(State&, const Action&)>;

  static Script& script() {
    static Script s;
    return s;
  }

  Effect<Action> reduce(State& state, const Action& action) const {
    state.log.push_back(action.name);
    return script() ? script()(state, action) : Effect<Action>::none();
  }
};

// Installs a script for the life of a test.
class ScopedScript {
 public:
  explicit ScopedScript(ScriptedFeature::Script script) {
    ScriptedFeature::script() = std::move(script);
  }
  ~ScopedScript() { ScriptedFeature::script() = nullptr; }
};

}  // namespace trevio::testing
