#include "app/platform/ClockTimer.h"

#include <utility>

#include "core/runtime/Task.h"

namespace trevio {
namespace {

// Owns everything it touches, so it may outlive the timer object; a cancelled token ends it at
// its next sleep (or right after a tick that cancelled it).
Task<> tick(ClockRef clock, Duration interval, bool repeating, std::function<void()> fire,
            CancelTokenRef token) {
  ContinuousInstant deadline = clock->now().advanced(interval);
  for (;;) {
    co_await clock->sleepUntil(deadline);
    if (token->isCancelled()) co_return;
    if (!repeating) token->cancel();
    fire();
    if (token->isCancelled()) co_return;
    deadline = deadline.advanced(interval);
  }
}

}  // namespace

ClockTimer::ClockTimer(ClockRef clock, ExecutorRef executor)
    : clock_(std::move(clock)), executor_(std::move(executor)) {}

ClockTimer::~ClockTimer() {
  cancel();
}

void ClockTimer::startOnce(Duration delay, std::function<void()> fire) {
  start(delay, false, std::move(fire));
}

void ClockTimer::startRepeating(Duration interval, std::function<void()> fire) {
  start(interval, true, std::move(fire));
}

void ClockTimer::cancel() {
  if (token_) token_->cancel();
  token_.reset();
}

bool ClockTimer::isActive() const {
  return token_ && !token_->isCancelled();
}

void ClockTimer::start(Duration interval, bool repeating, std::function<void()> fire) {
  cancel();
  token_ = CancelToken::make();
  spawn(tick(clock_, interval, repeating, std::move(fire), token_), TaskContext{executor_, token_});
}

}  // namespace trevio
