// Launch, the automatic-upload switch, update checks, the analytics identity, the wizard's
// sign-in request and the once-only welcome check.
#include <gtest/gtest.h>

#include "tests/core/features/app/AppHarness.h"

namespace trevio {
namespace {

using namespace apptest;
using AuthAction = AuthFeature::Action;
using EnvAction = EnvironmentFeature::Action;
using WizardAction = OnboardingFeature::Action;
using Step = OnboardingFeature::Step;

// The Waiting message the environment shows when the first poll finds no bridge.
const char* const kNotInstalled = "TREVIO bridge not installed.";

// The analytics property that registers the automatic-upload switch.
AnalyticsProperties autoUpload(bool enabled) {
  return {{"auto_upload_enabled", enabled}};
}

// Launch starts the three children in a fixed order: capture, then the sign-in check, then the
// environment. The first check's answer then opens the wizard, because trust is still missing.
TEST(AppLaunchTest, LaunchStartsCaptureThenSignInThenEnvironmentAndTheFirstCheckOpensTheWizard) {
  AppHarness h;
  auto store = h.makeStore(h.initialState());

  // Before any child runs, launch registers the switch's stored value (true by default) and
  // reconciles the login item.
  store->send(Action::onLaunch());
  EXPECT_EQ(h.app->registered, std::vector<AnalyticsProperties>{autoUpload(true)});
  EXPECT_EQ(h.app->takeCalls(), Calls{"loginItem.reconcile"});
  store->receive(Action::capture({CaptureFeature::Action::OnTask{}}));
  store->receive(Action::auth({AuthAction::OnTask{}}), [](State& s) { s.auth.isChecking = true; });
  store->receive(Action::environment({EnvAction::Task{}}));
  EXPECT_EQ(h.world->takeLogs(), Lines{"capture started"});
  // Capture watches audio under the home directory and the two removable-media roots built from
  // the same user name.
  EXPECT_EQ(h.observation->audioFolders,
            (std::vector<std::string>{"/Users/a", "/media/a", "/run/media/a"}));
  EXPECT_EQ(h.observation->trustStreams.size(), 2u);  // capture's and the environment's

  // The environment's first poll: nothing the wizard shows has changed, so no sync.
  store->receive(Action::environment({EnvAction::Tick{}}));
  // An empty detector and a port that does not answer leave the bridge Waiting with the
  // not-installed message; the wizard's health input stays false, so no sync follows.
  store->receive(Action::environment({EnvAction::Polled{{}, false, false}}), [](State& s) {
    s.environment.bridge.state = {BridgeConnectionState::Waiting{kNotInstalled}};
  });
  store->receive(Action::environment({EnvAction::VersionProbed{std::nullopt}}));

  // The first check finds a user; Accessibility is not trusted yet, so the wizard opens.
  h.checks.answer(0, kAda);
  // Only the first check's answer marks the welcome check done.
  store->receive(Action::auth({AuthAction::CheckResponse{kAda}}), [](State& s) {
    s.auth.user = kAda;
    s.auth.isChecking = false;
    s.didInitialWelcomeCheck = true;
  });
  EXPECT_EQ(h.app->identified, std::vector<std::optional<SignedInUser>>{kAda});
  store->receive(Action::environment({EnvAction::AuthenticatedChanged{true}}),
                 [](State& s) { s.environment.signedIn = true; });
  // The sync carries signed-in true with trust still false, and the missing trust is what opens
  // the wizard.
  store->receive(sync({true, false, {}, false}), [](State& s) { s.onboarding.signedIn = true; });
  store->receive(Action::onboarding({WizardAction::Show{Step::ready}}),
                 [](State& s) { s.onboarding.isVisible = true; });
  store->receive(Action::onboarding({WizardAction::OnAppear{}}));
  store->receive(Action::onboarding({WizardAction::LoginItemLoaded{false}}));
  // The reconcile comes from launch; the isEnabled call comes from the wizard's OnAppear, which
  // answers LoginItemLoaded false.
  EXPECT_EQ(h.app->takeCalls(), (Calls{"loginItem.reconcile", "loginItem.isEnabled"}));

  // Trust arrives on both streams: capture's first, then the environment's, which the wizard
  // hears about.
  for (auto& trust : h.observation->trustStreams) trust.yield(true);
  // Capture's trust changes only capture; the environment's trust change is what the watchers
  // carry to the wizard.
  store->receive(Action::capture({CaptureFeature::Action::Trust{true}}),
                 [](State& s) { s.capture.trusted = true; });
  store->receive(Action::environment({EnvAction::TrustChanged{true}}),
                 [](State& s) { s.environment.accessibilityTrusted = true; });
  store->receive(sync({true, true, {}, false}),
                 [](State& s) { s.onboarding.accessibilityTrusted = true; });

  // Trust is also registered as an analytics property.
  EXPECT_EQ(h.app->registered.back(), (AnalyticsProperties{{"accessibility_trusted", true}}));

  // The poll goes on every 2 s.
  h.clock->advance(Duration::seconds(2));
  // Each tick repeats the tick, poll and version-probe sequence; nothing changes, so no sync and
  // no calls follow.
  store->receive(Action::environment({EnvAction::Tick{}}));
  store->receive(Action::environment({EnvAction::Polled{{}, false, false}}));
  store->receive(Action::environment({EnvAction::VersionProbed{std::nullopt}}));
  EXPECT_EQ(h.app->takeCalls(), Calls{});

  // The streams end with the process; the environment's poll timer lives as long as the store.
  h.finishStreams();
  // Only the poll timer remains; it is cancelled so the store can end.
  EXPECT_EQ(store->effectsInFlight(), 1);
  store->cancelInFlightEffects();
}

// One welcome-check scenario: the first answer, the trust and explainer state, whether the wizard
// was dismissed this session, and whether it must open.
struct WelcomeCase {
  const char* name;
  std::optional<SignedInUser> user;  // what the first check answers
  bool trusted;
  bool seenExplainer;
  bool dismissedThisSession;
  bool opens;
};

// The table expects the wizard to open only when it was not dismissed this session and either no
// user came back or trust or the explainer is missing; a later check never opens it.
TEST(AppLaunchTest, TheWelcomeCheckRunsOnceWhenTheFirstCheckEnds) {
  const WelcomeCase cases[] = {
      {"signed out", std::nullopt, true, true, false, true},
      {"signed out, but dismissed in this session", std::nullopt, true, true, true, false},
      {"set up and explained", kAda, true, true, false, false},
      {"not trusted when the check ends", kAda, false, true, false, true},
      {"explainer never seen", kAda, true, false, false, true},
      {"wanted, but dismissed in this session", kAda, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    State initial = h.initialState();
    // A check must be running, so this response counts as the first one.
    initial.auth.isChecking = true;
    initial.environment.accessibilityTrusted = c.trusted;
    initial.onboarding.accessibilityTrusted = c.trusted;
    initial.onboarding.dismissedThisSession = c.dismissedThisSession;
    // hasSeenExplainer is a shared setting and is written under its lock.
    if (c.seenExplainer) initial.onboarding.hasSeenExplainer.withLock([](bool& v) { v = true; });
    auto store = h.makeStore(std::move(initial));

    store->send(Action::auth({AuthAction::CheckResponse{c.user}}), [&](State& s) {
      s.auth.user = c.user;
      s.auth.isChecking = false;
      s.didInitialWelcomeCheck = true;
    });
    // Only a returned user changes sign-in, so only then do AuthenticatedChanged and the sync
    // follow.
    if (c.user) {
      store->receive(Action::environment({EnvAction::AuthenticatedChanged{true}}),
                     [](State& s) { s.environment.signedIn = true; });
      store->receive(sync({true, c.trusted, {}, false}),
                     [](State& s) { s.onboarding.signedIn = true; });
    }
    if (c.opens) {
      store->receive(Action::onboarding({WizardAction::Show{Step::ready}}),
                     [](State& s) { s.onboarding.isVisible = true; });
      store->receive(Action::onboarding({WizardAction::OnAppear{}}));
      store->receive(Action::onboarding({WizardAction::LoginItemLoaded{false}}));
    }
    // A first answer with no user identifies nobody; nothing is sent until a user is known.
    EXPECT_EQ(h.app->identified, c.user ? std::vector<std::optional<SignedInUser>>{c.user}
                                        : std::vector<std::optional<SignedInUser>>{});

    // A later check (after a sign-in) never opens the wizard by itself.
    store->send(Action::auth({AuthAction::SignInRedirected{}}),
                [](State& s) { s.auth.isChecking = true; });
    h.checks.answer(0, kAda);
    // This later answer leaves didInitialWelcomeCheck as it was and opens no wizard.
    store->receive(Action::auth({AuthAction::CheckResponse{kAda, true}}), [](State& s) {
      s.auth.user = kAda;
      s.auth.isChecking = false;
    });
    // For the signed-out cases, sign-in first flips here, so the environment and the wizard learn
    // of it only now.
    if (!c.user) {
      store->receive(Action::environment({EnvAction::AuthenticatedChanged{true}}),
                     [](State& s) { s.environment.signedIn = true; });
      store->receive(sync({true, c.trusted, {}, false}),
                     [](State& s) { s.onboarding.signedIn = true; });
    }
    // A signed-in user without trust triggers the environment's silent-failure timer; advancing by
    // its delay fires it.
    if (!c.trusted) {
      // Signed in without Accessibility: the environment's silent-failure notice goes out.
      h.clock->advance(EnvironmentFeature::silentFailureDelay);
      store->receive(Action::environment({EnvAction::SilentFailureFired{}}),
                     [](State& s) { s.environment.silentFailureNotified = true; });
      EXPECT_EQ(h.app->takeCalls().back(), "notifications.deliverSilentFailure");
    }
    store->finish();
  }
}

// Each flip writes the setting and registers the new value; a fresh store over the same settings
// then reads and registers what was stored.
TEST(AppLaunchTest, TheAutomaticUploadSwitchIsPersistedAndRegisteredAtEachFlip) {
  AppHarness h;
  auto store = h.makeStore(h.initialState());
  const auto flip = [](State& s) { s.autoUploadEnabled.withLock([](bool& v) { v = !v; }); };

  store->send(Action::autoUploadToggled(), flip);
  // The first flip stores false, since the switch starts on.
  EXPECT_EQ(h.settings->value("autoUploadEnabled"), nlohmann::json(false));
  store->send(Action::autoUploadToggled(), flip);
  EXPECT_EQ(h.settings->value("autoUploadEnabled"), nlohmann::json(true));
  EXPECT_EQ(h.app->registered,
            (std::vector<AnalyticsProperties>{autoUpload(false), autoUpload(true)}));

  // The next launch registers what was stored.
  store->send(Action::autoUploadToggled(), flip);
  // A new harness that shares only the settings store stands in for the next launch; after three
  // flips the stored value is false.
  AppHarness relaunched;
  relaunched.settings = h.settings;
  auto next = relaunched.makeStore(relaunched.initialState());
  EXPECT_FALSE(next->state().autoUploadEnabled.get());
  // Exhaustive checking is off, so launch's child actions need not be received one by one.
  next->setExhaustive(false);
  next->send(Action::onLaunch());
  EXPECT_EQ(relaunched.app->registered, std::vector<AnalyticsProperties>{autoUpload(false)});
  next->cancelInFlightEffects();
}

// The updater is called once, and no action comes back into the store.
TEST(AppLaunchTest, CheckForUpdatesAsksTheUpdaterAndSendsNothingBack) {
  AppHarness h;
  auto store = h.makeStore(h.initialState());
  store->send(Action::checkForUpdatesTapped());
  EXPECT_EQ(h.app->takeCalls(), Calls{"updater.checkForUpdates"});
}

TEST(AppLaunchTest, SigningOutIdentifiesNobodyAndTellsTheEnvironmentAndTheWizard) {
  AppHarness h;
  auto store = h.makeStore(h.signedIn());

  // Signing out clears the user, then the watchers tell the environment and the wizard, and
  // analytics identifies nobody.
  store->send(Action::auth({AuthAction::SignOutTapped{}}));
  store->receive(Action::auth({AuthAction::SignedOut{}}), [](State& s) { s.auth.user.reset(); });
  store->receive(Action::environment({EnvAction::AuthenticatedChanged{false}}),
                 [](State& s) { s.environment.signedIn = false; });
  store->receive(sync({false, false, {}, false}), [](State& s) { s.onboarding.signedIn = false; });
  EXPECT_EQ(h.app->takeCalls(), Calls{"auth.signOut"});
  EXPECT_EQ(h.app->identified, std::vector<std::optional<SignedInUser>>{std::nullopt});
}

TEST(AppLaunchTest, TheWizardsSignInRequestShowsTheSignInWindowAndItsDismissalChangesNothingHere) {
  AppHarness h;
  State initial = h.initialState();
  initial.onboarding.isVisible = true;
  auto store = h.makeStore(std::move(initial));

  store->send(Action::onboarding({WizardAction::SignInTapped{}}));
  // The wizard delegates the sign-in request, and the root turns it into the auth child's
  // SignInTapped, which shows the sign-in window.
  store->receive(Action::onboarding({WizardAction::Delegate::signInRequested}));
  store->receive(Action::auth({AuthAction::SignInTapped{}}),
                 [](State& s) { s.auth.signInPresented = true; });

  // Dismissal hides the wizard and marks it dismissed for this session; its dismissed delegate
  // changes no state in the root.
  store->send(Action::onboarding({WizardAction::DismissTapped{}}), [](State& s) {
    s.onboarding.isVisible = false;
    s.onboarding.dismissedThisSession = true;
  });
  store->receive(Action::onboarding({WizardAction::Delegate::dismissed}));
}

}  // namespace
}  // namespace trevio
