#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/runtime/CancelToken.h"
#include "core/runtime/Effect.h"

namespace trevio {

// The active case of an action, or null. Actions keep their cases in a member variant named
// `value`: `if (auto* e = caseOf<Action::FileEvent>(action)) ...`.
template <class Case, class Action>
const Case* caseOf(const Action& action) {
  return std::get_if<Case>(&action.value);
}

template <class Case, class Action>
bool isCase(const Action& action) {
  return caseOf<Case>(action) != nullptr;
}

// One case of an action as a value: `embed` wraps a payload into the action, `extract` finds
// it again (null when the action holds another case). `Member` is the case's payload field; a
// case without payload embeds from nothing and extracts the case itself.
//   static constexpr CasePath<Action, Capture, &Capture::action> capture{};
//   Action::capture(childAction); Action::capture.extract(action);
template <class Action, class Case, auto Member = nullptr>
struct CasePath {
  using Value = std::remove_cvref_t<decltype(std::declval<const Case&>().*Member)>;

  static Action embed(Value value) { return Action{Case{std::move(value)}}; }
  static const Value* extract(const Action& action) {
    const Case* c = caseOf<Case>(action);
    return c ? &(c->*Member) : nullptr;
  }
  Action operator()(Value value) const { return embed(std::move(value)); }
};

template <class Action, class Case>
struct CasePath<Action, Case, nullptr> {
  static Action embed() { return Action{Case{}}; }
  static const Case* extract(const Action& action) { return caseOf<Case>(action); }
  Action operator()() const { return embed(); }
};

// Runs `child` on its part of the parent's state for the actions `extract` finds for it
// (a `const ChildAction*` or null), delivering the child's actions embedded by `embed`.
template <class Child, class ParentAction, class Extract, class Embed>
Effect<ParentAction> scope(const Child& child, typename Child::State& childState,
                           const ParentAction& action, Extract extract, Embed embed) {
  if (const auto* childAction = extract(action)) {
    return child.reduce(childState, *childAction).template map<ParentAction>(embed);
  }
  return Effect<ParentAction>::none();
}

// The same, with the child's case given as a case path.
template <class Child, class ParentAction, class Case, auto Member>
Effect<ParentAction> scope(const Child& child, typename Child::State& childState,
                           const ParentAction& action, CasePath<ParentAction, Case, Member> path) {
  return scope(
      child, childState, action, [path](const ParentAction& a) { return path.extract(a); },
      [path](typename Child::Action a) { return path.embed(std::move(a)); });
}

// Runs `reduce`, then `reaction(old, new, state)` when `value(state)` changed during it.
// Watchers never fire at construction: only a change made by an action counts.
template <class State, class Action, class Reduce, class Value, class Reaction>
Effect<Action> onChange(State& state, Reduce&& reduce, Value&& value, Reaction&& reaction) {
  const auto before = value(std::as_const(state));
  Effect<Action> effect = reduce();
  const auto after = value(std::as_const(state));
  if (before == after) return effect;
  return Effect<Action>::merge(std::move(effect), reaction(before, after, state));
}

// The slot of an optional child presented by its parent (an upload panel). Each present()
// makes a new instance, with its own cancellation token, even when the new state equals the
// old one; equality compares only the child state.
template <class ChildState>
class PresentationState {
 public:
  PresentationState() = default;

  void present(ChildState state) {
    value_ = std::move(state);
    instance_ = nextInstance();
    token_ = CancelToken::make();
  }
  void dismiss() {
    value_.reset();
    instance_ = 0;
    token_.reset();
  }

  bool isPresented() const { return value_.has_value(); }
  explicit operator bool() const { return isPresented(); }
  ChildState& operator*() { return *value_; }
  const ChildState& operator*() const { return *value_; }
  ChildState* operator->() { return &*value_; }
  const ChildState* operator->() const { return &*value_; }
  const std::optional<ChildState>& value() const { return value_; }

  // 0 while nothing is presented.
  std::uint64_t instance() const { return instance_; }
  const CancelTokenRef& token() const { return token_; }

  bool operator==(const PresentationState& other) const { return value_ == other.value_; }

 private:
  static std::uint64_t nextInstance() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
  }

  std::optional<ChildState> value_;
  std::uint64_t instance_ = 0;
  CancelTokenRef token_;
};

// The action of a presented child: an action for the child, or a request to dismiss it.
template <class ChildAction>
struct PresentationAction {
  struct Dismiss {
    bool operator==(const Dismiss&) const = default;
  };
  struct Presented {
    ChildAction action;
    bool operator==(const Presented& other) const requires std::equality_comparable<ChildAction> {
      return action == other.action;
    }
  };
  std::variant<Dismiss, Presented> value;

  // Comparable when the child's actions are.
  bool operator==(
      const PresentationAction& other) const requires std::equality_comparable<ChildAction> {
    return value == other.value;
  }

  static PresentationAction dismiss() { return {Dismiss{}}; }
  static PresentationAction presented(ChildAction action) { return {Presented{std::move(action)}}; }

  const ChildAction* presentedAction() const {
    const auto* p = std::get_if<Presented>(&value);
    return p ? &p->action : nullptr;
  }
  bool isDismiss() const { return std::holds_alternative<Dismiss>(value); }
};

namespace detail {
struct PresentationInstance {
  std::uint64_t id;
  bool operator==(const PresentationInstance&) const = default;
};
}  // namespace detail

}  // namespace trevio

template <>
struct std::hash<trevio::detail::PresentationInstance> {
  std::size_t operator()(const trevio::detail::PresentationInstance& i) const noexcept {
    return std::hash<std::uint64_t>{}(i.id);
  }
};

namespace trevio {

// Optional presentation, in this order:
//  1. a `presented` action reaches `child` only while an instance exists; its effects run
//     beneath that instance (its identifiers placed under it);
//  2. `parent()` runs for every action (the parent's own steps);
//  3. after `dismiss` the slot is cleared; when the slot then holds another instance than
//     before (replaced or cleared), every effect of the old instance is cancelled, and nothing
//     it would still deliver reaches a later instance.
// `extract` finds the child's presentation action in a parent action (or null); `embed` wraps
// a presentation action into a parent action.
template <class Child, class ParentAction, class Extract, class Embed, class Parent>
Effect<ParentAction> reducePresentation(const Child& child,
                                        PresentationState<typename Child::State>& slot,
                                        const ParentAction& action, Extract extract, Embed embed,
                                        Parent&& parent) {
  using ChildAction = typename Child::Action;
  using PA = PresentationAction<ChildAction>;
  const std::uint64_t instanceBefore = slot.instance();
  const CancelTokenRef tokenBefore = slot.token();

  std::vector<Effect<ParentAction>> effects;
  const PA* presentation = extract(action);
  if (presentation != nullptr) {
    if (const ChildAction* childAction = presentation->presentedAction(); childAction && slot) {
      effects.push_back(
          child.reduce(*slot, *childAction)
              .template map<ParentAction>(
                  [embed](ChildAction a) { return embed(PA::presented(std::move(a))); })
              .scoped(slot.token(), EffectId(detail::PresentationInstance{slot.instance()})));
    }
  }
  effects.push_back(parent());
  if (presentation != nullptr && presentation->isDismiss()) slot.dismiss();
  if (instanceBefore != 0 && slot.instance() != instanceBefore) {
    effects.push_back(Effect<ParentAction>::cancelToken(tokenBefore));
  }
  return Effect<ParentAction>::merge(std::move(effects));
}

}  // namespace trevio
