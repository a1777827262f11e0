#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "core/models/Path.h"

namespace trevio {

// The folder and file name chosen in an export dialog.
struct SaveAnchor {
  std::string directory;  // empty when the dialog exposes no folder
  std::string filename;   // may lack an extension

  std::string path() const { return joinPath(directory, filename); }

  bool operator==(const SaveAnchor&) const = default;
};

// The workstation project a bounce came from.
struct SessionInfo {
  std::optional<std::string> path;
  std::optional<std::string> title;

  bool operator==(const SessionInfo&) const = default;
};

// Readable forms for test failures and runtime issues.
std::ostream& operator<<(std::ostream& os, const SaveAnchor& value);
std::ostream& operator<<(std::ostream& os, const SessionInfo& value);

}  // namespace trevio
