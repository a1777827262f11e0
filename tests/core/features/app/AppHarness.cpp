/*
 * Wires the full app state machine to test doubles that record what they receive. registry()
 * starts from the upload harness's dependencies, adds capture's observation clients, the in-memory
 * settings store and a date generator read from the test clock, then replaces the root's clients
 * with lambdas that append to the shared AppWorld or return its fields. initialState and signedIn
 * build State inside that registry, and makeStore hands every store a copy of the same registry
 * and the harness's executor. The free helpers build notices, panel actions and panels from the
 * fixed session and bounce folder.
 */
#include "tests/core/features/app/AppHarness.h"

namespace trevio::apptest {

namespace {
// The clock's time past a fixed day.
Date dateAt(const TestClock& clock) {
  // Adds the clock's elapsed seconds to a fixed base, so dates move with clock->advance; after
  // advancing 2 s the date is the base plus 2.
  return Date::fromSecondsSince1970(1'700'000'000 + clock.now().sinceOrigin.toSeconds());
}
}  // namespace

DependencyRegistry AppHarness::registry() const {
  DependencyRegistry r;
  // The base dependencies go in first, so each later set replaces the upload harness's client with
  // the root's test double.
  base.dependencies()(r);
  capture_test::installObservationClients(r, observation);
  r.set<SettingsStoreRef>(settings);
  // Captures the clock's shared pointer by value, so the generator keeps the clock alive in every
  // copy of the registry.
  r.set(DateGenerator{[clock = clock] { return dateAt(*clock); }});

  // Only two members of the existing analytics client are replaced; the rest keep the base
  // harness's behaviour.
  auto analytics = r.get<AnalyticsClient>();
  analytics.registerProperties = [a = app](AnalyticsProperties p) {
    a->registered.push_back(std::move(p));
  };
  analytics.identify = [a = app](std::optional<SignedInUser> user) {
    a->identified.push_back(std::move(user));
  };
  r.set(analytics);

  // The sign-in check comes from HeldCalls: each check waits until the test calls checks.answer.
  r.set(AuthClient{.check = checks.endpoint(), .signOut = [a = app]() -> Task<> {
                     a->calls.push_back("auth.signOut");
                     co_return;
                   }});
  r.set(LoginItemClient{.isEnabled =
                            [a = app] {
                              a->calls.push_back("loginItem.isEnabled");
                              return a->loginItemEnabled;
                            },
                        .setEnabled =
                            [a = app](bool enabled) {
                              a->calls.push_back(std::string("loginItem.setEnabled ") +
                                                 (enabled ? "true" : "false"));
                            },
                        .reconcile = [a = app] { a->calls.push_back("loginItem.reconcile"); }});
  r.set(UpdaterClient{.checkForUpdates = [a = app]() -> Task<> {
    a->calls.push_back("updater.checkForUpdates");
    co_return;
  }});

  // The snapshot reads app->detector at each poll, so a test can change what the next poll finds.
  r.set(AbletonDetectorClient{
      .snapshot = [a = app]() -> Task<DetectorSnapshot> { co_return a->detector; }});
  // Each probe reads AppWorld when it is called; the other members of the base bridge client stay
  // as they were.
  auto bridge = r.get<BridgeProbeClient>();
  bridge.portResponding = [a = app]() -> Task<bool> { co_return a->portUp; };
  bridge.scriptOnDisk = [a = app] { return a->onDisk; };
  bridge.probeVersion = [a = app]() -> Task<std::optional<std::int64_t>> { co_return a->version; };
  r.set(bridge);
  r.set(NotificationClient{
      .deliverSilentFailure = [a = app]() -> Task<> {
        a->calls.push_back("notifications.deliverSilentFailure");
        co_return;
      },
      .clearSilentFailure = [a = app] { a->calls.push_back("notifications.clearSilentFailure"); }});
  return r;
}

State AppHarness::initialState() const {
  // State is built inside the registry, so shared settings such as the automatic-upload switch
  // bind to this harness's settings store.
  return withDependencies(registry(), [] {
    return State(CaptureFeature::State{}, AuthFeature::State{}, EnvironmentFeature::State{},
                 OnboardingFeature::State{});
  });
}

State AppHarness::signedIn(std::optional<Panel> panel) const {
  // Sign-in is set in all three children at once, so the watchers see no change when the store
  // starts.
  State state = initialState();
  state.auth.user = kAda;
  state.environment.signedIn = true;
  state.onboarding.signedIn = true;
  if (panel) state.upload.present(std::move(*panel));
  return state;
}

std::unique_ptr<Store> AppHarness::makeStore(State initial) const {
  // registry() runs once here and the lambda copies that result into every dependency install the
  // store makes.
  return std::make_unique<Store>(
      std::move(initial), [r = registry()](DependencyRegistry& out) { out = r; }, executor);
}

Date AppHarness::date() const {
  return dateAt(*clock);
}

void AppHarness::finishStreams() {
  // Ends the observation streams, then runs the executor until idle, so the effects that end with
  // them finish before the test checks anything.
  capture_test::finishStreams(*observation);
  executor->runUntilIdle();
}

void trackLive(State& state) {
  // pid 101 is the pid the tests' Terminated events name.
  state.capture.daws[ID::abletonLive] = DAWState{.host = {101, "com.ableton.live", "Live", "12.1"}};
}

namespace {
Action notice(Notice n) {
  return Action::capture({std::move(n)});
}
}  // namespace

std::string bounced(const std::string& fileName) {
  return kBounces + "/" + fileName;
}

SaveAnchor anchor(const std::string& fileName) {
  return {kBounces, fileName};
}

// Every bounce carries kSession; the intended name stays empty unless given.
Action bounceReady(ID daw, const std::string& fileName, std::optional<std::string> intended) {
  return notice({Notice::BounceReady{daw, bounced(fileName), kSession, std::move(intended)}});
}

Action exportStarted(ID daw, const std::string& fileName) {
  return notice({Notice::ExportStarted{daw, anchor(fileName), kSession}});
}

Action exportAbandoned(ID daw, const std::string& fileName) {
  return notice({Notice::ExportAbandoned{daw, anchor(fileName)}});
}

Action renderLikelyEnded(ID daw) {
  return notice({Notice::RenderLikelyEnded{daw}});
}

Action toPanel(UploadFeature::Action action) {
  return Action::toPanel(std::move(action));
}

Action dismissPanel() {
  return Action::upload(PresentationAction<UploadFeature::Action>::dismiss());
}

Action panelDismissed() {
  return toPanel({UploadFeature::Action::Delegate{UploadFeature::Delegate::dismissed}});
}

Panel newPanel(BounceDraft draft, Mode mode) {
  // Every new panel starts in preparingBounce until its OnAppear runs.
  return Panel(std::move(draft), Phase::preparingBounce(), mode);
}

Panel earlyPanel(const std::string& fileName, ID daw) {
  Panel panel = newPanel({bounced(fileName), fileName, kSession, daw}, Mode::early);
  // An early panel has its intended name and is already at formReady.
  panel.phase = Phase::formReady();
  return panel;
}

Panel legacyPanel(const std::string& fileName, ID daw) {
  // A legacy panel has no intended name.
  return newPanel({bounced(fileName), std::nullopt, kSession, daw}, Mode::legacy);
}

Action sync(const AppFeature::OnboardingInputs& inputs) {
  // Copies the four inputs into a Sync in the order the wizard's action takes them.
  return Action::onboarding({OnboardingFeature::Action::Sync{
      inputs.signedIn, inputs.accessibilityTrusted, inputs.detector, inputs.bridgeHealthy}});
}

}  // namespace trevio::apptest
