#pragma once

#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/QtMainExecutor.h"
#include "core/runtime/AsyncStream.h"
#include "core/runtime/CancelToken.h"
#include "tests/support/app/EventLoop.h"

namespace trevio::testing {

// The main executor of the tests. It lives as long as the process: worker threads that
// resume a task hold the executor until they are done, and it must never be released there.
inline std::shared_ptr<QtMainExecutor> mainExecutor() {
  static auto* executor = new std::shared_ptr<QtMainExecutor>(std::make_shared<QtMainExecutor>());
  return *executor;
}

// Consumes a stream on the main executor, keeping what it delivers, until stop() or the end
// of the stream. Stopping drops the consumer's stream, which ends the producer's work.
template <class T>
class StreamCollector {
 public:
  StreamCollector(AsyncStream<T> stream, ExecutorRef executor) : token_(CancelToken::make()) {
    spawn(consume(std::move(stream), state_), TaskContext{std::move(executor), token_});
  }
  ~StreamCollector() { stop(); }
  StreamCollector(const StreamCollector&) = delete;
  StreamCollector& operator=(const StreamCollector&) = delete;

  // Waits until at least `count` values arrived; answers whether they did in time.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return runEventLoopUntil([&] { return state_->values.size() >= count; }, timeout);
  }
  void stop() {
    token_->cancel();
    runEventLoopUntil([&] { return state_->ended; }, std::chrono::seconds(5));
  }

  const std::vector<T>& values() const { return state_->values; }
  bool ended() const { return state_->ended; }
  void clear() { state_->values.clear(); }

 private:
  struct State {
    std::vector<T> values;
    bool ended = false;
  };

  static Task<> consume(AsyncStream<T> stream, std::shared_ptr<State> state) {
    try {
      while (auto next = co_await stream.next()) state->values.push_back(std::move(*next));
    } catch (...) {
    }
    state->ended = true;
  }

  CancelTokenRef token_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A temporary folder with helpers for files in it.
class TempFolder {
 public:
  std::string path() const { return dir_.path().toStdString(); }
  std::string operator/(const std::string& name) const { return path() + "/" + name; }

 private:
  QTemporaryDir dir_;
};

}  // namespace trevio::testing
