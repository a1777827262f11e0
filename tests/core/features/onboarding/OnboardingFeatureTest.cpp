// The first-run wizard: screens, the Ableton phase, the installation gate with Live running,
// stopping, failing, retrying and blocked, start at login, and what closing records.
#include "core/features/onboarding/OnboardingFeature.h"

#include <gtest/gtest.h>

#include "core/runtime/TestStore.h"
#include "tests/support/core/HeldCalls.h"

namespace trevio {
namespace {

using testing::HeldCalls;
using Feature = OnboardingFeature;
using Action = Feature::Action;
using State = Feature::State;
using Step = Feature::Step;
using Phase = Feature::AbletonPhase;

// The spaces in the path are percent-encoded.
const URL liveApp = *URL::parse("file:///Applications/Ableton%20Live%2012.app");
// A default snapshot means Live was not found.
const DetectorSnapshot missing{};
const DetectorSnapshot stopped{AbletonInstallStatus{AbletonInstallStatus::Installed{liveApp}},
                               false, std::nullopt};
const DetectorSnapshot running{AbletonInstallStatus{AbletonInstallStatus::Installed{liveApp}}, true,
                               "12.1"};
// Another installed version; it still keeps the Ableton screen in the steps.
const DetectorSnapshot otherVersion{
    AbletonInstallStatus{AbletonInstallStatus::WrongVersion{liveApp, "12"}}, false, std::nullopt};

const InstallOutcome success{InstallOutcome::Success{}};
const InstallOutcome blocked{InstallOutcome::Blocked{}};
InstallOutcome failed(std::string message) {
  return {InstallOutcome::Failed{std::move(message)}};
}

// The first two fields are signed in and trusted, both true here; the test's expected states show
// them being set.
Action sync(const DetectorSnapshot& detector, bool bridgeHealthy = false) {
  return Action{Action::Sync{true, true, detector, bridgeHealthy}};
}

struct OnboardingFeatureTest : ::testing::Test {
  std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
  // Each install call is held until the test answers it by index, so the test decides when
  // InstallCompleted arrives.
  HeldCalls<InstallOutcome> installs;

  struct Calls {
    // The order in which client calls were made, checked against exact lists.
    std::vector<std::string> log;
    // What isEnabled returns.
    bool loginItemEnabled = false;
  };
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();

  DependencyRegistry registry() {
    DependencyRegistry r;
    r.set<SettingsStoreRef>(settings);
    RemoteScriptInstallerClient installer;
    installer.install = installs.endpoint();
    installer.openAppManagementSettings = [c = calls] { c->log.push_back("openAppManagement"); };
    r.set(installer);
    LoginItemClient loginItem;
    loginItem.reconcile = [c = calls] { c->log.push_back("reconcile"); };
    loginItem.isEnabled = [c = calls] {
      c->log.push_back("isEnabled");
      return c->loginItemEnabled;
    };
    loginItem.setEnabled = [c = calls](bool v) {
      c->log.push_back(v ? "setEnabled(true)" : "setEnabled(false)");
    };
    r.set(loginItem);
    AccessibilityClient accessibility;
    accessibility.openSettings = [c = calls] { c->log.push_back("openAccessibility"); };
    r.set(accessibility);
    AbletonDetectorClient detector;
    detector.openLive = [c = calls] { c->log.push_back("openLive"); };
    r.set(detector);
    return r;
  }

  State initialState() {
    return withDependencies(registry(), [] { return State(); });
  }
  // On the Ableton screen with the given detection.
  State onAbleton(const DetectorSnapshot& detector) {
    State s = initialState();
    s.step = Step::ableton;
    s.detector = detector;
    return s;
  }
  std::unique_ptr<TestStore<Feature>> makeStore(State initial) {
    return std::make_unique<TestStore<Feature>>(
        std::move(initial), [r = registry()](DependencyRegistry& out) { out = r; });
  }
  // Answers the `call`-th installation with success and receives its outcome.
  void installSucceeds(TestStore<Feature>& store, std::size_t call) {
    // A success clears installing, any earlier error and any earlier block, and sets installed.
    installs.answer(call, success);
    store.receive(Action{Action::InstallCompleted{success}}, [](State& s) {
      s.installing = false;
      s.installed = true;
      s.installError.reset();
      s.installBlocked = false;
    });
  }
};

TEST_F(OnboardingFeatureTest, TheInstallGate) {
  struct Case {
    const char* name;
    std::function<void(State&)> given;
    bool installs;
  };
  // An install starts only on the Ableton screen, when not installed, not already installing, and
  // with Live not running. An old block or error does not prevent it.
  const Case cases[] = {
      {"ableton screen, nothing in the way", [](State&) {}, true},
      {"an old block and failure do not stop it",
       [](State& s) {
         s.installBlocked = true;
         s.installError = "disk full";
       },
       true},
      {"another screen", [](State& s) { s.step = Step::ready; }, false},
      {"closing screen", [](State& s) { s.step = Step::welcome; }, false},
      {"already installed", [](State& s) { s.installed = true; }, false},
      {"an installation is running", [](State& s) { s.installing = true; }, false},
      {"Live is running", [](State& s) { s.detector = running; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the held calls, so each case's first install is index 0.
    installs = {};
    State initial = onAbleton(stopped);
    c.given(initial);
    auto store = makeStore(initial);
    store->send(Action{Action::MaybeInstall{}}, [&](State& s) {
      if (c.installs) s.installing = true;
    });
    // ASSERT ends the case before it tries to answer a call that was never made.
    ASSERT_EQ(installs.count(), c.installs ? 1u : 0u);
    // Answering the held call leaves nothing pending in the store.
    if (c.installs) installSucceeds(*store, 0);
  }
}

TEST_F(OnboardingFeatureTest, ShowingTheAbletonScreenInstallsAfterTheAppearance) {
  // The login item reports itself enabled, so LoginItemLoaded carries true.
  calls->loginItemEnabled = true;
  auto store = makeStore(initialState());
  store->send(Action{Action::Show{Step::ableton}}, [](State& s) {
    s.isVisible = true;
    s.step = Step::ableton;
  });
  store->receive(Action{Action::OnAppear{}});
  // OnAppear runs MaybeInstall before the login item result arrives.
  store->receive(Action{Action::MaybeInstall{}}, [](State& s) { s.installing = true; });
  store->receive(Action{Action::LoginItemLoaded{true}}, [](State& s) { s.startAtLogin = true; });
  // reconcile runs before isEnabled, and nothing else is called.
  EXPECT_EQ(calls->log, (std::vector<std::string>{"reconcile", "isEnabled"}));
  installSucceeds(*store, 0);
  // After a successful install with Live stopped, the phase is OpenLive.
  EXPECT_EQ(store->state().abletonPhase(), Phase{Phase::OpenLive{}});

  // The ready screen never installs.
  auto ready = makeStore(initialState());
  ready->send(Action{Action::Show{Step::ready}}, [](State& s) { s.isVisible = true; });
  ready->receive(Action{Action::OnAppear{}});
  ready->receive(Action{Action::LoginItemLoaded{true}}, [](State& s) { s.startAtLogin = true; });
  // The count is still the first store's single call: appearing on the ready screen did not
  // install.
  EXPECT_EQ(installs.count(), 1u);
}

TEST_F(OnboardingFeatureTest, LiveQuittingStartsTheInstallationEvenWithTheWizardClosed) {
  auto store = makeStore(onAbleton(stopped));
  // Stopped after stopped is no news: nothing starts.
  store->send(sync(stopped), [](State& s) {
    s.signedIn = true;
    s.accessibilityTrusted = true;
  });
  store->send(sync(running), [](State& s) { s.detector = running; });
  // An explicit MaybeInstall while Live runs does nothing and leaves the phase at QuitToInstall.
  store->send(Action{Action::MaybeInstall{}});
  EXPECT_EQ(store->state().abletonPhase(), Phase{Phase::QuitToInstall{}});
  EXPECT_EQ(installs.count(), 0u);

  store->send(sync(stopped), [](State& s) { s.detector = stopped; });
  // The running-to-stopped change triggers the install even though the wizard is not visible.
  store->receive(Action{Action::MaybeInstall{}}, [](State& s) { s.installing = true; });
  EXPECT_FALSE(store->state().isVisible);
  installSucceeds(*store, 0);
}

TEST_F(OnboardingFeatureTest, AFailureIsHiddenWhileLiveRunsAndRetriedWhenItStops) {
  State initial = onAbleton(stopped);
  auto store = makeStore(initial);
  // The screen appearing triggers MaybeInstall.
  store->send(Action{Action::AbletonScreenAppeared{}});
  store->receive(Action{Action::MaybeInstall{}}, [](State& s) { s.installing = true; });
  // Live starts while the install runs; installing stays true.
  store->send(sync(running), [](State& s) {
    s.signedIn = true;
    s.accessibilityTrusted = true;
    s.detector = running;
  });
  installs.answer(0, failed("Permission denied"));
  store->receive(Action{Action::InstallCompleted{failed("Permission denied")}}, [](State& s) {
    s.installing = false;
    s.installError = "Permission denied";
  });
  // A failure while Live runs shows QuitToInstall, not the error.
  EXPECT_EQ(store->state().abletonPhase(), Phase{Phase::QuitToInstall{}});

  // The automatic retry keeps the old message on show until the new outcome arrives.
  store->send(sync(stopped), [](State& s) { s.detector = stopped; });
  store->receive(Action{Action::MaybeInstall{}}, [](State& s) { s.installing = true; });
  // The installing flag does not hide the earlier error, because the phase rule ranks an error
  // above the plain Installing case.
  EXPECT_EQ(store->state().abletonPhase(), Phase{Phase::InstallError{"Permission denied"}});
  // The retry is the second held call, index 1.
  installSucceeds(*store, 1);
  EXPECT_EQ(store->state().abletonPhase(), Phase{Phase::OpenLive{}});
}

TEST_F(OnboardingFeatureTest, ABlockShowsEvenWhileLiveRunsAndTheUsersRetryClearsIt) {
  auto store = makeStore(onAbleton(stopped));
  store->send(Action{Action::MaybeInstall{}}, [](State& s) { s.installing = true; });
  store->send(sync(running), [](State& s) {
    s.signedIn = true;
    s.accessibilityTrusted = true;
    s.detector = running;
  });
  installs.answer(0, blocked);
  store->receive(Action{Action::InstallCompleted{blocked}}, [](State& s) {
    s.installing = false;
    s.installBlocked = true;
  });
  // A block is shown even while Live runs, unlike the failure in the previous test.
  EXPECT_EQ(store->state().abletonPhase(), Phase{Phase::Blocked{}});

  store->send(Action{Action::OpenAppManagementTapped{}});
  // The button only opens the settings; no state changes and no install starts.
  EXPECT_EQ(calls->log, std::vector<std::string>{"openAppManagement"});
  store->send(sync(stopped), [](State& s) { s.detector = stopped; });
  // Stopping Live retries automatically, even while blocked.
  store->receive(Action{Action::MaybeInstall{}}, [](State& s) { s.installing = true; });
  installs.answer(1, blocked);
  // installBlocked is already true, so the second block only ends installing.
  store->receive(Action{Action::InstallCompleted{blocked}}, [](State& s) { s.installing = false; });

  // The user's retry clears the block and triggers a new install.
  store->send(Action{Action::RetryInstallTapped{}}, [](State& s) { s.installBlocked = false; });
  store->receive(Action{Action::MaybeInstall{}}, [](State& s) { s.installing = true; });
  EXPECT_EQ(store->state().abletonPhase(), Phase{Phase::Installing{}});
  // The third held call, index 2.
  installSucceeds(*store, 2);
}

TEST_F(OnboardingFeatureTest, ThePhaseRuleTakesTheFirstMatch) {
  struct Case {
    const char* name;
    std::function<void(State&)> given;
    Phase expected;
  };
  // Checked in order: bridgeHealthy gives Connected. Installed gives PickTrevio if Live runs, else
  // OpenLive. Blocked gives Blocked. An error gives InstallError if Live is stopped, else
  // QuitToInstall. Otherwise the result is QuitToInstall or Installing, depending on Live.
  const Case cases[] = {
      {"healthy beats everything",
       [](State& s) {
         s.bridgeHealthy = true;
         s.installBlocked = true;
         s.installError = "x";
       },
       {Phase::Connected{}}},
      {"installed, Live running",
       [](State& s) {
         s.installed = true;
         s.installBlocked = true;
         s.detector = running;
       },
       {Phase::PickTrevio{}}},
      {"installed, Live stopped", [](State& s) { s.installed = true; }, {Phase::OpenLive{}}},
      {"blocked beats a failure, Live running",
       [](State& s) {
         s.installBlocked = true;
         s.installError = "x";
         s.detector = running;
       },
       {Phase::Blocked{}}},
      {"failure, Live stopped", [](State& s) { s.installError = "x"; }, {Phase::InstallError{"x"}}},
      {"failure, Live running",
       [](State& s) {
         s.installError = "x";
         s.detector = running;
       },
       {Phase::QuitToInstall{}}},
      {"nothing, Live running", [](State& s) { s.detector = running; }, {Phase::QuitToInstall{}}},
      {"nothing, Live stopped", [](State&) {}, {Phase::Installing{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s = onAbleton(stopped);
    c.given(s);
    // On a mismatch, describe prints the phase that was actually derived.
    EXPECT_EQ(s.abletonPhase(), c.expected) << describe(s.abletonPhase());
  }
}

TEST_F(OnboardingFeatureTest, ScreensFollowTheDetection) {
  struct Case {
    const char* name;
    Step from;
    DetectorSnapshot detector;
    Step to;
  };
  // Steps run ready, ableton, welcome. Without Live, the Ableton step is dropped, so Continue from
  // ready goes straight to welcome; welcome is last and stays.
  const Case cases[] = {
      {"no Live skips the Ableton screen", Step::ready, missing, Step::welcome},
      {"another version keeps it", Step::ready, otherVersion, Step::ableton},
      {"Ableton to the end", Step::ableton, running, Step::welcome},
      {"the end stays", Step::welcome, stopped, Step::welcome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installs = {};
    State initial = initialState();
    initial.step = c.from;
    initial.detector = c.detector;
    // steps() has two entries when Live is missing and three otherwise, including the
    // other-version case.
    EXPECT_EQ(initial.steps().size(), c.detector == missing ? 2u : 3u);
    auto store = makeStore(initial);
    store->send(Action{Action::ContinueTapped{}}, [&](State& s) { s.step = c.to; });
    // Only entering the Ableton screen triggers an install; both detections that reach it here
    // have Live not running.
    if (c.from != c.to && c.to == Step::ableton) {
      store->receive(Action{Action::MaybeInstall{}}, [](State& s) { s.installing = true; });
      installSucceeds(*store, 0);
    }
  }
  auto store = makeStore(onAbleton(stopped));
  // Skipping leaves the Ableton screen without any install.
  store->send(Action{Action::SkipAbletonTapped{}}, [](State& s) { s.step = Step::welcome; });
}

TEST_F(OnboardingFeatureTest, ClosingRecordsTheExplainerOnlyOnceSetUp) {
  struct Case {
    const char* name;
    bool signedIn;
    bool trusted;
    Action action;
  };
  const Case cases[] = {
      {"dismissed while set up", true, true, Action{Action::DismissTapped{}}},
      {"finished while set up", true, true, Action{Action::FinishTapped{}}},
      {"dismissed while signed out", false, true, Action{Action::DismissTapped{}}},
      {"finished while untrusted", true, false, Action{Action::FinishTapped{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh settings per case keep one case's stored explainer mark out of the next.
    settings = std::make_shared<InMemorySettingsStore>();
    State initial = initialState();
    initial.isVisible = true;
    initial.step = Step::welcome;
    initial.signedIn = c.signedIn;
    initial.accessibilityTrusted = c.trusted;
    auto store = makeStore(initial);
    // The explainer is recorded only when the user is both signed in and trusted, while either
    // close action always hides the wizard and marks it dismissed.
    const bool setUp = c.signedIn && c.trusted;
    store->send(c.action, [&](State& s) {
      if (setUp) s.hasSeenExplainer.withLock([](bool& v) { v = true; });
      s.dismissedThisSession = true;
      s.isVisible = false;
    });
    // Dismiss and Finish both end in the dismissed delegate action.
    store->receive(Action{Action::Delegate::dismissed});
    store->finish();
    // hasSeenWelcomeExplainer is stored as true only when set up; otherwise the key stays absent.
    EXPECT_EQ(settings->value("hasSeenWelcomeExplainer"),
              setUp ? std::optional<nlohmann::json>(true) : std::nullopt);
    // A new launch reads what was stored.
    EXPECT_EQ(initialState().hasSeenExplainer.get(), setUp);
  }
}

TEST_F(OnboardingFeatureTest, ShowingAgainClearsTheDismissal) {
  State initial = initialState();
  initial.dismissedThisSession = true;
  initial.step = Step::welcome;
  auto store = makeStore(initial);
  // Show clears the dismissal made earlier in this session.
  store->send(Action{Action::Show{Step::ready}}, [](State& s) {
    s.isVisible = true;
    s.step = Step::ready;
    s.dismissedThisSession = false;
  });
  store->receive(Action{Action::OnAppear{}});
  // startAtLogin is already false, so the loaded false changes nothing.
  store->receive(Action{Action::LoginItemLoaded{false}});
}

TEST_F(OnboardingFeatureTest, SwitchesAndLinksReachTheirClients) {
  auto store = makeStore(initialState());
  // The toggle sets the state and calls setEnabled(true); a later load then replaces the state
  // with the value it read.
  store->send(Action{Action::StartAtLoginToggled{true}}, [](State& s) { s.startAtLogin = true; });
  store->send(Action{Action::LoginItemLoaded{false}}, [](State& s) { s.startAtLogin = false; });
  // The flag stays set while the settings are open, and Reactivated clears it.
  store->send(Action{Action::EnableAccessibilityTapped{}},
              [](State& s) { s.steppingAsideForSettings = true; });
  store->send(Action{Action::Reactivated{}}, [](State& s) { s.steppingAsideForSettings = false; });
  store->send(Action{Action::OpenLiveTapped{}});
  // Sign-in is only forwarded as a delegate action, with no client call.
  store->send(Action{Action::SignInTapped{}});
  store->receive(Action{Action::Delegate::signInRequested});
  store->send(Action{Action::Delegate::dismissed});
  // Exactly these three calls were made. No reconcile or isEnabled appears because nothing
  // triggered an appearance.
  EXPECT_EQ(calls->log,
            (std::vector<std::string>{"setEnabled(true)", "openAccessibility", "openLive"}));
}

TEST(OnboardingStep, NamesAreTheCaseNames) {
  std::vector<std::string_view> names;
  // stepName is applied in allSteps order.
  for (auto step : Feature::allSteps) names.push_back(stepName(step));
  EXPECT_EQ(names, (std::vector<std::string_view>{"ready", "ableton", "welcome"}));
}

}  // namespace
}  // namespace trevio
