#pragma once

#include <functional>
#include <memory>

#include "core/runtime/Duration.h"

namespace trevio {

// Where tasks resume and store actions are processed: the main loop. The live one is the Qt
// event loop; tests drive a ManualExecutor by hand.
class Executor {
 public:
  virtual ~Executor() = default;

  // Runs `job` later on this executor, after the jobs already posted. Callable from any thread.
  virtual void post(std::function<void()> job) = 0;

  // Runs `job` on this executor once `delay` has passed on the continuous clock. Returns a
  // function that cancels the job when it has not run yet. Called on this executor only.
  virtual std::function<void()> schedule(Duration delay, std::function<void()> job) = 0;
};

using ExecutorRef = std::shared_ptr<Executor>;

}  // namespace trevio
