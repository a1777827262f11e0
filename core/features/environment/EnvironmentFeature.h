#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "core/clients/AbletonDetectorClient.h"
#include "core/clients/AccessibilityClient.h"
#include "core/clients/BridgeProbeClient.h"
#include "core/clients/NotificationClient.h"
#include "core/models/Environment.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Effect.h"
#include "core/runtime/SharedSetting.h"

namespace trevio {

// The facts about the user's machine that the rest of the system gates on: Accessibility
// permission, Ableton Live, and how far the bridge Remote Script can be reached. Also owns the
// notice that capture fails silently while the permission is missing.
struct EnvironmentFeature {
  Dependency<AccessibilityClient> accessibility;
  Dependency<AbletonDetectorClient> detector;
  Dependency<BridgeProbeClient> bridge;
  Dependency<NotificationClient> notifications;
  Dependency<ClockRef> clock;
  Dependency<DateGenerator> now;

  static constexpr Duration pollInterval = Duration::seconds(2);
  static constexpr Duration silentFailureDelay = Duration::seconds(120);

  struct State {
    bool accessibilityTrusted = false;
    DetectorSnapshot detector;
    BridgeSnapshot bridge;
    // Written by the root, directly.
    bool isExporting = false;
    bool signedIn = false;
    // Once true it stays true: the notice is delivered at most once per process run.
    bool silentFailureNotified = false;
    // Set the first time the bridge is seen healthy, and kept across launches.
    SharedSetting<bool> bridgeConfigured{"abletonBridgeConfigured", false};

    bool operator==(const State&) const = default;
    friend void to_json(nlohmann::json& json, const State& state);
  };

  struct Action {
    // Starts the trust stream and the poll timer; sent once at launch.
    struct Task {
      bool operator==(const Task&) const = default;
    };
    struct TrustChanged {
      bool trusted = false;
      bool operator==(const TrustChanged&) const = default;
    };
    struct AuthenticatedChanged {
      bool signedIn = false;
      bool operator==(const AuthenticatedChanged&) const = default;
    };
    struct SilentFailureFired {
      bool operator==(const SilentFailureFired&) const = default;
    };
    struct Tick {
      bool operator==(const Tick&) const = default;
    };
    struct Polled {
      DetectorSnapshot snapshot;
      bool portUp = false;
      bool onDisk = false;
      bool operator==(const Polled&) const = default;
    };
    struct VersionProbed {
      std::optional<std::int64_t> version;
      bool operator==(const VersionProbed&) const = default;
    };

    std::variant<Task, TrustChanged, AuthenticatedChanged, SilentFailureFired, Tick, Polled,
                 VersionProbed>
        value;

    bool operator==(const Action&) const = default;
  };

  enum class CancelID { poll, trust, silentFailure };

  Effect<Action> reduce(State& state, const Action& action) const;

 private:
  Effect<Action> handle(State& state, const Action::Task& action) const;
  Effect<Action> handle(State& state, const Action::TrustChanged& action) const;
  Effect<Action> handle(State& state, const Action::AuthenticatedChanged& action) const;
  Effect<Action> handle(State& state, const Action::SilentFailureFired& action) const;
  Effect<Action> handle(State& state, const Action::Tick& action) const;
  Effect<Action> handle(State& state, const Action::Polled& action) const;
  Effect<Action> handle(State& state, const Action::VersionProbed& action) const;

  Effect<Action> armSilentFailure(const State& state, bool trusted) const;
};

}  // namespace trevio
