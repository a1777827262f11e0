#include "core/features/environment/EnvironmentFeature.h"

#include "core/runtime/Describe.h"

namespace trevio {

namespace {
using Action = EnvironmentFeature::Action;
using State = EnvironmentFeature::State;
using CancelID = EnvironmentFeature::CancelID;
using E = Effect<Action>;

bool isHealthy(const BridgeConnectionState& state) {
  return std::holds_alternative<BridgeConnectionState::Healthy>(state.value);
}
}  // namespace

void to_json(nlohmann::json& json, const State& state) {
  json = {{"accessibilityTrusted", state.accessibilityTrusted},
          {"detector", describe(state.detector)},
          {"bridge", describe(state.bridge)},
          {"isExporting", state.isExporting},
          {"signedIn", state.signedIn},
          {"silentFailureNotified", state.silentFailureNotified},
          {"bridgeConfigured", state.bridgeConfigured}};
}

E EnvironmentFeature::reduce(State& state, const Action& action) const {
  return std::visit([&](const auto& a) { return handle(state, a); }, action.value);
}

// Both run for the life of the store; nothing here cancels them.
E EnvironmentFeature::handle(State&, const Action::Task&) const {
  auto trust = E::run([accessibility = accessibility.get()](Send<Action> send) -> Task<> {
    auto stream = accessibility.trustStream();
    while (auto trusted = co_await stream.next()) send(Action{Action::TrustChanged{*trusted}});
  });
  auto timer = E::run([clock = clock.get()](Send<Action> send) -> Task<> {
    send(Action{Action::Tick{}});
    auto next = clock->now().advanced(pollInterval);
    for (;;) {
      co_await clock->sleepUntil(next);
      send(Action{Action::Tick{}});
      // A timer fires once for the firings it missed (the computer slept), not once for each.
      const auto now = clock->now();
      do {
        next = next.advanced(pollInterval);
      } while (next <= now);
    }
  });
  return E::merge(trust.cancellable(CancelID::trust), timer.cancellable(CancelID::poll));
}

E EnvironmentFeature::handle(State& state, const Action::TrustChanged& action) const {
  state.accessibilityTrusted = action.trusted;
  return armSilentFailure(state, action.trusted);
}

E EnvironmentFeature::handle(State& state, const Action::AuthenticatedChanged& action) const {
  if (action.signedIn == state.signedIn) return E::none();
  state.signedIn = action.signedIn;
  return armSilentFailure(state, false);
}

E EnvironmentFeature::handle(State& state, const Action::SilentFailureFired&) const {
  if (!state.signedIn || state.accessibilityTrusted || state.silentFailureNotified) {
    return E::none();
  }
  state.silentFailureNotified = true;
  return E::run([notifications = notifications.get()](Send<Action>) -> Task<> {
    co_await notifications.deliverSilentFailure();
  });
}

// No guard against a poll still running: a slow poll overlaps the next and each reports on its
// own. The exporting flag is taken now, so a change during the poll does not affect it.
E EnvironmentFeature::handle(State& state, const Action::Tick&) const {
  return E::run([detector = detector.get(), bridge = bridge.get(),
                 isExporting = state.isExporting](Send<Action> send) -> Task<> {
    const DetectorSnapshot snapshot = co_await detector.snapshot();
    const bool portUp = co_await bridge.portResponding();
    const bool onDisk = bridge.scriptOnDisk();
    send(Action{Action::Polled{snapshot, portUp, onDisk}});
    if (!portUp) {
      send(Action{Action::VersionProbed{std::nullopt}});
      co_return;
    }
    // The bridge's UDP socket is left alone while Live renders.
    if (isExporting) co_return;
    auto version = co_await bridge.probeVersion();
    send(Action{Action::VersionProbed{version}});
  });
}

E EnvironmentFeature::handle(State& state, const Action::Polled& action) const {
  state.detector = action.snapshot;
  const Date date = now();
  state.bridge.state = BridgeConnectionState::derive(action.portUp, action.onDisk, date);
  state.bridge.scriptInstalled = action.onDisk;
  if (isHealthy(state.bridge.state) && !state.bridgeConfigured.get()) {
    state.bridgeConfigured.withLock([](bool& configured) { configured = true; });
  }
  return E::none();
}

E EnvironmentFeature::handle(State& state, const Action::VersionProbed& action) const {
  state.bridge.loadedScriptVersion = action.version;
  return E::none();
}

// Every arming restarts the full countdown. Once the notice has gone out nothing arms it again
// in this process run; a later loss of trust only cancels.
E EnvironmentFeature::armSilentFailure(const State& state, bool trusted) const {
  E base = E::cancel(CancelID::silentFailure);
  if (state.signedIn && !state.accessibilityTrusted && !state.silentFailureNotified) {
    base = E::run([clock = clock.get()](Send<Action> send) -> Task<> {
             co_await clock->sleep(silentFailureDelay);
             send(Action{Action::SilentFailureFired{}});
           }).cancellable(CancelID::silentFailure, true);
  }
  if (trusted && state.silentFailureNotified) {
    auto clear = E::run([notifications = notifications.get()](Send<Action>) -> Task<> {
      notifications.clearSilentFailure();
      co_return;
    });
    return E::merge(std::move(base), std::move(clear));
  }
  return base;
}

}  // namespace trevio
