#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "core/runtime/Executor.h"
#include "core/runtime/Task.h"

namespace trevio {

// Runs `work` on the main executor after what is already queued there and resumes the
// awaiting task on its own executor with the result.
template <class F>
auto runOnMain(ExecutorRef main, F work) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Value = std::conditional_t<std::is_void_v<R>, Unit, R>;
  Value value =
      co_await suspendUntil<Value>([main = std::move(main), work = std::move(work)](
                                       Resumer<Value> resume, const TaskContext&) mutable {
        main->post([work = std::move(work), resume]() mutable {
          if constexpr (std::is_void_v<R>) {
            work();
            resume(Unit{});
          } else {
            resume(work());
          }
        });
        return std::function<void()>();
      });
  if constexpr (!std::is_void_v<R>) co_return value;
}

}  // namespace trevio
