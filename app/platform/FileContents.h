#pragma once

#include <optional>
#include <string>

namespace trevio {

// The whole file's bytes; nothing when it cannot be opened or read.
std::optional<std::string> readFileContents(const std::string& path);

}  // namespace trevio
