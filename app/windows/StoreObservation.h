#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/runtime/ScopedStore.h"

namespace trevio {

// Runs `apply` with what `read` takes from the part's state (null while the part is absent)
// now, and again each time that value changes; changes elsewhere in the part do not run it.
// The observation lasts as long as the returned handle.
template <class S, class A, class Read, class Apply>
[[nodiscard]] typename ScopedStore<S, A>::Observation observeValue(const ScopedStore<S, A>& store,
                                                                   Read read, Apply apply) {
  using Value = std::decay_t<std::invoke_result_t<Read, const S*>>;
  auto last = std::make_shared<std::optional<Value>>(read(store.state()));
  auto observation = store.observe([last, read, apply](const S* state) {
    Value now = read(state);
    if (*last && **last == now) return;
    *last = now;
    apply(now);
  });
  apply(**last);
  return observation;
}

}  // namespace trevio
