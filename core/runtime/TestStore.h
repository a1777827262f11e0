#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <utility>

#include "core/runtime/Composition.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Describe.h"
#include "core/runtime/IssueReporter.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/SharedSetting.h"
#include "core/runtime/Store.h"

namespace trevio {

// A store for tests. Exhaustive by default: every send states how the state changes, every
// action an effect delivers must be received in order (with its state change), and at the end
// no received action may be left over and no effect may still be running. Failures go through
// the runtime issue reporter at the test's own line, with expected against actual.
template <Feature F>
class TestStore {
 public:
  using State = typename F::State;
  using Action = typename F::Action;
  using Update = std::function<void(State&)>;
  using Location = std::source_location;

  explicit TestStore(State initial,
                     const std::function<void(DependencyRegistry&)>& dependencies = {},
                     std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>(),
                     Location at = Location::current())
      : executor_(std::move(executor)),
        expected_(initial),
        store_(std::move(initial), executor_, makeRegistry(dependencies)),
        createdAt_(at) {
    store_.setProcessedHook([this](const Action& action, const State& after) {
      if (awaitingSent_) {
        awaitingSent_ = false;
        sentState_ = after;
      } else {
        received_.push_back({action, after});
      }
    });
  }

  ~TestStore() {
    if (!finished_) finish(createdAt_);
  }
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  const State& state() const { return store_.state(); }
  const std::shared_ptr<ManualExecutor>& executor() const { return executor_; }
  // With exhaustivity off, a send or receive checks only what its update states, a receive
  // skips the actions before the expected one (and waits for it while anything still runs that
  // can deliver it), and leftovers at the end are not failures.
  void setExhaustive(bool exhaustive) { exhaustive_ = exhaustive; }
  void setReceiveTimeout(std::chrono::milliseconds timeout) { receiveTimeout_ = timeout; }

  void send(Action action, const Update& update = {}, Location at = Location::current()) {
    if (!received_.empty() && exhaustive_) {
      fail(at, "Must handle " + std::to_string(received_.size()) +
                   " received action(s) before sending an action:\n" + describeReceived());
    }
    received_.clear();
    awaitingSent_ = true;
    store_.send(std::move(action));
    awaitingSent_ = false;
    check(at, update, sentState_, "send");
    executor_->runUntilIdle();
  }

  // Receives the next delivered action, compared with `expected`.
  void receive(const Action& expected, const Update& update = {},
               Location at = Location::current()) requires std::equality_comparable<Action> {
    receiveMatching([&](const Action& a) { return a == expected; }, describe(expected), update, at);
  }

  // Receives the next delivered action of case `Case` (any payload, or one `matches` accepts).
  template <class Case>
  void receive(const Update& update = {}, Location at = Location::current()) {
    receiveMatching([](const Action& a) { return caseOf<Case>(a) != nullptr; }, typeName<Case>(),
                    update, at);
  }
  template <class Case>
  void receive(const std::function<bool(const Case&)>& matches, const Update& update = {},
               Location at = Location::current()) {
    receiveMatching(
        [&](const Action& a) {
          const Case* c = caseOf<Case>(a);
          return c != nullptr && matches(*c);
        },
        typeName<Case>(), update, at);
  }

  // Receives the next delivered action that `matches` accepts.
  void receiveWhere(const std::function<bool(const Action&)>& matches, const Update& update = {},
                    Location at = Location::current()) {
    receiveMatching(matches, "an action matching the predicate", update, at);
  }

  // Runs queued work (task resumptions, deliveries) without advancing any test clock.
  void runUntilIdle() { executor_->runUntilIdle(); }

  void skipReceivedActions() {
    executor_->runUntilIdle();
    if (!received_.empty()) expected_ = received_.back().state;
    received_.clear();
  }

  // Cancels whatever is still running, without failing; for tests that end mid-flow on purpose.
  void cancelInFlightEffects() {
    store_.cancelAllEffects();
    executor_->runUntilIdle();
  }

  std::int64_t effectsInFlight() const { return store_.effectsInFlight(); }

  // Checks the end of the test: nothing received left over, nothing still running. Runs once;
  // the destructor calls it when the test did not.
  void finish(Location at = Location::current()) {
    finished_ = true;
    executor_->runUntilIdle();
    if (exhaustive_ && !received_.empty()) {
      fail(at, "The store received " + std::to_string(received_.size()) +
                   " unexpected action(s):\n" + describeReceived());
    }
    if (exhaustive_ && store_.effectsInFlight() > 0) {
      fail(at, std::to_string(store_.effectsInFlight()) +
                   " effect(s) still running (or delivering) at the end of the test. Every effect "
                   "must end, or the test must cancel it explicitly.");
    }
    store_.cancelAllEffects();
    executor_->runUntilIdle();
  }

 private:
  struct Received {
    Action action;
    State state;
  };

  static DependencyRegistry makeRegistry(const std::function<void(DependencyRegistry&)>& deps) {
    DependencyRegistry registry;
    if (deps) deps(registry);
    return registry;
  }

  static std::string describeAction(const Action& action) {
    if constexpr (requires { action.value; }) {
      return describe(action.value);
    } else {
      return describe(action);
    }
  }

  std::string describeReceived() const {
    std::string out;
    for (const auto& r : received_) out += "  - " + describeAction(r.action) + "\n";
    return out;
  }

  void receiveMatching(const std::function<bool(const Action&)>& matches,
                       const std::string& expectation, const Update& update, Location at) {
    if (!exhaustive_) return receiveSkipping(matches, expectation, update, at);
    if (received_.empty()) {
      executor_->runUntil([this] { return !received_.empty(); }, receiveTimeout_);
    }
    if (received_.empty()) {
      fail(at, "Expected to receive " + expectation + ", but no action was received.");
      return;
    }
    Received next = std::move(received_.front());
    received_.pop_front();
    if (!matches(next.action)) {
      fail(at, "Received an unexpected action.\n  expected: " + expectation +
                   "\n  received: " + describeAction(next.action));
    }
    check(at, update, next.state, "receive");
  }

  // Skips actions that do not match, waiting for more while anything is still running that can
  // deliver one, up to the receive time-out.
  void receiveSkipping(const std::function<bool(const Action&)>& matches,
                       const std::string& expectation, const Update& update, Location at) {
    std::string skipped;
    const auto deadline = std::chrono::steady_clock::now() + receiveTimeout_;
    const auto nothingCanDeliver = [this] {
      return store_.effectsInFlight() == 0 && !executor_->hasQueuedJobs();
    };
    for (;;) {
      while (!received_.empty() && !matches(received_.front().action)) {
        skipped += "  - " + describeAction(received_.front().action) + "\n";
        expected_ = received_.front().state;
        received_.pop_front();
      }
      const auto now = std::chrono::steady_clock::now();
      if (!received_.empty() || nothingCanDeliver() || now >= deadline) break;
      executor_->runUntil([&] { return !received_.empty() || nothingCanDeliver(); },
                          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                              std::chrono::milliseconds(1));
    }
    if (received_.empty()) {
      fail(at, "Expected to receive " + expectation +
                   (skipped.empty() ? ", but no action was received."
                                    : ", but received only:\n" + skipped));
      return;
    }
    Received next = std::move(received_.front());
    received_.pop_front();
    check(at, update, next.state, "receive");
  }

  void check(Location at, const Update& update, const State& actual, const char* what) {
    State expected = exhaustive_ ? expected_ : actual;
    if (update) {
      SharedSettingExpectation expectation;
      update(expected);
    }
    if (!(expected == actual)) {
      fail(at, std::string("State after ") + what + " differs from the expected state:\n" +
                   describeDifference(expected, actual));
    }
    expected_ = actual;
  }

  void fail(Location at, const std::string& message) {
    reportIssue(RuntimeIssue{message, at.file_name(), at.line(), at.column()});
  }

  std::shared_ptr<ManualExecutor> executor_;
  State expected_;
  Store<F> store_;
  Location createdAt_;
  std::deque<Received> received_;
  State sentState_ = expected_;
  bool awaitingSent_ = false;
  bool exhaustive_ = true;
  bool finished_ = false;
  std::chrono::milliseconds receiveTimeout_{1000};
};

}  // namespace trevio
