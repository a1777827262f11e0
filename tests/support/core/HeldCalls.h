#pragma once

// Calls of an asynchronous endpoint that stay suspended until the test answers them, for
// scenarios where work overlaps (two checks in flight, an installation still running).

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/runtime/Task.h"

namespace trevio::testing {

template <class T>
class HeldCalls {
 public:
  // The endpoint body: `client.check = held.endpoint();`.
  auto endpoint() const {
    return [calls = calls_]() -> Task<T> { co_return co_await wait(calls); };
  }

  std::size_t count() const { return calls_->size(); }

  // Answers the call made `index`-th (from 0); the caller resumes when the executor next runs.
  void answer(std::size_t index, T value) const { calls_->at(index)(std::move(value)); }
  // Ends that call with `error` thrown.
  template <class E>
  void fail(std::size_t index, E error) const {
    calls_->at(index).fail(std::make_exception_ptr(std::move(error)));
  }

 private:
  static auto wait(std::shared_ptr<std::vector<Resumer<T>>> calls) {
    return suspendUntil<T>([calls](Resumer<T> resume, const TaskContext&) {
      calls->push_back(resume);
      return std::function<void()>();
    });
  }

  std::shared_ptr<std::vector<Resumer<T>>> calls_ = std::make_shared<std::vector<Resumer<T>>>();
};

}  // namespace trevio::testing
