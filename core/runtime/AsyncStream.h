#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime/Task.h"

namespace trevio {

// An asynchronous sequence with one consumer and an unbounded buffer. The producer holds a
// Continuation and may yield from any thread; the consumer awaits next() on its task. When
// the consumer stops (every copy of the stream is gone) or the producer finishes, the
// termination handler runs once, so the producer can release what it holds.
template <class T>
class AsyncStream {
  struct State {
    std::mutex mutex;
    std::deque<T> buffer;
    bool finished = false;
    std::exception_ptr error;
    bool terminated = false;
    std::function<void()> onTermination;
    std::optional<Resumer<std::optional<T>>> waiter;

    void terminate() {
      std::function<void()> handler;
      {
        std::lock_guard lock(mutex);
        if (terminated) return;
        terminated = true;
        handler = std::move(onTermination);
      }
      if (handler) handler();
    }
  };

  // Copies of a stream share one consumer end; the last copy to go stops the consumer.
  struct ConsumerEnd {
    std::shared_ptr<State> state;
    ~ConsumerEnd() {
      if (!state) return;
      {
        std::lock_guard lock(state->mutex);
        state->buffer.clear();
      }
      state->terminate();
    }
  };

 public:
  class Continuation {
   public:
    // Buffers or hands over `value`; returns false (dropping it) once the stream has ended.
    bool yield(T value) const {
      std::optional<Resumer<std::optional<T>>> waiter;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->terminated || state_->finished) return false;
        if (state_->waiter) {
          waiter = std::move(state_->waiter);
          state_->waiter.reset();
        } else {
          state_->buffer.push_back(std::move(value));
          return true;
        }
      }
      (*waiter)(std::optional<T>(std::move(value)));
      return true;
    }
    void finish() const { finishWith(nullptr); }
    void finish(std::exception_ptr error) const { finishWith(std::move(error)); }

    // Runs at once when the stream has already ended.
    void setOnTermination(std::function<void()> handler) const {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->terminated) {
          state_->onTermination = std::move(handler);
          return;
        }
      }
      if (handler) handler();
    }
    bool isTerminated() const {
      std::lock_guard lock(state_->mutex);
      return state_->terminated;
    }

   private:
    friend class AsyncStream;
    explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void finishWith(std::exception_ptr error) const {
      std::optional<Resumer<std::optional<T>>> waiter;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->finished || state_->terminated) return;
        state_->finished = true;
        state_->error = error;
        waiter = std::move(state_->waiter);
        state_->waiter.reset();
      }
      if (waiter) {
        if (error) {
          waiter->fail(error);
        } else {
          (*waiter)(std::nullopt);
        }
      }
      state_->terminate();
    }

    std::shared_ptr<State> state_;
  };

  static std::pair<AsyncStream, Continuation> makeStream() {
    auto state = std::make_shared<State>();
    return {AsyncStream(state), Continuation(state)};
  }

  // Builds a stream and hands its continuation to `build` at once.
  static AsyncStream create(const std::function<void(Continuation)>& build) {
    auto [stream, continuation] = makeStream();
    build(continuation);
    return std::move(stream);
  }

  // A stream that has already finished: a consumer's loop ends at once without an element.
  static AsyncStream finished() {
    auto [stream, continuation] = makeStream();
    continuation.finish();
    return std::move(stream);
  }

  static AsyncStream failed(std::exception_ptr error) {
    auto [stream, continuation] = makeStream();
    continuation.finish(std::move(error));
    return std::move(stream);
  }

  // The next element, or nothing when the stream has finished; rethrows the error the
  // producer finished with; throws CancellationError when the consumer is cancelled.
  auto next() const {
    return suspendUntil<std::optional<T>>(
        [state = end_->state](Resumer<std::optional<T>> resume, const TaskContext&) {
          std::unique_lock lock(state->mutex);
          if (!state->buffer.empty()) {
            std::optional<T> value(std::move(state->buffer.front()));
            state->buffer.pop_front();
            lock.unlock();
            resume(std::move(value));
            return std::function<void()>();
          }
          if (state->finished || state->terminated) {
            auto error = state->error;
            lock.unlock();
            if (error) {
              resume.fail(error);
            } else {
              resume(std::nullopt);
            }
            return std::function<void()>();
          }
          state->waiter = resume;
          return std::function<void()>([weak = std::weak_ptr<State>(state)] {
            if (auto s = weak.lock()) {
              std::lock_guard guard(s->mutex);
              s->waiter.reset();
            }
          });
        });
  }

 private:
  explicit AsyncStream(std::shared_ptr<State> state) : end_(new ConsumerEnd{std::move(state)}) {}

  std::shared_ptr<ConsumerEnd> end_;
};

}  // namespace trevio
