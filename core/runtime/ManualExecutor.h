#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/runtime/Executor.h"

namespace trevio {

// An executor that runs only when told to: tests call runUntilIdle() and decide exactly when
// queued work happens. Jobs may be posted from any thread (worker pools, stream producers).
class ManualExecutor : public Executor {
 public:
  ManualExecutor() = default;
  // Runs what is still queued so cancelled tasks can unwind before their frames are freed.
  ~ManualExecutor() override;

  void post(std::function<void()> job) override;
  std::function<void()> schedule(Duration delay, std::function<void()> job) override;

  // Runs queued jobs (and timers already due) until none is left; returns how many ran.
  std::size_t runUntilIdle();

  // Runs jobs, waiting for jobs posted by other threads and for timers, until `done` holds or
  // `timeout` of real time has passed. Returns whether `done` held.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Runs jobs and timers for the given span of real time.
  void runFor(std::chrono::milliseconds span);

  bool hasQueuedJobs() const;

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using TimerKey = std::pair<SteadyTime, std::uint64_t>;
  // Shared with the cancel functions handed out by schedule(), which may outlive us.
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::map<TimerKey, std::function<void()>> timers;
    std::uint64_t nextTimerId = 0;
  };

  bool runOne();

  std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
};

}  // namespace trevio
