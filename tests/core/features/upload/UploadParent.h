#pragma once

// A parent that holds an upload panel the way the application does: at most one panel at a
// time, `onAppear` right after presenting it, capture's notices for its bounce forwarded to it,
// the panel window's actions routed to it, the panel removed on its `delegate(dismissed)`, and
// what it leaves behind cleaned up in an effect of the parent's own.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "core/features/upload/UploadFeature.h"
#include "core/runtime/Composition.h"

namespace trevio::uploadtest {

struct UploadParent {
  UploadFeature upload;
  Dependency<HistoryClient> historyClient;
  Dependency<TrevioAPIClient> trevioAPIClient;
  Dependency<CaptureLog> captureLog;

  struct State {
    PresentationState<UploadFeature::State> upload;
    bool operator==(const State&) const = default;
  };

  struct Action {
    // Capture saw an export start (early) or a bounce with no panel open (legacy).
    struct OpenPanel {
      BounceDraft draft;
      UploadFeature::State::Mode mode;
    };
    // Capture's notices for the bounce of the open panel.
    struct BounceReady {
      std::string path;
    };
    struct RenderLikelyEnded {};
    struct ExportAbandoned {};
    // The panel's own actions and the panel window's.
    struct Upload {
      PresentationAction<UploadFeature::Action> action;
    };
    std::variant<OpenPanel, BounceReady, RenderLikelyEnded, ExportAbandoned, Upload> value;
  };

  Effect<Action> reduce(State& state, const Action& action) const {
    using Child = PresentationAction<UploadFeature::Action>;
    const std::optional<Child> forwarded = forwardedNotice(action);
    return reducePresentation(
        upload, state.upload, action,
        [&](const Action& a) -> const Child* {
          if (const auto* u = caseOf<Action::Upload>(a)) return &u->action;
          return forwarded ? &*forwarded : nullptr;
        },
        [](Child a) { return Action{Action::Upload{std::move(a)}}; },
        [&] { return ownSteps(state, action); });
  }

  static Action toPanel(UploadFeature::Action action) {
    return {
        Action::Upload{PresentationAction<UploadFeature::Action>::presented(std::move(action))}};
  }

 private:
  static std::optional<PresentationAction<UploadFeature::Action>> forwardedNotice(
      const Action& action) {
    using UA = UploadFeature::Action;
    auto child = [](UA a) { return PresentationAction<UA>::presented(std::move(a)); };
    if (const auto* b = caseOf<Action::BounceReady>(action))
      return child({UA::FileDetected{b->path}});
    if (isCase<Action::RenderLikelyEnded>(action)) return child({UA::RenderLikelyEnded{}});
    if (isCase<Action::ExportAbandoned>(action)) return child({UA::ExportAbandoned{}});
    return std::nullopt;
  }

  Effect<Action> ownSteps(State& state, const Action& action) const {
    if (const auto* open = caseOf<Action::OpenPanel>(action)) {
      if (state.upload) return Effect<Action>::none();
      state.upload.present(UploadFeature::State(
          open->draft, UploadFeature::State::Phase::preparingBounce(), open->mode));
      return Effect<Action>::send(toPanel({UploadFeature::Action::OnAppear{}}));
    }
    if (const auto* u = caseOf<Action::Upload>(action)) {
      const auto* child = u->action.presentedAction();
      if (child != nullptr && isCase<UploadFeature::Action::Delegate>(*child)) {
        state.upload.dismiss();
      }
      if (const auto* c = child ? caseOf<UploadFeature::Action::CleanUp>(*child) : nullptr) {
        return Effect<Action>::run([history = historyClient.get(), api = trevioAPIClient.get(),
                                    log = captureLog.get(),
                                    leftovers = c->leftovers](Send<Action>) {
          return UploadFeature::cleanUp(history, api, log, leftovers, "upload");
        });
      }
    }
    return Effect<Action>::none();
  }
};

inline void to_json(nlohmann::json& json, const UploadParent::State& state) {
  if (state.upload) {
    to_json(json, *state.upload);
  } else {
    json = nullptr;
  }
}

// Whether a parent action carries `expected` for the panel.
inline std::function<bool(const UploadParent::Action&)> panel(UploadFeature::Action expected) {
  return [expected = std::move(expected)](const UploadParent::Action& a) {
    const auto* u = caseOf<UploadParent::Action::Upload>(a);
    const auto* child = u ? u->action.presentedAction() : nullptr;
    return child != nullptr && *child == expected;
  };
}

}  // namespace trevio::uploadtest
