#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/runtime/CancelToken.h"
#include "core/runtime/Executor.h"

namespace trevio {

// Thrown out of an await when the awaiting task has been cancelled. Effects let it unwind;
// the store swallows it.
struct CancellationError : std::exception {
  const char* what() const noexcept override { return "task cancelled"; }
};

// What every task carries down to the things it awaits: where to resume, and whether it
// has been cancelled. A child task shares its parent's context.
struct TaskContext {
  ExecutorRef executor;
  CancelTokenRef token;
};

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
  TaskContext context;
  std::coroutine_handle<> continuation;
};

template <class P>
concept TaskPromise = std::derived_from<P, PromiseBase>;

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) const noexcept {
    auto next = h.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

template <class T>
struct TaskPromiseImpl : PromiseBase {
  std::variant<std::monostate, T, std::exception_ptr> result;

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  template <class U>
  void return_value(U&& value) {
    result.template emplace<1>(std::forward<U>(value));
  }
  void unhandled_exception() { result.template emplace<2>(std::current_exception()); }
  T take() {
    if (result.index() == 2) std::rethrow_exception(std::get<2>(result));
    return std::move(std::get<1>(result));
  }
};

template <>
struct TaskPromiseImpl<void> : PromiseBase {
  std::exception_ptr error;

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void return_void() const noexcept {}
  void unhandled_exception() { error = std::current_exception(); }
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

// A lazily started coroutine. It starts when awaited (inheriting the awaiter's context) or
// when spawned at the root by the store. Results and errors travel by value and exception.
template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::TaskPromiseImpl<T> {
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { destroy(); }

  struct Awaiter {
    Handle handle;
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromise P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
      handle.promise().context = parent.promise().context;
      handle.promise().continuation = parent;
      return handle;
    }
    T await_resume() { return handle.promise().take(); }
  };

  Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

 private:
  explicit Task(Handle h) : handle_(h) {}
  void destroy() {
    if (handle_) handle_.destroy();
    handle_ = nullptr;
  }

  Handle handle_;
};

namespace detail {
struct ContextAwaiter {
  TaskContext context;
  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    context = h.promise().context;
    return false;
  }
  TaskContext await_resume() { return std::move(context); }
};
}  // namespace detail

// Reads the awaiting task's context without suspending.
inline detail::ContextAwaiter currentContext() {
  return {};
}

// Whether the awaiting task has been cancelled.
inline Task<bool> isCancelled() {
  auto context = co_await currentContext();
  co_return context.token&& context.token->isCancelled();
}

// Throws CancellationError when the awaiting task has been cancelled.
inline Task<> checkCancellation() {
  if (co_await isCancelled()) throw CancellationError();
}

// Resumes an awaiting task from a callback, from any thread, exactly once.
template <class T>
class Resumer {
 public:
  struct State {
    std::atomic<bool> finished{false};
    std::variant<std::monostate, T, std::exception_ptr> outcome;  // monostate: cancelled
    std::coroutine_handle<> handle;
    TaskContext context;
    std::uint64_t cancelRegistration = 0;

    // The first completion wins; later ones are ignored.
    template <class Fill>
    bool complete(Fill&& fill) {
      if (finished.exchange(true, std::memory_order_acq_rel)) return false;
      fill(outcome);
      if (context.token && cancelRegistration != 0) {
        context.token->removeCallback(cancelRegistration);
      }
      if (outcome.index() == 0) abortWork();
      context.executor->post([h = handle] { h.resume(); });
      return true;
    }

    // The work's abort function arrives once the work has started, possibly after a cancel
    // from another thread: whichever of the two comes second calls it.
    void handOverAbort(std::function<void()> abort) {
      {
        std::lock_guard lock(abortMutex);
        if (!abortRequested) {
          abort_ = std::move(abort);
          return;
        }
      }
      if (abort) abort();
    }

   private:
    void abortWork() {
      std::function<void()> abort;
      {
        std::lock_guard lock(abortMutex);
        abortRequested = true;
        abort = std::move(abort_);
      }
      if (abort) abort();
    }

    std::mutex abortMutex;
    bool abortRequested = false;
    std::function<void()> abort_;
  };

  explicit Resumer(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void operator()(T value) const {
    state_->complete([&](auto& o) { o.template emplace<1>(std::move(value)); });
  }
  void fail(std::exception_ptr error) const {
    state_->complete([&](auto& o) { o.template emplace<2>(std::move(error)); });
  }
  bool isFinished() const { return state_->finished.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<State> state_;
};

struct Unit {
  bool operator==(const Unit&) const = default;
};

// Calls `work` and hands `resume` what it returns (Unit for nothing) or what it throws.
template <class V, class F>
void resumeWithOutcome(const Resumer<V>& resume, F& work) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      work();
      resume(Unit{});
    } else {
      resume(work());
    }
  } catch (...) {
    resume.fail(std::current_exception());
  }
}

namespace detail {
template <class T, class Start>
struct CallbackAwaiter {
  Start start;
  bool cancellable = true;
  std::shared_ptr<typename Resumer<T>::State> state =
      std::make_shared<typename Resumer<T>::State>();

  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    state->handle = h;
    state->context = h.promise().context;
    const bool watchesCancellation = cancellable && state->context.token;
    if (watchesCancellation && state->context.token->isCancelled()) {
      state->finished = true;  // outcome stays "cancelled"
      return false;
    }
    if (watchesCancellation) {
      state->cancelRegistration = state->context.token->onCancel([weak = std::weak_ptr(state)] {
        if (auto s = weak.lock()) s->complete([](auto&) {});
      });
    }
    // The task may resume and free this awaiter before start() returns.
    auto shared = state;
    shared->handOverAbort(start(Resumer<T>(shared), shared->context));
    return true;
  }
  T await_resume() {
    auto& outcome = state->outcome;
    if (outcome.index() == 0) throw CancellationError();
    if (outcome.index() == 2) std::rethrow_exception(std::get<2>(outcome));
    return std::move(std::get<1>(outcome));
  }
};
}  // namespace detail

// Bridges callback-style work into a task. `start(resume, context)` begins the work and returns
// a function that aborts it (or an empty function). The task resumes on its executor when
// `resume` is called, or at once with CancellationError when the task is cancelled first (the
// abort function is then called).
template <class T, class Start>
detail::CallbackAwaiter<T, Start> suspendUntil(Start start) {
  return {std::move(start)};
}

// Like suspendUntil, but the task waits for `resume` even when it is cancelled before or
// meanwhile; the cancellation is noticed at its next cancellable await.
template <class T, class Start>
detail::CallbackAwaiter<T, Start> suspendUntilFinished(Start start) {
  return {std::move(start), false};
}

// Suspends until the awaiting task is cancelled; then throws CancellationError.
inline auto suspendForever() {
  return suspendUntil<Unit>(
      [](Resumer<Unit>, const TaskContext&) { return std::function<void()>(); });
}

namespace detail {

struct DetachedTask {
  struct promise_type : PromiseBase {
    template <class... Args>
    explicit promise_type(const TaskContext& ctx, Args&&...) {
      context = ctx;
    }
    DetachedTask get_return_object() const noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };
};

inline DetachedTask runDetached(TaskContext, Task<> task,
                                std::function<void(std::exception_ptr)> onDone) {
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  onDone(error);
}

}  // namespace detail

// Starts `task` at the root with the given context. It runs synchronously up to its first
// suspension; `onDone` is called when it ends, with the error it ended with (if any).
inline void spawn(
    Task<> task, TaskContext context,
    std::function<void(std::exception_ptr)> onDone = [](std::exception_ptr) {}) {
  detail::runDetached(std::move(context), std::move(task), std::move(onDone));
}

}  // namespace trevio
