#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clients/AbletonDetectorClient.h"
#include "core/clients/AccessibilityClient.h"
#include "core/clients/LoginItemClient.h"
#include "core/clients/RemoteScriptInstallerClient.h"
#include "core/models/Environment.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Effect.h"
#include "core/runtime/SharedSetting.h"

namespace trevio {

// The first-run wizard: which screen is current, when the bridge Remote Script is installed,
// what the Ableton screen reports about the bridge, start at login, and what closing records.
struct OnboardingFeature {
  Dependency<AbletonDetectorClient> detector;
  Dependency<AccessibilityClient> accessibility;
  Dependency<LoginItemClient> loginItem;
  Dependency<RemoteScriptInstallerClient> installer;

  enum class Step { ready, ableton, welcome };
  static constexpr std::array<Step, 3> allSteps{Step::ready, Step::ableton, Step::welcome};

  // What the Ableton screen reports about the bridge.
  struct AbletonPhase {
    // An installation failed and Ableton Live is not running.
    struct InstallError {
      std::string message;
      bool operator==(const InstallError&) const = default;
    };
    // Nothing installed, nothing blocked, and Live is running: it must quit first.
    struct QuitToInstall {
      bool operator==(const QuitToInstall&) const = default;
    };
    // Nothing stands in the way of installing, whether or not an installation runs.
    struct Installing {
      bool operator==(const Installing&) const = default;
    };
    // macOS blocked an installation and the mark is still set.
    struct Blocked {
      bool operator==(const Blocked&) const = default;
    };
    // Installed, Live not running.
    struct OpenLive {
      bool operator==(const OpenLive&) const = default;
    };
    // Installed and Live running, but the bridge is not yet chosen as a control surface.
    struct PickTrevio {
      bool operator==(const PickTrevio&) const = default;
    };
    struct Connected {
      bool operator==(const Connected&) const = default;
    };

    std::variant<InstallError, QuitToInstall, Installing, Blocked, OpenLive, PickTrevio, Connected>
        value;

    bool operator==(const AbletonPhase&) const = default;
  };

  struct State {
    bool isVisible = false;
    Step step = Step::ready;
    bool installing = false;
    // An installation succeeded during this process run; never cleared.
    bool installed = false;
    // Cleared only by a success or a retry by the user.
    std::optional<std::string> installError;
    bool installBlocked = false;
    bool startAtLogin = false;
    // The user went to System Settings for the Accessibility permission.
    bool steppingAsideForSettings = false;
    bool dismissedThisSession = false;
    // Copies of the siblings' facts, from sync.
    bool signedIn = false;
    bool accessibilityTrusted = false;
    DetectorSnapshot detector;
    bool bridgeHealthy = false;
    // Set when the user closes or finishes the wizard while signed in and trusted.
    SharedSetting<bool> hasSeenExplainer{"hasSeenWelcomeExplainer", false};

    bool isSetUp() const { return signedIn && accessibilityTrusted; }
    // No Ableton screen when no Ableton Live is installed; one of another version keeps it.
    std::vector<Step> steps() const;
    AbletonPhase abletonPhase() const;

    bool operator==(const State&) const = default;
    friend void to_json(nlohmann::json& json, const State& state);
  };

  struct Action {
    struct Show {
      Step startingAt = Step::ready;
      bool operator==(const Show&) const = default;
    };
    struct Sync {
      bool signedIn = false;
      bool accessibilityTrusted = false;
      DetectorSnapshot detector;
      bool bridgeHealthy = false;
      bool operator==(const Sync&) const = default;
    };
    struct InstallCompleted {
      InstallOutcome outcome;
      bool operator==(const InstallCompleted&) const = default;
    };
    struct StartAtLoginToggled {
      bool enabled = false;
      bool operator==(const StartAtLoginToggled&) const = default;
    };
    struct LoginItemLoaded {
      bool enabled = false;
      bool operator==(const LoginItemLoaded&) const = default;
    };
    // Notices for the root.
    enum class Delegate { signInRequested, dismissed };
    struct OnAppear {
      bool operator==(const OnAppear&) const = default;
    };
    struct ContinueTapped {
      bool operator==(const ContinueTapped&) const = default;
    };
    struct SkipAbletonTapped {
      bool operator==(const SkipAbletonTapped&) const = default;
    };
    // Each time the Ableton screen is shown.
    struct AbletonScreenAppeared {
      bool operator==(const AbletonScreenAppeared&) const = default;
    };
    struct MaybeInstall {
      bool operator==(const MaybeInstall&) const = default;
    };
    struct RetryInstallTapped {
      bool operator==(const RetryInstallTapped&) const = default;
    };
    struct SignInTapped {
      bool operator==(const SignInTapped&) const = default;
    };
    struct EnableAccessibilityTapped {
      bool operator==(const EnableAccessibilityTapped&) const = default;
    };
    // The application became active again while the wizard stepped aside.
    struct Reactivated {
      bool operator==(const Reactivated&) const = default;
    };
    struct OpenLiveTapped {
      bool operator==(const OpenLiveTapped&) const = default;
    };
    struct OpenAppManagementTapped {
      bool operator==(const OpenAppManagementTapped&) const = default;
    };
    // Also sent by the welcome window when the user closes it.
    struct DismissTapped {
      bool operator==(const DismissTapped&) const = default;
    };
    struct FinishTapped {
      bool operator==(const FinishTapped&) const = default;
    };

    std::variant<Show, Sync, InstallCompleted, StartAtLoginToggled, LoginItemLoaded, Delegate,
                 OnAppear, ContinueTapped, SkipAbletonTapped, AbletonScreenAppeared, MaybeInstall,
                 RetryInstallTapped, SignInTapped, EnableAccessibilityTapped, Reactivated,
                 OpenLiveTapped, OpenAppManagementTapped, DismissTapped, FinishTapped>
        value;

    bool operator==(const Action&) const = default;
  };

  Effect<Action> reduce(State& state, const Action& action) const;

 private:
  Effect<Action> handle(State& state, const Action::Show& action) const;
  Effect<Action> handle(State& state, const Action::Sync& action) const;
  Effect<Action> handle(State& state, const Action::InstallCompleted& action) const;
  Effect<Action> handle(State& state, const Action::StartAtLoginToggled& action) const;
  Effect<Action> handle(State& state, const Action::LoginItemLoaded& action) const;
  Effect<Action> handle(State& state, const Action::Delegate& action) const;
  Effect<Action> handle(State& state, const Action::OnAppear& action) const;
  Effect<Action> handle(State& state, const Action::ContinueTapped& action) const;
  Effect<Action> handle(State& state, const Action::SkipAbletonTapped& action) const;
  Effect<Action> handle(State& state, const Action::AbletonScreenAppeared& action) const;
  Effect<Action> handle(State& state, const Action::MaybeInstall& action) const;
  Effect<Action> handle(State& state, const Action::RetryInstallTapped& action) const;
  Effect<Action> handle(State& state, const Action::SignInTapped& action) const;
  Effect<Action> handle(State& state, const Action::EnableAccessibilityTapped& action) const;
  Effect<Action> handle(State& state, const Action::Reactivated& action) const;
  Effect<Action> handle(State& state, const Action::OpenLiveTapped& action) const;
  Effect<Action> handle(State& state, const Action::OpenAppManagementTapped& action) const;
  Effect<Action> handle(State& state, const Action::DismissTapped& action) const;
  Effect<Action> handle(State& state, const Action::FinishTapped& action) const;

  Effect<Action> close(State& state) const;
};

// The case name ("ready", "ableton", "welcome"): the "step" the welcome window reports.
std::string_view stepName(OnboardingFeature::Step step);
std::ostream& operator<<(std::ostream& os, OnboardingFeature::Step step);
std::ostream& operator<<(std::ostream& os, const OnboardingFeature::AbletonPhase& phase);

}  // namespace trevio
