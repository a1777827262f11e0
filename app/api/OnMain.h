#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/runtime/AsyncStream.h"
#include "core/runtime/CancelToken.h"
#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"

// How the live clients reach what is bound to the main executor (the web-service client, the
// event log, the export history, the desktop's workspace): every piece of that work runs there,
// whatever executor the calling task resumes on, and what it answers or throws comes back.

namespace trevio {

// Whether cancelling the caller also cancels the work it handed to the main executor.
enum class MainWork {
  followsCaller,
  // The work goes on to its end; only the caller's wait ends.
  outlivesCaller,
};

namespace detail {

template <class T>
using HopValue = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class R>
struct TaskResult {
  static constexpr bool isTask = false;
  using type = R;
};
template <class R>
struct TaskResult<Task<R>> {
  static constexpr bool isTask = true;
  using type = R;
};

struct DeducedFromWork {};

// The value onMain answers: the one named, else what `work` returns (a task's value for a task).
template <class T, class F>
using MainValue = std::conditional_t<std::is_same_v<T, DeducedFromWork>,
                                     typename TaskResult<std::invoke_result_t<F&>>::type, T>;

// Runs `work` (held in this frame for the task's whole life) and answers its outcome.
template <class T, class F>
Task<> deliverTo(F work, Resumer<HopValue<T>> resume) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await work();
      resume(Unit{});
    } else {
      resume(co_await work());
    }
  } catch (...) {
    resume.fail(std::current_exception());
  }
}

template <class Event>
Task<> produceThenFinish(std::function<Task<>(typename AsyncStream<Event>::Continuation)> produce,
                         typename AsyncStream<Event>::Continuation events) {
  try {
    co_await produce(events);
    events.finish();
  } catch (const CancellationError&) {
    events.finish();  // the consumer has gone already; nothing reaches it
  } catch (...) {
    events.finish(std::current_exception());
  }
}

template <class T, class F>
Task<T> onMainFor(ExecutorRef main, F work, MainWork lifetime) {
  constexpr bool isTask = TaskResult<std::invoke_result_t<F&>>::isTask;
  const TaskContext caller = co_await currentContext();
  if (caller.executor == main && lifetime == MainWork::followsCaller) {
    if constexpr (isTask) {
      co_return co_await work();
    } else {
      co_return work();
    }
  }
  using V = HopValue<T>;
  V value = co_await suspendUntil<V>(
      [&main, &work, lifetime](Resumer<V> resume, const TaskContext& context) {
        auto token = lifetime == MainWork::followsCaller ? context.token : CancelToken::make();
        main->post([main, work, resume, token] {
          if constexpr (isTask) {
            spawn(deliverTo<T>(work, resume), TaskContext{main, token});
          } else {
            auto job = work;
            resumeWithOutcome(resume, job);
          }
        });
        return std::function<void()>();
      });
  if constexpr (!std::is_void_v<T>) co_return value;
}

}  // namespace detail

// The one way to run work on the main executor and resume: runs `work` there and answers the
// caller, which resumes on its own executor, with what it returned or rethrows what it threw.
// `work` returns a value, or a task that runs on the main executor. A caller already there runs
// it inline. Cancelling the caller ends its wait at once with CancellationError and, unless the
// work outlives the caller, cancels a task the work runs. The answer's type is deduced from
// `work` unless named (`onMain<UUID>(...)`).
template <class T = detail::DeducedFromWork, class F>
Task<detail::MainValue<T, F>> onMain(ExecutorRef main, F work,
                                     MainWork lifetime = MainWork::followsCaller) {
  return detail::onMainFor<detail::MainValue<T, F>>(std::move(main), std::move(work), lifetime);
}

// A stream whose producer runs as a task on `main`, started right after the stream is made.
// Every event waits in the stream's buffer until it is read. The stream ends when the producer
// returns, or with what it throws; a consumer that stops (drops the stream or is cancelled)
// cancels the producer, and whatever it yields afterwards is dropped.
template <class Event>
AsyncStream<Event> producedOnMain(
    ExecutorRef main, std::function<Task<>(typename AsyncStream<Event>::Continuation)> produce) {
  auto [stream, events] = AsyncStream<Event>::makeStream();
  auto token = CancelToken::make();
  events.setOnTermination([token] { token->cancel(); });
  main->post([main, token, events, produce = std::move(produce)] {
    if (token->isCancelled()) return;
    spawn(detail::produceThenFinish<Event>(produce, events), TaskContext{main, token});
  });
  return std::move(stream);
}

}  // namespace trevio
