#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include "core/models/URL.h"
#include "core/runtime/Date.h"

namespace trevio {

// Whether a supported Ableton Live is installed.
struct AbletonInstallStatus {
  struct Installed {
    URL at;
    bool operator==(const Installed&) const = default;
  };
  // Only another version was found; `expected` names the version the system wants.
  struct WrongVersion {
    URL detected;
    std::string expected;
    bool operator==(const WrongVersion&) const = default;
  };
  struct Missing {
    bool operator==(const Missing&) const = default;
  };
  std::variant<Installed, WrongVersion, Missing> value;

  bool operator==(const AbletonInstallStatus&) const = default;
};

struct DetectorSnapshot {
  AbletonInstallStatus installStatus{AbletonInstallStatus::Missing{}};
  bool isRunning = false;
  std::optional<std::string> liveVersion;

  bool operator==(const DetectorSnapshot&) const = default;
};

// Whether the bridge Remote Script inside Ableton Live can be reached.
struct BridgeConnectionState {
  // The bridge answered at the poll of `lastActivityAt`.
  struct Healthy {
    Date lastActivityAt;
    bool operator==(const Healthy&) const = default;
  };
  // Not usable; `reason` is a sentence for the user.
  struct Waiting {
    std::string reason;
    bool operator==(const Waiting&) const = default;
  };
  // No poll yet.
  struct Starting {
    bool operator==(const Starting&) const = default;
  };
  std::variant<Healthy, Waiting, Starting> value;

  // The state after a poll; never `starting`.
  static BridgeConnectionState derive(bool portResponding, bool scriptOnDisk, Date now);

  bool operator==(const BridgeConnectionState&) const = default;
};

struct BridgeSnapshot {
  BridgeConnectionState state{BridgeConnectionState::Starting{}};
  std::optional<std::int64_t> loadedScriptVersion;
  bool scriptInstalled = false;

  bool operator==(const BridgeSnapshot&) const = default;
};

// The result of installing the bridge Remote Script.
struct InstallOutcome {
  struct Success {
    bool operator==(const Success&) const = default;
  };
  // The system refused the write until the user allows the app under App Management.
  struct Blocked {
    bool operator==(const Blocked&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Success, Blocked, Failed> value;

  bool operator==(const InstallOutcome&) const = default;
};

// Readable forms for test failures and runtime issues.
std::ostream& operator<<(std::ostream& os, const AbletonInstallStatus& value);
std::ostream& operator<<(std::ostream& os, const DetectorSnapshot& value);
std::ostream& operator<<(std::ostream& os, const BridgeConnectionState& value);
std::ostream& operator<<(std::ostream& os, const BridgeSnapshot& value);
std::ostream& operator<<(std::ostream& os, const InstallOutcome& value);

}  // namespace trevio
