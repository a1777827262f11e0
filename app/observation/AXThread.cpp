#include "app/observation/AXThread.h"

#include <pthread.h>

#include <exception>
#include <semaphore>
#include <string>
#include <thread>

#include "core/runtime/IssueReporter.h"

namespace trevio {

AXThread& AXThread::shared() {
  // Never released: observers and readers may use the thread until the process ends.
  static AXThread* thread = new AXThread();
  return *thread;
}

AXThread::AXThread() {
  std::binary_semaphore ready(0);
  std::thread([this, &ready] {
    ::pthread_setname_np(::pthread_self(), "com.trevio.ax");
    {
      std::lock_guard lock(mutex_);
      id_ = std::this_thread::get_id();
    }
    ready.release();
    body();
  }).detach();
  ready.acquire();
}

void AXThread::post(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  wake_.notify_one();
}

bool AXThread::isCurrent() const {
  return std::this_thread::get_id() == id_;
}

void AXThread::body() {
  for (;;) {
    std::function<void()> block;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !blocks_.empty(); });
      block = std::move(blocks_.front());
      blocks_.pop_front();
    }
    // One failing block (an observer callback) must not end the thread every observer shares.
    try {
      block();
    } catch (const std::exception& error) {
      reportIssue(std::string("An accessibility block ended with an unhandled error: ") +
                  error.what());
    } catch (...) {
      reportIssue("An accessibility block ended with an unhandled error of unknown type");
    }
  }
}

}  // namespace trevio
