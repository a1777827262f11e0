#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "core/runtime/Clock.h"
#include "core/runtime/Task.h"

namespace trevio::testing {

// A clock for code on the real Qt event loop whose timers a test moves by hand: sleepers wait
// until advance() reaches their deadline and then resume through their own executor, so the
// test spins the event loop to let them run.
class ManualClock : public Clock, public std::enable_shared_from_this<ManualClock> {
 public:
  ContinuousInstant now() const override { return now_; }

  Task<> sleepUntil(ContinuousInstant deadline) override {
    auto self = shared_from_this();
    co_await suspendUntil<Unit>([self, deadline](Resumer<Unit> resume, const TaskContext&) {
      if (deadline <= self->now_) {
        resume(Unit{});
        return std::function<void()>();
      }
      const Key key{deadline, self->nextSeq_++};
      self->sleepers_.emplace(key, resume);
      return std::function<void()>([weak = std::weak_ptr<ManualClock>(self), key] {
        if (auto clock = weak.lock()) clock->sleepers_.erase(key);
      });
    });
  }

  // Moves the clock and wakes, in deadline order, every sleeper it has reached.
  void advance(Duration by) {
    now_ = now_.advanced(by);
    while (!sleepers_.empty() && sleepers_.begin()->first.first <= now_) {
      auto resume = sleepers_.begin()->second;
      sleepers_.erase(sleepers_.begin());
      resume(Unit{});
    }
  }

  std::size_t sleeperCount() const { return sleepers_.size(); }

 private:
  using Key = std::pair<ContinuousInstant, std::uint64_t>;
  ContinuousInstant now_;
  std::map<Key, Resumer<Unit>> sleepers_;
  std::uint64_t nextSeq_ = 0;
};

}  // namespace trevio::testing
