#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/runtime/Duration.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/Task.h"

namespace trevio {

// A continuous clock: it answers the current instant and suspends a task until an instant.
// A sleep of a cancelled task ends at once with CancellationError.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual ContinuousInstant now() const = 0;
  virtual Task<> sleepUntil(ContinuousInstant deadline) = 0;

  // The current instant advanced by `d`, then a sleep until that instant.
  Task<> sleep(Duration d) { return sleepUntil(now().advanced(d)); }
};

using ClockRef = std::shared_ptr<Clock>;

// The system's continuous clock, which keeps counting while the computer sleeps
// (CLOCK_BOOTTIME on Linux). Sleeps are timers of the awaiting task's executor.
class LiveClock : public Clock {
 public:
  ContinuousInstant now() const override;
  Task<> sleepUntil(ContinuousInstant deadline) override;
};

// A clock that only moves when the test says so. advance() wakes sleepers one deadline at a
// time in order, and between two deadlines lets everything the woken tasks cause (actions,
// reduce steps, immediate sends, new sleeps) run on the executor.
class TestClock : public Clock, public std::enable_shared_from_this<TestClock> {
 public:
  explicit TestClock(std::shared_ptr<ManualExecutor> executor, ContinuousInstant start = {});

  ContinuousInstant now() const override;
  Task<> sleepUntil(ContinuousInstant deadline) override;

  void advance(Duration by = Duration::zero());
  void advanceTo(ContinuousInstant target);
  // Advances until no sleeper is left.
  void run();
  std::size_t sleeperCount() const;

 private:
  using Key = std::pair<ContinuousInstant, std::uint64_t>;
  bool wakeNextUpTo(ContinuousInstant target);

  std::shared_ptr<ManualExecutor> executor_;
  mutable std::mutex mutex_;
  ContinuousInstant now_;
  std::map<Key, Resumer<Unit>> sleepers_;
  std::uint64_t nextSeq_ = 0;
};

// The registry's test and preview default: reports its use, then behaves like a clock whose
// sleeps end at once, so a state machine under test keeps running.
class UnimplementedClock : public Clock {
 public:
  ContinuousInstant now() const override;
  Task<> sleepUntil(ContinuousInstant deadline) override;
};

}  // namespace trevio
