#pragma once

#include <cstdint>
#include <iosfwd>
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

// Readable forms for test failures and runtime issues.
std::ostream& operator<<(std::ostream& os, FileEvent::Kind value);
std::ostream& operator<<(std::ostream& os, const FileEvent& value);

}  // namespace trevio
