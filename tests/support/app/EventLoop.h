#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/runtime/CancelToken.h"
#include "core/runtime/Task.h"

namespace trevio::testing {

// Spins the Qt event loop of this thread until `done` holds or `timeout` has passed; returns
// whether `done` held. What is due when the time is up is handled first, however little of the
// time the thread got.
bool runEventLoopUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Spins the event loop for a span of real time, and at its end handles what is due.
void runEventLoopFor(std::chrono::milliseconds span);

// A task started on the Qt main executor, with the means to cancel it and wait for its end.
template <class T>
class RunningTask {
 public:
  RunningTask(Task<T> task, ExecutorRef executor) : token_(CancelToken::make()) {
    spawn(capture(std::move(task), outcome_), TaskContext{std::move(executor), token_});
  }

  void cancel() { token_->cancel(); }
  bool isDone() const { return outcome_->done; }

  // Waits for the end and answers the result, or rethrows what the task threw.
  T wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (!runEventLoopUntil([this] { return outcome_->done; }, timeout)) {
      token_->cancel();
      runEventLoopUntil([this] { return outcome_->done; }, std::chrono::seconds(5));
      throw std::runtime_error("task did not finish in time");
    }
    if (outcome_->error) std::rethrow_exception(outcome_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome_->value);
  }

 private:
  struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, Unit, T>> value;
  };

  static Task<> capture(Task<T> task, std::shared_ptr<Outcome> out) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        out->value = Unit{};
      } else {
        out->value = co_await std::move(task);
      }
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  }

  CancelTokenRef token_;
  std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
};

// Runs `task` on `executor` to its end and answers its result (or rethrows its error).
template <class T>
T runToEnd(Task<T> task, ExecutorRef executor,
           std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return RunningTask<T>(std::move(task), std::move(executor)).wait(timeout);
}

}  // namespace trevio::testing
