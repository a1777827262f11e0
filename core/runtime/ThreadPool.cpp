/*
 * Runs jobs on a fixed set of worker threads that share one mutex-guarded deque. submit appends a
 * job and wakes one worker, and each worker runs the job it pops with the lock released. The
 * worker that leaves nothing queued or running wakes waitUntilIdle, and shutDown sets stopping_
 * and joins the threads, which drain the queue first.
 */
#include "core/runtime/ThreadPool.h"

#include <algorithm>

namespace trevio {

ThreadPool::ThreadPool(std::size_t threads) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // The queue is empty here only when stopping_ is set, so a worker exits only after every
        // queued job has run.
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        job();
        // What the job captured goes before the pool counts it as done.
        job = nullptr;
        lock.lock();
        if (--running_ == 0 && jobs_.empty()) idle_.notify_all();
      }
    });
  }
}

ThreadPool::~ThreadPool() {
  shutDown();
}

void ThreadPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;  // the job goes unrun
  jobs_.push_back(std::move(job));
  wake_.notify_one();
}

void ThreadPool::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void ThreadPool::shutDown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The threads are swapped out under the lock and joined outside it, so a second shutDown finds
    // none to join.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace trevio
