#pragma once

// Runs a task or drains a stream to its end on a manual executor, for tests of endpoints and
// helpers that are awaited outside a store.

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/runtime/AsyncStream.h"
#include "core/runtime/CancelToken.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/Task.h"

namespace trevio {

namespace testing_detail {
inline void runToEnd(Task<> task) {
  auto executor = std::make_shared<ManualExecutor>();
  std::exception_ptr error;
  spawn(std::move(task), TaskContext{executor, CancelToken::make()},
        [&](std::exception_ptr e) { error = e; });
  executor->runUntilIdle();
  if (error) std::rethrow_exception(error);
}
}  // namespace testing_detail

// The task's result; rethrows what it threw.
template <class T>
T runTask(Task<T> task) {
  std::optional<T> out;
  testing_detail::runToEnd([](Task<T> t, std::optional<T>& o) -> Task<> {
    o = co_await std::move(t);
  }(std::move(task), out));
  return std::move(*out);
}

inline void runTask(Task<> task) {
  testing_detail::runToEnd(std::move(task));
}

// What a stream delivered until it ended; rethrows the error it ended with.
template <class T>
std::vector<T> drain(AsyncStream<T> stream) {
  std::vector<T> out;
  testing_detail::runToEnd([](AsyncStream<T> s, std::vector<T>& o) -> Task<> {
    while (auto next = co_await s.next()) o.push_back(std::move(*next));
  }(std::move(stream), out));
  return out;
}

}  // namespace trevio
