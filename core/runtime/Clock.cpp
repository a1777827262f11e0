/*
 * Provides three clocks: a real clock on CLOCK_BOOTTIME with executor-scheduled sleeps, a test
 * clock whose time moves only when advanced, and a clock that reports an issue on each use.
 * TestClock keeps its sleepers ordered by deadline and registration sequence and wakes them one at
 * a time while moving its time forward. It drains the manual executor after each wake so that new
 * sleeps are seen.
 */
#include "core/runtime/Clock.h"

#include <time.h>

#include "core/runtime/IssueReporter.h"

namespace trevio {

ContinuousInstant LiveClock::now() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return {Duration::seconds(ts.tv_sec) + Duration::nanoseconds(ts.tv_nsec)};
}

Task<> LiveClock::sleepUntil(ContinuousInstant deadline) {
  const Duration delay = deadline - now();
  auto sleeping = suspendUntil<Unit>([delay](Resumer<Unit> resume, const TaskContext& context) {
    // A deadline that has already been reached resumes at once without scheduling anything.
    if (delay <= Duration::zero()) {
      resume(Unit{});
      return std::function<void()>();
    }
    return context.executor->schedule(delay, [resume] { resume(Unit{}); });
  });
  co_await sleeping;
}

TestClock::TestClock(std::shared_ptr<ManualExecutor> executor, ContinuousInstant start)
    : executor_(std::move(executor)), now_(start) {}

ContinuousInstant TestClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Task<> TestClock::sleepUntil(ContinuousInstant deadline) {
  // The frame holds a strong reference: a sleeper's wake-up must not outlive the clock.
  auto self = shared_from_this();
  auto sleeping = suspendUntil<Unit>([self, deadline](Resumer<Unit> resume, const TaskContext&) {
    std::unique_lock lock(self->mutex_);
    if (deadline <= self->now_) {
      lock.unlock();
      resume(Unit{});
      return std::function<void()>();
    }
    // The sequence number keeps sleepers with equal deadlines apart and wakes them in the order
    // they went to sleep.
    const Key key{deadline, self->nextSeq_++};
    self->sleepers_.emplace(key, resume);
    return std::function<void()>([weak = std::weak_ptr<TestClock>(self), key] {
      if (auto clock = weak.lock()) {
        std::lock_guard guard(clock->mutex_);
        clock->sleepers_.erase(key);
      }
    });
  });
  co_await sleeping;
}

bool TestClock::wakeNextUpTo(ContinuousInstant target) {
  std::optional<Resumer<Unit>> next;
  {
    std::lock_guard lock(mutex_);
    auto it = sleepers_.begin();
    if (it == sleepers_.end() || it->first.first > target) return false;
    // Time jumps to the sleeper's deadline before it resumes, so the code it runs sees that
    // instant; resuming happens outside the lock.
    if (now_ < it->first.first) now_ = it->first.first;
    next = it->second;
    sleepers_.erase(it);
  }
  (*next)(Unit{});
  executor_->runUntilIdle();
  return true;
}

void TestClock::advance(Duration by) {
  advanceTo(now().advanced(by));
}

void TestClock::advanceTo(ContinuousInstant target) {
  // Draining first lets pending tasks register their sleeps before deadlines are compared with
  // target, and time never moves backwards.
  executor_->runUntilIdle();
  while (wakeNextUpTo(target)) {
  }
  {
    std::lock_guard lock(mutex_);
    if (now_ < target) now_ = target;
  }
  executor_->runUntilIdle();
}

void TestClock::run() {
  executor_->runUntilIdle();
  for (;;) {
    ContinuousInstant last;
    {
      std::lock_guard lock(mutex_);
      // Each round advances to the latest current deadline, and sleeps added along the way are
      // caught by the next round.
      if (sleepers_.empty()) return;
      last = sleepers_.rbegin()->first.first;
    }
    advanceTo(last);
  }
}

std::size_t TestClock::sleeperCount() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

ContinuousInstant UnimplementedClock::now() const {
  reportIssue("Unimplemented: 'Clock.now'");
  return {};
}

Task<> UnimplementedClock::sleepUntil(ContinuousInstant) {
  reportIssue("Unimplemented: 'Clock.sleep'");
  co_return;
}

}  // namespace trevio
