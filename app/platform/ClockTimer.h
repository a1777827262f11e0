#pragma once

#include <functional>

#include "core/runtime/CancelToken.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Duration.h"
#include "core/runtime/Executor.h"

namespace trevio {

// A one-shot or repeating timer that counts on an injected clock and fires on an executor (the
// main loop), so tests move time by hand. Repeating ticks keep their own schedule: the n-th
// fires n intervals after the start, however late the one before ran. Starting again replaces
// the running schedule; destroying the timer cancels it.
class ClockTimer {
 public:
  ClockTimer(ClockRef clock, ExecutorRef executor);
  ~ClockTimer();
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  void startOnce(Duration delay, std::function<void()> fire);
  void startRepeating(Duration interval, std::function<void()> fire);
  void cancel();
  bool isActive() const;

 private:
  void start(Duration interval, bool repeating, std::function<void()> fire);

  ClockRef clock_;
  ExecutorRef executor_;
  CancelTokenRef token_;
};

}  // namespace trevio
