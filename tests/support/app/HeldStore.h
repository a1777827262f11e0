#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/runtime/ScopedStore.h"

namespace trevio::testing {

// A stand-in store for a window: the test sets the state the window shows and reads the
// actions the window sent, which change nothing. For screens whose every state is worth
// showing without driving a state machine there.
template <class S, class A>
class HeldStore {
 public:
  explicit HeldStore(std::optional<S> state = std::nullopt) : shared_(std::make_shared<Shared>()) {
    shared_->state = std::move(state);
  }

  ScopedStore<S, A> view() const {
    auto shared = shared_;
    return ScopedStore<S, A>(
        [shared]() -> const S* { return shared->state ? &*shared->state : nullptr; },
        [shared](A action) { shared->sent.push_back(std::move(action)); },
        [shared](std::function<void()> changed) {
          const int id = shared->nextId++;
          shared->observers.emplace(id, std::move(changed));
          return std::function<void()>([shared, id] { shared->observers.erase(id); });
        });
  }

  void set(std::optional<S> state) {
    shared_->state = std::move(state);
    auto observers = shared_->observers;
    for (auto& [id, observer] : observers) observer();
  }
  // Changes the held state in place, then tells the observers.
  void change(const std::function<void(S&)>& edit) {
    S next = *shared_->state;
    edit(next);
    set(std::move(next));
  }
  const S& state() const { return *shared_->state; }

  const std::vector<A>& sent() const { return shared_->sent; }
  void clearSent() { shared_->sent.clear(); }

 private:
  struct Shared {
    std::optional<S> state;
    std::vector<A> sent;
    std::map<int, std::function<void()>> observers;
    int nextId = 0;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace trevio::testing
