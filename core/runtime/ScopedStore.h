#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/runtime/Store.h"

namespace trevio {

// A view of one part of a store, for a window: it reads that part's state (absent while the
// part does not exist, such as a closed upload panel), sends the part's actions embedded into
// the store's, and tells its observers when that part changed. Windows depend on this, never
// on the whole root store, so each can be shown against a store of its own feature in tests.
template <class S, class A>
class ScopedStore {
 public:
  using Read = std::function<const S*()>;
  using Dispatch = std::function<void(A)>;
  // Subscribes a change callback to the underlying store; answers a function that unsubscribes.
  using Subscribe = std::function<std::function<void()>(std::function<void()>)>;

  ScopedStore(Read read, Dispatch dispatch, Subscribe subscribe)
      : read_(std::move(read)), dispatch_(std::move(dispatch)), subscribe_(std::move(subscribe)) {}

  const S* state() const { return read_(); }
  void send(A action) const { dispatch_(std::move(action)); }

  // Calls `observer` with the part's state (or null) after each change of it; keeps the
  // subscription while the returned handle lives.
  class Observation {
   public:
    Observation() = default;
    explicit Observation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Observation(Observation&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
    Observation& operator=(Observation&& o) noexcept {
      if (this != &o) {
        reset();
        cancel_ = std::exchange(o.cancel_, nullptr);
      }
      return *this;
    }
    ~Observation() { reset(); }
    void reset() {
      if (cancel_) std::exchange(cancel_, nullptr)();
    }

   private:
    std::function<void()> cancel_;
  };

  [[nodiscard]] Observation observe(std::function<void(const S*)> observer) const {
    struct Seen {
      std::optional<S> last;
    };
    auto seen = std::make_shared<Seen>();
    if (const S* now = read_()) seen->last = *now;
    return Observation(subscribe_([read = read_, seen, observer = std::move(observer)] {
      const S* now = read();
      const bool changed = now ? !seen->last || !(*seen->last == *now) : seen->last.has_value();
      if (!changed) return;
      if (now) {
        seen->last = *now;
      } else {
        seen->last.reset();
      }
      observer(now);
    }));
  }

  // A view of a part of this part.
  template <class T, class B>
  ScopedStore<T, B> scope(std::function<const T*(const S&)> part, std::function<A(B)> embed) const {
    return ScopedStore<T, B>(
        [read = read_, part] {
          const S* whole = read();
          return whole ? part(*whole) : nullptr;
        },
        [dispatch = dispatch_, embed](B action) { dispatch(embed(std::move(action))); },
        subscribe_);
  }

 private:
  Read read_;
  Dispatch dispatch_;
  Subscribe subscribe_;
};

// The whole store as a view.
template <Feature F>
ScopedStore<typename F::State, typename F::Action> viewOf(Store<F>& store) {
  return ScopedStore<typename F::State, typename F::Action>(
      [&store] { return &store.state(); },
      [&store](typename F::Action action) { store.send(std::move(action)); },
      [&store](std::function<void()> changed) {
        const auto id = store.observe([changed](const typename F::State&) { changed(); });
        return std::function<void()>([&store, id] { store.removeObserver(id); });
      });
}

}  // namespace trevio
