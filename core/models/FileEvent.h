#pragma once

#include <cstdint>
#include <string>

namespace trevio {

// A new audio or render file below a watched folder.
struct FileEvent {
  enum class Kind { created, renamed };

  std::string path;  // absolute
  std::uint64_t inode = 0;
  Kind kind = Kind::created;

  bool operator==(const FileEvent&) const = default;
};

}  // namespace trevio
