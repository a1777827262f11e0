#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "core/models/DAWProfile.h"
#include "core/models/Path.h"
#include "core/models/SaveAnchor.h"

namespace trevio {

// What an upload panel is opened for: the bounce's file, or where it is expected.
struct BounceDraft {
  std::string path;
  std::optional<std::string> intendedFilename;
  SessionInfo session;
  DAWProfile::ID daw = DAWProfile::ID::abletonLive;

  // The file's name, for log lines.
  std::string fileName() const { return lastPathComponent(path); }

  bool operator==(const BounceDraft&) const = default;
};

std::ostream& operator<<(std::ostream& os, const BounceDraft& value);

}  // namespace trevio
