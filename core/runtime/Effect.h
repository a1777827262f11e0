#pragma once

#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "core/runtime/CancelToken.h"
#include "core/runtime/Describe.h"
#include "core/runtime/Task.h"

namespace trevio {

namespace detail {
template <class T>
concept StdHashable = requires(const T& v) {
  { std::hash<T>{}(v) } -> std::convertible_to<std::size_t>;
};
}  // namespace detail

// The identifier under which effects can be cancelled: any equality-comparable value. Its
// type is part of it, so two features' `CancelID`s never collide; a presented child's
// identifiers are also prefixed with the instance they belong to. Text is kept as its own copy:
// a literal or a view would otherwise compare by address or outlive the characters it shows.
class EffectId {
 public:
  template <class T>
  requires(!std::same_as<std::decay_t<T>, EffectId> && std::equality_comparable<T>)
      EffectId(T value) {  // NOLINT(google-explicit-constructor): identifiers read as plain values
    if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                  std::is_same_v<T, std::string_view>) {
      path_.push_back(Component::of(std::string(value)));
    } else {
      path_.push_back(Component::of(std::move(value)));
    }
  }

  // This identifier placed under `prefix`: equal only to identifiers placed under an equal
  // prefix.
  EffectId scopedUnder(const EffectId& prefix) const {
    EffectId out = prefix;
    out.path_.insert(out.path_.end(), path_.begin(), path_.end());
    return out;
  }

  bool operator==(const EffectId& other) const {
    if (path_.size() != other.path_.size()) return false;
    for (std::size_t i = 0; i < path_.size(); ++i) {
      if (!(path_[i] == other.path_[i])) return false;
    }
    return true;
  }
  std::size_t hash() const {
    std::size_t h = 0;
    for (const auto& c : path_) h = h * 31 + (c.type.hash_code() ^ c.hash);
    return h;
  }
  std::string description() const {
    std::string out;
    for (const auto& c : path_) out += (out.empty() ? "" : "/") + c.describe(c.value.get());
    return out;
  }

 private:
  struct Component {
    std::type_index type = typeid(void);
    std::size_t hash = 0;
    std::shared_ptr<const void> value;
    bool (*equal)(const void*, const void*) = nullptr;
    std::string (*describe)(const void*) = nullptr;

    template <class T>
    static Component of(T value) {
      Component c;
      c.type = typeid(T);
      if constexpr (detail::StdHashable<T>) c.hash = std::hash<T>{}(value);
      c.value = std::make_shared<const T>(std::move(value));
      c.equal = [](const void* a, const void* b) {
        return *static_cast<const T*>(a) == *static_cast<const T*>(b);
      };
      c.describe = [](const void* v) { return trevio::describe(*static_cast<const T*>(v)); };
      return c;
    }
    bool operator==(const Component& o) const {
      return type == o.type && hash == o.hash && equal(value.get(), o.value.get());
    }
  };

  std::vector<Component> path_;
};

struct EffectIdHash {
  std::size_t operator()(const EffectId& id) const { return id.hash(); }
};

// Handed to a running effect: delivers an action to the store on the main executor, unless
// the effect has been cancelled by the moment of delivery.
template <class Action>
class Send {
 public:
  Send() = default;
  explicit Send(std::function<void(Action)> deliver) : deliver_(std::move(deliver)) {}

  void operator()(Action action) const { deliver_(std::move(action)); }

 private:
  std::function<void(Action)> deliver_;
};

template <class Action>
class Effect;

namespace detail {

template <class Action>
struct EffectNodes {
  using E = Effect<Action>;
  using Operation = std::function<Task<>(Send<Action>)>;

  struct None {};
  struct SendNow {
    Action action;
  };
  struct Run {
    Operation operation;
  };
  struct Merge {
    std::vector<E> effects;
  };
  struct Cancellable {
    EffectId id;
    bool cancelInFlight;
    E inner;
  };
  struct Cancel {
    EffectId id;
  };
  // Runs `inner` beneath a token owned by someone else (a presented child instance), with
  // every identifier inside placed under `prefix`.
  struct Scoped {
    CancelTokenRef token;
    EffectId prefix;
    E inner;
  };
  struct CancelToken {
    CancelTokenRef token;
  };
  using Node = std::variant<None, SendNow, Run, Merge, Cancellable, Cancel, Scoped, CancelToken>;
};

}  // namespace detail

// What a reduce step asks the store to do after it returns. Effects are plain descriptions:
// nothing runs until the store starts them.
template <class Action>
class Effect {
  using Nodes = detail::EffectNodes<Action>;

 public:
  using Operation = std::function<Task<>(Send<Action>)>;
  using Node = typename Nodes::Node;

  Effect();

  static Effect none() { return Effect(); }

  // An action processed right after the current one, before anything a task delivers later.
  static Effect send(Action action);

  // Starts `operation` as a task. Whatever it captured lives as long as the task: the store
  // keeps the operation alive until the task ends.
  static Effect run(Operation operation);

  // Starts every member at once, in the listed order; ends when the last one ends.
  static Effect merge(std::vector<Effect> effects);
  template <class... Es>
  requires(std::same_as<std::decay_t<Es>, Effect>&&...) static Effect merge(Es&&... effects) {
    std::vector<Effect> list;
    (list.push_back(std::forward<Es>(effects)), ...);
    return merge(std::move(list));
  }

  // Ends every running effect registered under `id`.
  static Effect cancel(EffectId id);

  // Ends everything running beneath `token` (a presented child instance).
  static Effect cancelToken(CancelTokenRef token);

  // Registers this effect under `id`. With `cancelInFlight`, the effects already running under
  // `id` are cancelled first; otherwise they go on beside it.
  Effect cancellable(EffectId id, bool cancelInFlight = false) const;

  // Runs this effect beneath `token`, with its identifiers placed under `prefix`.
  Effect scoped(CancelTokenRef token, EffectId prefix) const;

  // The same effect delivering its actions embedded into a parent's action type.
  template <class Parent, class Embed>
  Effect<Parent> map(Embed embed) const;

  bool isNone() const;
  const Node& node() const { return *node_; }

 private:
  static Effect make(Node node) { return Effect(std::make_shared<const Node>(std::move(node))); }
  explicit Effect(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

template <class Action>
Effect<Action>::Effect() : node_(std::make_shared<const Node>(typename Nodes::None{})) {}

template <class Action>
Effect<Action> Effect<Action>::send(Action action) {
  return make(typename Nodes::SendNow{std::move(action)});
}

template <class Action>
Effect<Action> Effect<Action>::run(Operation operation) {
  return make(typename Nodes::Run{std::move(operation)});
}

template <class Action>
Effect<Action> Effect<Action>::merge(std::vector<Effect> effects) {
  std::vector<Effect> kept;
  for (auto& e : effects) {
    if (!e.isNone()) kept.push_back(std::move(e));
  }
  if (kept.empty()) return none();
  if (kept.size() == 1) return std::move(kept.front());
  return make(typename Nodes::Merge{std::move(kept)});
}

template <class Action>
Effect<Action> Effect<Action>::cancel(EffectId id) {
  return make(typename Nodes::Cancel{std::move(id)});
}

template <class Action>
Effect<Action> Effect<Action>::cancelToken(CancelTokenRef token) {
  return make(typename Nodes::CancelToken{std::move(token)});
}

template <class Action>
Effect<Action> Effect<Action>::cancellable(EffectId id, bool cancelInFlight) const {
  if (isNone()) return *this;
  return make(typename Nodes::Cancellable{std::move(id), cancelInFlight, *this});
}

template <class Action>
Effect<Action> Effect<Action>::scoped(CancelTokenRef token, EffectId prefix) const {
  if (isNone()) return *this;
  return make(typename Nodes::Scoped{std::move(token), std::move(prefix), *this});
}

template <class Action>
bool Effect<Action>::isNone() const {
  return std::holds_alternative<typename Nodes::None>(*node_);
}

template <class Action>
template <class Parent, class Embed>
Effect<Parent> Effect<Action>::map(Embed embed) const {
  using P = Effect<Parent>;
  return std::visit(
      [&](const auto& n) -> P {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, typename Nodes::None>) {
          return P::none();
        } else if constexpr (std::is_same_v<N, typename Nodes::SendNow>) {
          return P::send(embed(n.action));
        } else if constexpr (std::is_same_v<N, typename Nodes::Run>) {
          return P::run([operation = n.operation, embed](Send<Parent> send) {
            return operation(Send<Action>([send, embed](Action a) { send(embed(std::move(a))); }));
          });
        } else if constexpr (std::is_same_v<N, typename Nodes::Merge>) {
          std::vector<P> mapped;
          for (const auto& e : n.effects) mapped.push_back(e.template map<Parent>(embed));
          return P::merge(std::move(mapped));
        } else if constexpr (std::is_same_v<N, typename Nodes::Cancellable>) {
          return n.inner.template map<Parent>(embed).cancellable(n.id, n.cancelInFlight);
        } else if constexpr (std::is_same_v<N, typename Nodes::Cancel>) {
          return P::cancel(n.id);
        } else if constexpr (std::is_same_v<N, typename Nodes::Scoped>) {
          return n.inner.template map<Parent>(embed).scoped(n.token, n.prefix);
        } else {
          return P::cancelToken(n.token);
        }
      },
      *node_);
}

}  // namespace trevio
