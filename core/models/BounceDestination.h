#pragma once

#include <string>
#include <string_view>

namespace trevio {

// Where a bounce goes, for analytics and for grouping unmatched files.
struct BounceDestination {
  // "cloud_storage", "external_volume", "home" or "other" for a folder or file path, by plain
  // case-sensitive text tests on the texts as given (nothing is normalised).
  static std::string classify(std::string_view path, std::string_view homeDirectory);
};

}  // namespace trevio
