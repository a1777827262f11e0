/*
 * Queues posted jobs first-in first-out and timers by due time and then creation order, all in
 * `Shared` behind one mutex. runOne takes one queued job, or the earliest timer once it is due,
 * and runs it outside the lock. runUntil drains the queue, then waits on the condition variable
 * until a job is posted, the earliest timer falls due or the deadline passes. Cancel functions
 * keep only a weak pointer.
 */
#include "core/runtime/ManualExecutor.h"

namespace trevio {

ManualExecutor::~ManualExecutor() {
  runUntilIdle();
}

void ManualExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lock(s_->mutex);
    s_->jobs.push_back(std::move(job));
  }
  s_->wake.notify_all();
}

std::function<void()> ManualExecutor::schedule(Duration delay, std::function<void()> job) {
  // Rounded up, so a timer never falls due before its full delay.
  const auto due =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay.toNanosecondsCeil());
  TimerKey key;
  {
    std::lock_guard lock(s_->mutex);
    // The counter makes every key unique and keeps timers with equal due times in scheduling
    // order.
    key = {due, s_->nextTimerId++};
    s_->timers.emplace(key, std::move(job));
  }
  s_->wake.notify_all();
  // After the executor is gone, or once the job has run, erase finds nothing and the call does
  // nothing.
  return [weak = std::weak_ptr<Shared>(s_), key] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->timers.erase(key);
    }
  };
}

bool ManualExecutor::runOne() {
  std::function<void()> job;
  {
    std::lock_guard lock(s_->mutex);
    // Queued jobs come first: a due timer runs only once the job queue is empty.
    if (!s_->jobs.empty()) {
      job = std::move(s_->jobs.front());
      s_->jobs.pop_front();
    } else if (!s_->timers.empty() &&
               s_->timers.begin()->first.first <= std::chrono::steady_clock::now()) {
      job = std::move(s_->timers.begin()->second);
      s_->timers.erase(s_->timers.begin());
    } else {
      return false;
    }
  }
  // Run unlocked, so the job may post or schedule more work.
  job();
  return true;
}

// Jobs that keep posting new jobs keep this loop going.
std::size_t ManualExecutor::runUntilIdle() {
  std::size_t count = 0;
  while (runOne()) ++count;
  return count;
}

bool ManualExecutor::runUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    runUntilIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(s_->mutex);
    auto wakeAt = deadline;
    if (!s_->timers.empty()) wakeAt = std::min(wakeAt, s_->timers.begin()->first.first);
    // The predicate checks only jobs, so a notify from schedule() does not end the wait early.
    s_->wake.wait_until(lock, wakeAt, [&] { return !s_->jobs.empty(); });
  }
}

void ManualExecutor::runFor(std::chrono::milliseconds span) {
  // `done` never holds, so this runs until the span has passed.
  runUntil([] { return false; }, span);
}

bool ManualExecutor::hasQueuedJobs() const {
  std::lock_guard lock(s_->mutex);
  return !s_->jobs.empty();
}

}  // namespace trevio
