#pragma once

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/platform/Accessibility.h"
#include "core/runtime/Task.h"

namespace trevio {

// The one thread on which every accessibility call and observer callback runs, one block at a
// time in posting order. Made on first use; lives until the process ends.
class AXThread : public AXRunLoop {
 public:
  static AXThread& shared();

  // Queues `block`; returns at once.
  void post(std::function<void()> block);
  void perform(std::function<void()> block) override { post(std::move(block)); }

  // Runs `work` on the thread and resumes the awaiting task with its result, or rethrows what
  // it threw. Has no time limit and ignores cancellation: the work always runs to its end and
  // its outcome comes back.
  template <class F>
  auto run(F work) -> Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    co_return co_await Awaiter<R>{this, std::function<R()>(std::move(work)), {}, {}};
  }

  bool isCurrent() const;

 private:
  AXThread();
  void body();

  template <class R>
  struct Awaiter {
    AXThread* thread;
    std::function<R()> work;
    std::optional<R> result;
    std::exception_ptr error;

    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> handle) {
      // The suspended task keeps its executor alive until it resumes; holding no reference
      // here means the executor is never released on this thread.
      Executor* executor = handle.promise().context.executor.get();
      thread->post([this, handle, executor] {
        try {
          result.emplace(work());
        } catch (...) {
          error = std::current_exception();
        }
        executor->post([handle] { handle.resume(); });
      });
    }
    R await_resume() {
      if (error) std::rethrow_exception(error);
      return std::move(*result);
    }
  };

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> blocks_;
  std::thread::id id_;
};

}  // namespace trevio
