// libFuzzer target for the JSON parse every reader uses: whatever the bytes, it neither crashes
// nor returns anything nested past the limit, and it agrees with nlohmann's own parse on every
// document within the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "core/models/JSONParse.h"

namespace {

// Walked with a stack of its own: the reference parse may hold any depth.
int depthOf(const nlohmann::json& root) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json value = trevio::parseJSONOrDiscarded(text);
  const nlohmann::json reference = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);

  const bool withinLimit =
      !reference.is_discarded() && depthOf(reference) <= trevio::kJSONNestingLimit;
  if (value.is_discarded() == withinLimit) std::abort();
  if (withinLimit && value != reference) std::abort();

  bool threw = false;
  try {
    if (trevio::parseJSON(text) != value) std::abort();
  } catch (const nlohmann::json::exception&) {
    threw = true;
  }
  if (threw != value.is_discarded()) std::abort();
  return 0;
}
