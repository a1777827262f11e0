#pragma once

#include <functional>
#include <memory>

#include "core/runtime/Executor.h"

class QObject;
class QSocketNotifier;

namespace trevio {

// The main executor of the live application: jobs run on the Qt event loop of the thread that
// built it (the main thread). Timers count on CLOCK_BOOTTIME through a timerfd, so a delay keeps
// running while the computer sleeps, exactly like the runtime's LiveClock measures it; a QTimer
// counts on the monotonic clock, which stops during suspend and would fire late after a wake.
class QtMainExecutor : public Executor {
 public:
  QtMainExecutor();
  // Runs what is still queued, so cancelled tasks can unwind before their frames are freed.
  ~QtMainExecutor() override;
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  void post(std::function<void()> job) override;
  std::function<void()> schedule(Duration delay, std::function<void()> job) override;

  // Runs the jobs queued so far, oldest first; returns how many ran. For shutdown and tests.
  std::size_t drain();

 private:
  struct Shared;
  void fireTimers();

  std::shared_ptr<Shared> s_;
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace trevio
