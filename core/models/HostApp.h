#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

namespace trevio {

// A running application as the workspace reports it.
struct HostApp {
  std::int32_t pid = 0;
  std::string bundleID;  // empty when the application has none
  std::string name;      // empty when the application has no localized name
  std::optional<std::string> version;

  bool operator==(const HostApp&) const = default;
};

// Applications of the user's session launching, quitting and changing activation.
struct WorkspaceEvent {
  struct Launched {
    HostApp app;
    bool operator==(const Launched&) const = default;
  };
  struct Terminated {
    std::int32_t pid = 0;
    bool operator==(const Terminated&) const = default;
  };
  struct Activated {
    std::int32_t pid = 0;
    bool operator==(const Activated&) const = default;
  };
  struct Deactivated {
    std::int32_t pid = 0;
    bool operator==(const Deactivated&) const = default;
  };
  std::variant<Launched, Terminated, Activated, Deactivated> value;

  bool operator==(const WorkspaceEvent&) const = default;
};

// Readable forms for test failures and runtime issues.
std::ostream& operator<<(std::ostream& os, const HostApp& value);
std::ostream& operator<<(std::ostream& os, const WorkspaceEvent& value);

}  // namespace trevio
