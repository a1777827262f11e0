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

// How the live clients reach the objects bound to the main executor (the web-service client,
// the event log, the export history): every piece of their work runs there, whatever executor
// the calling task resumes on.

namespace trevio {

namespace detail {

template <class T>
using HopValue = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class T>
Task<> deliverTo(std::function<Task<T>()> work, Resumer<HopValue<T>> resume) {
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

}  // namespace detail

// Runs `work` as a task on `main` and answers its result to the caller, which resumes on its
// own executor. A caller already on `main` runs it inline; cancelling the caller cancels it.
template <class T>
Task<T> onMain(ExecutorRef main, std::function<Task<T>()> work) {
  const TaskContext caller = co_await currentContext();
  if (caller.executor == main) {
    if constexpr (std::is_void_v<T>) {
      co_await work();
      co_return;
    } else {
      co_return co_await work();
    }
  }
  using V = detail::HopValue<T>;
  V value = co_await suspendUntil<V>([&main, &work](Resumer<V> resume, const TaskContext& ctx) {
    main->post([main, work, resume, token = ctx.token] {
      spawn(detail::deliverTo<T>(work, resume), TaskContext{main, token});
    });
    return std::function<void()>();
  });
  if constexpr (!std::is_void_v<T>) co_return value;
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
