#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/runtime/Task.h"

namespace trevio {

// Worker threads for blocking work (hashing, file probes) so the main loop never blocks.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Any thread. Once the pool is shut down the job is dropped unrun: nothing is left to run it.
  void submit(std::function<void()> job);

  // Blocks until no job is queued or running, jobs submitted meanwhile included. Never from a
  // job of this pool.
  void waitUntilIdle();

  // The end of the process: takes no more jobs, lets the queued and running ones end, and joins
  // the threads. Idempotent.
  void shutDown();

  // The process-wide pool, created on first use.
  static ThreadPool& shared();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace detail {

// Starts `work` on the shared pool and hands its result (or what it threw) to `resume`.
template <class Value, class F>
auto onSharedPool(F work) {
  return [work = std::move(work)](Resumer<Value> resume, const TaskContext&) mutable {
    ThreadPool::shared().submit(
        [work = std::move(work), resume]() mutable { resumeWithOutcome(resume, work); });
    return std::function<void()>();
  };
}

template <class F>
using BlockingValue =
    std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, Unit, std::invoke_result_t<F>>;

}  // namespace detail

// Runs `work` on the shared pool and resumes the awaiting task on its executor with the result
// (or the exception `work` threw). A cancelled task resumes at once with CancellationError;
// `work` then finishes in the background and its result is dropped, so it must own its data.
template <class F>
auto runBlocking(F work) -> Task<std::invoke_result_t<F>> {
  using Value = detail::BlockingValue<F>;
  Value value = co_await suspendUntil<Value>(detail::onSharedPool<Value>(std::move(work)));
  if constexpr (!std::is_void_v<std::invoke_result_t<F>>) co_return value;
}

// Like runBlocking, but the awaiting task always gets the result, cancelled or not: for short
// calls whose answer the caller still acts on before its next cancellable await.
template <class F>
auto runBlockingToCompletion(F work) -> Task<std::invoke_result_t<F>> {
  using Value = detail::BlockingValue<F>;
  Value value = co_await suspendUntilFinished<Value>(detail::onSharedPool<Value>(std::move(work)));
  if constexpr (!std::is_void_v<std::invoke_result_t<F>>) co_return value;
}

}  // namespace trevio
