#pragma once

#include <functional>
#include <map>
#include <memory>

#include "core/runtime/Clock.h"
#include "core/runtime/Dependencies.h"

namespace trevio::testing {

// A clock for code that polls on real threads and a real event loop: every sleep ends at once
// with the clock moved to its deadline, so a ten-minute wait runs in milliseconds. Actions
// scheduled with at() run when the clock reaches their time, before the sleeper resumes.
class SteppingClock : public Clock {
 public:
  ContinuousInstant now() const override { return now_; }

  Task<> sleepUntil(ContinuousInstant deadline) override {
    if (now_ < deadline) now_ = deadline;
    while (!actions_.empty() && actions_.begin()->first <= now_) {
      auto action = std::move(actions_.begin()->second);
      actions_.erase(actions_.begin());
      action();
    }
    // Resumes through the executor, so a long poll loop never nests.
    co_await suspendUntil<Unit>([](Resumer<Unit> resume, const TaskContext&) {
      resume(Unit{});
      return std::function<void()>();
    });
  }

  // Runs `action` once the clock has reached `seconds` after its start.
  void at(double seconds, std::function<void()> action) {
    actions_.emplace(ContinuousInstant{}.advanced(
                         Duration::milliseconds(static_cast<std::int64_t>(seconds * 1000))),
                     std::move(action));
  }

  // Wall-clock dates that move with this clock, from a fixed start.
  DateGenerator dates() const {
    return {[this] { return Date{1'700'000'000.0 + now_.sinceOrigin.toSeconds()}; }};
  }

 private:
  ContinuousInstant now_;
  std::multimap<ContinuousInstant, std::function<void()>> actions_;
};

}  // namespace trevio::testing
