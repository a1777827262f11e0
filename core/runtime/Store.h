#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/runtime/Dependencies.h"
#include "core/runtime/Effect.h"
#include "core/runtime/Executor.h"
#include "core/runtime/IssueReporter.h"
#include "core/runtime/Task.h"

namespace trevio {

// A feature: a value holding only its dependency fields, with nested State and Action types
// and `Effect<Action> reduce(State&, const Action&) const`.
template <class F>
concept Feature = requires(const F& f, typename F::State& s, const typename F::Action& a) {
  { f.reduce(s, a) } -> std::same_as<Effect<typename F::Action>>;
};

// Runs one feature: owns its state, processes actions one at a time on the main executor and
// runs the effects that reduce steps return.
//
// Ordering: an action sent by an effect (Effect::send) is processed right after the current
// one, in FIFO order with other such sends, before anything a task delivers; a task's sends
// are posted to the executor and dropped if the task was cancelled by the moment of delivery.
template <Feature F>
class Store {
 public:
  using State = typename F::State;
  using Action = typename F::Action;
  // Called after each action is reduced, with the state after it (test stores record these).
  using ProcessedHook = std::function<void(const Action&, const State&)>;

  // Builds the feature inside `registry`, so its dependency fields capture it; reduce steps run
  // with `registry` as the current registry.
  Store(State initial, ExecutorRef executor, DependencyRegistry registry = {})
      : impl_(
            std::make_shared<Impl>(std::move(initial), std::move(executor), std::move(registry))) {}
  ~Store() {
    if (impl_) impl_->root->cancel();
  }
  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void send(Action action) { impl_->send(std::move(action)); }
  const State& state() const { return impl_->state; }
  const F& feature() const { return impl_->feature; }
  const ExecutorRef& executor() const { return impl_->executor; }

  // Called after a send whose processing changed the state (compared with State's equality).
  std::uint64_t observe(std::function<void(const State&)> observer) {
    const auto id = impl_->nextObserverId++;
    impl_->observers.emplace(id, std::move(observer));
    return id;
  }
  void removeObserver(std::uint64_t id) { impl_->observers.erase(id); }

  // Running tasks plus actions on their way back to the store.
  std::int64_t effectsInFlight() const { return impl_->root->liveCount(); }
  // Cancels every running effect; the tasks unwind when the executor next runs.
  void cancelAllEffects() {
    impl_->root->cancel();
    impl_->root = CancelToken::make();
    impl_->cancellables.clear();
  }

  void setProcessedHook(ProcessedHook hook) { impl_->hook = std::move(hook); }

 private:
  struct Impl : std::enable_shared_from_this<Impl> {
    Impl(State initial, ExecutorRef exec, DependencyRegistry reg)
        : state(std::move(initial)),
          feature(withDependencies(reg, [] { return F{}; })),
          registry(std::move(reg)),
          executor(std::move(exec)) {}

    State state;
    F feature;
    DependencyRegistry registry;
    ExecutorRef executor;
    CancelTokenRef root = CancelToken::make();
    std::unordered_map<EffectId, std::vector<CancelTokenRef>, EffectIdHash> cancellables;
    std::deque<Action> queue;
    bool processing = false;
    std::map<std::uint64_t, std::function<void(const State&)>> observers;
    std::uint64_t nextObserverId = 1;
    ProcessedHook hook;

    void send(Action action) {
      queue.push_back(std::move(action));
      if (processing) return;
      processing = true;
      std::optional<State> before;
      if (!observers.empty()) before = state;
      while (!queue.empty()) {
        Action next = std::move(queue.front());
        queue.pop_front();
        Effect<Action> effect =
            withDependencies(registry, [&] { return feature.reduce(state, next); });
        if (hook) hook(next, state);
        start(effect, root, std::nullopt);
      }
      processing = false;
      if (before && !(*before == state)) notifyObservers();
    }

    // An observer may add or remove observers while it runs: one added now waits for the next
    // change, one removed now is not called any more (its owner may be gone), and the one
    // running stays alive until it returns even when it removes itself.
    void notifyObservers() {
      std::vector<std::uint64_t> ids;
      ids.reserve(observers.size());
      for (const auto& entry : observers) ids.push_back(entry.first);
      for (const auto id : ids) {
        auto it = observers.find(id);
        if (it == observers.end()) continue;
        const auto observer = it->second;
        observer(state);
      }
    }

    static Task<> runOperation(typename Effect<Action>::Operation operation, Send<Action> send) {
      co_await operation(std::move(send));
    }

    void start(const Effect<Action>& effect, const CancelTokenRef& parent,
               const std::optional<EffectId>& prefix) {
      using Nodes = detail::EffectNodes<Action>;
      std::visit(
          [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, typename Nodes::SendNow>) {
              queue.push_back(n.action);
            } else if constexpr (std::is_same_v<N, typename Nodes::Run>) {
              startTask(n.operation, parent);
            } else if constexpr (std::is_same_v<N, typename Nodes::Merge>) {
              for (const auto& e : n.effects) start(e, parent, prefix);
            } else if constexpr (std::is_same_v<N, typename Nodes::Cancellable>) {
              startCancellable(n, parent, prefix);
            } else if constexpr (std::is_same_v<N, typename Nodes::Cancel>) {
              cancel(prefix ? n.id.scopedUnder(*prefix) : n.id);
            } else if constexpr (std::is_same_v<N, typename Nodes::Scoped>) {
              auto token = CancelToken::make(parent);
              token->linkTo(n.token);
              start(n.inner, token, prefix ? n.prefix.scopedUnder(*prefix) : n.prefix);
            } else if constexpr (std::is_same_v<N, typename Nodes::CancelToken>) {
              n.token->cancel();
            }
          },
          effect.node());
    }

    void startTask(const typename Effect<Action>::Operation& operation,
                   const CancelTokenRef& parent) {
      auto token = CancelToken::make(parent);
      token->retain();
      Send<Action> send([weak = this->weak_from_this(), token, exec = executor](Action action) {
        token->retain();
        exec->post([weak, token, action = std::move(action)]() mutable {
          if (!token->isCancelled()) {
            if (auto self = weak.lock()) self->send(std::move(action));
          }
          token->release();
        });
      });
      spawn(runOperation(operation, std::move(send)), TaskContext{executor, token},
            [token](std::exception_ptr error) {
              if (error) reportEffectError(error);
              token->release();
            });
    }

    void startCancellable(const typename detail::EffectNodes<Action>::Cancellable& n,
                          const CancelTokenRef& parent, const std::optional<EffectId>& prefix) {
      EffectId id = prefix ? n.id.scopedUnder(*prefix) : n.id;
      if (n.cancelInFlight) cancel(id);
      auto token = CancelToken::make(parent);
      token->retain();  // nothing may look idle while the inner effect starts
      cancellables[id].push_back(token);
      token->setOnIdle([weak = this->weak_from_this(), id, t = std::weak_ptr(token)] {
        auto self = weak.lock();
        auto token = t.lock();
        if (!self || !token) return;
        auto it = self->cancellables.find(id);
        if (it == self->cancellables.end()) return;
        std::erase(it->second, token);
        if (it->second.empty()) self->cancellables.erase(it);
      });
      start(n.inner, token, prefix);
      token->release();
    }

    void cancel(const EffectId& id) {
      auto it = cancellables.find(id);
      if (it == cancellables.end()) return;
      auto tokens = std::move(it->second);
      cancellables.erase(it);
      for (auto& token : tokens) token->cancel();
    }

    static void reportEffectError(std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const CancellationError&) {
        // The normal way for a cancelled effect to end.
      } catch (const std::exception& e) {
        reportIssue(std::string("An effect ended with an unhandled error: ") + e.what());
      } catch (...) {
        reportIssue("An effect ended with an unhandled error of unknown type");
      }
    }
  };

  std::shared_ptr<Impl> impl_;
};

}  // namespace trevio
