#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <variant>

#include "core/clients/AnalyticsClient.h"
#include "core/clients/CaptureLog.h"
#include "core/clients/HistoryClient.h"
#include "core/clients/LoginItemClient.h"
#include "core/clients/TrevioAPIClient.h"
#include "core/clients/UpdaterClient.h"
#include "core/features/auth/AuthFeature.h"
#include "core/features/capture/CaptureFeature.h"
#include "core/features/environment/EnvironmentFeature.h"
#include "core/features/onboarding/OnboardingFeature.h"
#include "core/features/upload/UploadFeature.h"
#include "core/models/BounceDraft.h"
#include "core/models/Environment.h"
#include "core/models/UUID.h"
#include "core/runtime/Composition.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Effect.h"
#include "core/runtime/SharedSetting.h"

namespace trevio {

// The root of the application's one store: runs capture, sign-in, environment monitoring, the
// wizard and the upload panel as children, carries facts between them, handles launch and
// settings, and decides what becomes of every export capture reports.
struct AppFeature {
  Dependency<HistoryClient> historyClient;
  Dependency<UpdaterClient> updaterClient;
  Dependency<LoginItemClient> loginItemClient;
  Dependency<AnalyticsClient> analytics;
  Dependency<CaptureLog> captureLog;
  Dependency<TrevioAPIClient> trevioAPIClient;

  struct State {
    State(CaptureFeature::State capture, AuthFeature::State auth,
          EnvironmentFeature::State environment, OnboardingFeature::State onboarding);

    CaptureFeature::State capture;
    AuthFeature::State auth;
    EnvironmentFeature::State environment;
    OnboardingFeature::State onboarding;
    // The one open upload panel.
    PresentationState<UploadFeature::State> upload;
    SharedSetting<bool> autoUploadEnabled{"autoUploadEnabled", true};
    // The welcome check after the first finished session check has run.
    bool didInitialWelcomeCheck = false;
    // Stems of early panels the user dismissed before their file arrived: the late bounce is
    // skipped once.
    std::set<std::string> cancelledExportStems;

    // Whether a detected export may open a panel, as of now.
    bool uploadsAllowed() const;

    bool operator==(const State&) const = default;
    friend void to_json(nlohmann::json& json, const State& state);
  };

  // What the wizard needs to know of its siblings.
  struct OnboardingInputs {
    bool signedIn = false;
    bool accessibilityTrusted = false;
    DetectorSnapshot detector;
    bool bridgeHealthy = false;

    static OnboardingInputs of(const State& state);

    bool operator==(const OnboardingInputs&) const = default;
  };

  struct Action {
    // The status menu's manual upload of a file the user picked.
    struct PresentUpload {
      BounceDraft draft;
      bool operator==(const PresentUpload&) const = default;
    };
    struct Capture {
      CaptureFeature::Action action;
      bool operator==(const Capture&) const = default;
    };
    struct Auth {
      AuthFeature::Action action;
      bool operator==(const Auth&) const = default;
    };
    struct Environment {
      EnvironmentFeature::Action action;
      bool operator==(const Environment&) const = default;
    };
    struct Onboarding {
      OnboardingFeature::Action action;
      bool operator==(const Onboarding&) const = default;
    };
    struct Upload {
      PresentationAction<UploadFeature::Action> action;
      bool operator==(const Upload&) const = default;
    };
    // Sent once by the application when it has finished launching.
    struct OnLaunch {
      bool operator==(const OnLaunch&) const = default;
    };
    struct AutoUploadToggled {
      bool operator==(const AutoUploadToggled&) const = default;
    };
    struct CheckForUpdatesTapped {
      bool operator==(const CheckForUpdatesTapped&) const = default;
    };

    std::variant<PresentUpload, Capture, Auth, Environment, Onboarding, Upload, OnLaunch,
                 AutoUploadToggled, CheckForUpdatesTapped>
        value;

    // Case paths, for the scopes and the windows' scoped stores.
    static constexpr CasePath<Action, PresentUpload, &PresentUpload::draft> presentUpload{};
    static constexpr CasePath<Action, Capture, &Capture::action> capture{};
    static constexpr CasePath<Action, Auth, &Auth::action> auth{};
    static constexpr CasePath<Action, Environment, &Environment::action> environment{};
    static constexpr CasePath<Action, Onboarding, &Onboarding::action> onboarding{};
    static constexpr CasePath<Action, Upload, &Upload::action> upload{};
    static constexpr CasePath<Action, OnLaunch> onLaunch{};
    static constexpr CasePath<Action, AutoUploadToggled> autoUploadToggled{};
    static constexpr CasePath<Action, CheckForUpdatesTapped> checkForUpdatesTapped{};

    // An action for the open panel.
    static Action toPanel(UploadFeature::Action action);

    bool operator==(const Action&) const = default;
  };

  Effect<Action> reduce(State& state, const Action& action) const;

 private:
  using E = Effect<Action>;

  // The children, each built with no arguments alongside the root so they read its registry.
  CaptureFeature captureFeature_;
  AuthFeature authFeature_;
  EnvironmentFeature environmentFeature_;
  OnboardingFeature onboardingFeature_;
  UploadFeature uploadFeature_;

  // Composition.
  E children(State& state, const Action& action) const;
  E ownStep(State& state, const Action& action) const;
  E watchChanges(State& state, const Action& action) const;
  E handle(State& state, const Action::PresentUpload& action) const;
  E handle(State& state, const Action::Capture& action) const;
  E handle(State& state, const Action::Auth& action) const;
  E handle(State& state, const Action::Environment& action) const;
  E handle(State& state, const Action::Onboarding& action) const;
  E handle(State& state, const Action::Upload& action) const;
  E handle(State& state, const Action::OnLaunch& action) const;
  E handle(State& state, const Action::AutoUploadToggled& action) const;
  E handle(State& state, const Action::CheckForUpdatesTapped& action) const;

  // Launch, settings and welcome.
  static E welcomeCheck(State& state, bool wasChecking, bool isChecking);

  // Bounce routing.
  E exportStarted(State& state,
                  const CaptureFeature::Action::Delegate::ExportStarted& notice) const;
  E exportAbandoned(State& state,
                    const CaptureFeature::Action::Delegate::ExportAbandoned& notice) const;
  E renderLikelyEnded(State& state,
                      const CaptureFeature::Action::Delegate::RenderLikelyEnded& notice) const;
  E bounceReady(State& state, const CaptureFeature::Action::Delegate::BounceReady& notice) const;
  E panelDismissed(State& state) const;
  E recordInHistoryOnly(const CaptureFeature::Action::Delegate::BounceReady& notice) const;
  E cleanUpAfterPanel(UploadFeature::Leftovers leftovers, std::string component) const;
  static E openPanel(State& state, BounceDraft draft, UploadFeature::State::Mode mode);
};

// Readable forms for test failures and runtime issues.
std::ostream& operator<<(std::ostream& os, const AppFeature::OnboardingInputs& value);
std::ostream& operator<<(std::ostream& os, const AppFeature::Action& value);

// A single case of an action prints as the action it makes.
template <class Case>
requires detail::IsAlternativeOf<Case, decltype(AppFeature::Action::value)>::value std::ostream&
operator<<(std::ostream& os, const Case& value) {
  return os << AppFeature::Action{value};
}

}  // namespace trevio
