#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "core/runtime/Executor.h"

class QObject;
class QSocketNotifier;

namespace trevio {

// The main executor of the live application: jobs run on the Qt event loop of the thread that
// built it (the main thread). Timers count on CLOCK_BOOTTIME through a timerfd, so a delay keeps
// running while the computer sleeps, exactly like the runtime's LiveClock measures it; a QTimer
// counts on the monotonic clock, which stops during suspend and would fire late after a wake.
//
// Queued jobs hold tasks, and tasks hold their executor: shutDown() breaks that circle at the end
// of the process, after which the last reference may go on any thread.
class QtMainExecutor : public Executor {
 public:
  QtMainExecutor();
  // Shuts down first when that has not happened (on the main thread; elsewhere the queued jobs
  // are dropped unrun, with a runtime issue).
  ~QtMainExecutor() override;
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  void post(std::function<void()> job) override;
  std::function<void()> schedule(Duration delay, std::function<void()> job) override;

  // Runs the jobs queued so far, oldest first; returns how many ran. For shutdown and tests.
  std::size_t drain();

  // The end of the process, on the main thread: runs what is queued until nothing is left (so
  // cancelled tasks unwind), then takes no more work: later posts and timers are dropped unrun,
  // and the Qt objects it used are released here. Idempotent.
  void shutDown();
  bool isShutDown() const;

 private:
  struct Shared;
  void release();

  std::shared_ptr<Shared> s_;
  std::thread::id thread_;
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace trevio
