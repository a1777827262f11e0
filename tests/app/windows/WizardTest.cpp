// The welcome wizard: its three screens drawn from the onboarding state, the action each
// button sends, its window following the state, and a whole run against the onboarding state
// machine in a real store.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/QtMainExecutor.h"
#include "app/windows/LiveIconView.h"
#include "app/windows/Palette.h"
#include "app/windows/WelcomeWindowController.h"
#include "app/windows/WizardView.h"
#include "core/runtime/Store.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/HeldStore.h"
#include "tests/support/app/QtPrinting.h"
#include "tests/support/app/Widgets.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::click;
using testing::runEventLoopFor;
using testing::runEventLoopUntil;
using testing::shownButton;
using testing::showsText;
using Step = OnboardingFeature::Step;
using Action = OnboardingFeature::Action;
using State = OnboardingFeature::State;

// Builds a detector snapshot that reports Live as installed at a fixed location with version
// "12.1", passing `running` through as the second field. The tests pass true to model Live already
// running, which selects the "quit to install" and "pick TREVIO" phases below.
DetectorSnapshot installedLive(bool running = false) {
  return {AbletonInstallStatus{
              AbletonInstallStatus::Installed{*URL::parse("file:///opt/Ableton/Live%2012")}},
          running, "12.1"};
}

// Gives a visible wizard at the given step with Live installed. Every other field keeps its State
// default, so sign-in, accessibility, install and bridge flags all start unset, and each test
// changes only the fields it checks.
State stateAt(Step step) {
  State state;
  state.isVisible = true;
  state.step = step;
  state.detector = installedLive();
  return state;
}

// Collects the "step" property of every onboarding-step analytics event, in order, so tests can
// check which screens were reported and how often.
struct Recorded {
  std::vector<std::string> steps;  // "step" of each "macos_onboarding_step"
  DependencyRegistry registry() {
    DependencyRegistry r;
    AnalyticsClient analytics = AnalyticsClient::noop();
    // Any other event name is dropped. A "step" property that is not the String alternative makes
    // std::get throw, so a wrongly typed report fails the test instead of being silently skipped.
    analytics.capture = [this](std::string event, AnalyticsProperties properties) {
      if (event != "macos_onboarding_step") return;
      const auto& step = std::get<AnalyticsValue::String>(properties.at("step").value);
      steps.push_back(step.value);
    };
    // Each call returns a fresh registry whose capture writes into this object through `this`. The
    // Recorded must therefore outlive every wizard or store built with that registry.
    r.set(analytics);
    return r;
  }
};

// A wizard on screen, showing a state the test sets.
struct WizardScreensTest : ::testing::Test {
  // Starts at the ready step. HeldStore lets the test replace or edit the state directly (set,
  // change) and read back the actions the view sent (sent, clearSent).
  testing::HeldStore<State, Action> store{stateAt(Step::ready)};
  Recorded recorded;
  // Built in SetUp, not here, so that construction happens inside withDependencies and the step
  // reports reach `recorded`.
  std::unique_ptr<WizardView> view;

  void SetUp() override {
    // The view reports its first shown step while it is being built. The test checking analytics
    // expects "ready" right after SetUp, which only holds if construction runs under the recording
    // registry.
    withDependencies(recorded.registry(),
                     [&] { view = std::make_unique<WizardView>(store.view()); });
    view->show();
  }

  // Replaces the whole state. The tests read the view right after this call without running the
  // event loop, so they rely on the view redrawing synchronously on a state change.
  void show(State state) { store.set(std::move(state)); }
  // Clicks and key presses may reach the store only after queued events run, hence the wait. The
  // check compares everything sent and then clears it, so each call sees only the actions since
  // the previous call. The wait stops at the expected count, so a missing action shows up as a
  // mismatch rather than a hang; the helper's own timeout ends the wait.
  void expectSent(std::vector<Action> actions) {
    runEventLoopUntil([&] { return store.sent().size() >= actions.size(); });
    EXPECT_EQ(store.sent(), actions);
    store.clearSent();
  }
  void press(Qt::Key key) { testing::pressKey(view.get(), key); }
};

// One view serves all four combinations, because each iteration replaces the state. This also
// checks that the checklist redraws when flags flip both ways.
TEST_F(WizardScreensTest, ReadyScreenChecklistFollowsSignInAndAccessibility) {
  struct Case {
    bool signedIn;
    bool trusted;
  };
  for (const Case c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "signed in " << c.signedIn << ", trusted " << c.trusted);
    State state = stateAt(Step::ready);
    state.signedIn = c.signedIn;
    state.accessibilityTrusted = c.trusted;
    show(state);
    auto* ready = view->readyScreen();
    EXPECT_EQ(ready->signInRow()->isDone(), c.signedIn);
    // A completed row is shown struck through, not hidden.
    EXPECT_EQ(ready->signInRow()->titleLabel()->font().strikeOut(), c.signedIn);
    EXPECT_EQ(shownButton(view.get(), "Sign in…") != nullptr, !c.signedIn);
    EXPECT_EQ(ready->accessibilityRow()->isDone(), c.trusted);
    EXPECT_EQ(shownButton(view.get(), "Enable…") != nullptr, !c.trusted);
    // Continue needs both items done: for example, signed in but not trusted leaves it disabled.
    EXPECT_EQ(shownButton(view.get(), "Continue")->isEnabled(), c.signedIn && c.trusted);
    EXPECT_TRUE(showsText(view.get(), "Welcome to TREVIO"));
    // No export is caught by itself on this desktop; the row must not promise it.
    EXPECT_TRUE(showsText(view.get(), "Nothing to grant on this computer."));
  }
}

// Bounces are not noticed by themselves on this system: where a screen says what TREVIO does,
// it names the menu item that uploads them, and promises nothing else.
TEST_F(WizardScreensTest, TheReadyAndWelcomeScreensSayHowBouncesAreUploadedHere) {
  struct Case {
    Step step;
    QString title;
    QString subtitle;
  };
  const Case cases[] = {
      {Step::ready, "Welcome to TREVIO",
       "Let's get you set up to upload your bounces with “Upload a bounce…” from TREVIO's tray "
       "menu."},
      {Step::welcome, "You're all set",
       "Whenever a bounce is ready, upload it with “Upload a bounce…” from TREVIO's tray menu."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    show(stateAt(c.step));
    // Each screen owns its own header, so the header is picked by step rather than read from the
    // view as a whole.
    const wizard::HeaderBlock* header =
        c.step == Step::ready ? view->readyScreen()->header() : view->welcomeScreen()->header();
    EXPECT_EQ(header->title(), c.title);
    EXPECT_EQ(header->subtitle(), c.subtitle);
    EXPECT_TRUE(showsText(view.get(), c.subtitle));
  }
}

// Five inputs produce four actions. Return does nothing while Continue is disabled, and Escape
// sends the same DismissTapped as "Maybe later".
TEST_F(WizardScreensTest, ReadyScreenButtonsAndKeys) {
  click(view.get(), "Sign in…");
  click(view.get(), "Enable…");
  click(view.get(), "Maybe later");
  press(Qt::Key_Return);  // Continue is disabled until set up
  press(Qt::Key_Escape);
  expectSent({{Action::SignInTapped{}},
              {Action::EnableAccessibilityTapped{}},
              {Action::DismissTapped{}},
              {Action::DismissTapped{}}});

  // With both checklist items done, Continue becomes enabled, and Return now acts as Continue, so
  // two ContinueTapped are expected.
  store.change([](State& s) { s.signedIn = s.accessibilityTrusted = true; });
  click(view.get(), "Continue");
  press(Qt::Key_Return);
  expectSent({{Action::ContinueTapped{}}, {Action::ContinueTapped{}}});
}

// The dots count only the steps that apply. Without Live the Ableton step is dropped, so the
// wizard has two dots instead of three, and "welcome" moves from index 2 to index 1.
TEST_F(WizardScreensTest, ProgressDotsCountTheStepsShown) {
  struct Case {
    Step step;
    bool liveInstalled;
    int active;
    int count;
  };
  const Case cases[] = {
      {Step::ready, true, 0, 3},
      {Step::ableton, true, 1, 3},
      {Step::welcome, true, 2, 3},
      {Step::ready, false, 0, 2},
      {Step::welcome, false, 1, 2},
      // The Ableton step without Ableton Live is not among the steps: the first dot.
      {Step::ableton, false, 0, 2},
  };
  for (const Case& c : cases) {
    State state = stateAt(c.step);
    // An empty detector snapshot is how the tests say Live is not installed.
    if (!c.liveInstalled) state.detector = {};
    show(state);
    // Checks that the free index function and the dots drawn on the current screen's bar agree.
    EXPECT_EQ(wizard::currentStepIndex(state), c.active);
    const wizard::BottomBar* bar = c.step == Step::ready     ? view->readyScreen()->bottomBar()
                                   : c.step == Step::ableton ? view->abletonScreen()->bottomBar()
                                                             : view->welcomeScreen()->bottomBar();
    EXPECT_EQ(bar->dots()->active(), c.active);
    EXPECT_EQ(bar->dots()->count(), c.count);
  }
}

// The toggle displays the state, not its own clicks. A click sends the opposite of what is shown
// but does not flip the toggle itself. The first click, while off, sends true; after the state
// turns the toggle on, the second click sends false. Escape does nothing here, while Done and
// Return both send FinishTapped.
TEST_F(WizardScreensTest, WelcomeScreenSwitchShowsTheStateNotTheClick) {
  show(stateAt(Step::welcome));
  EXPECT_TRUE(showsText(view.get(), "You're all set"));
  EXPECT_TRUE(showsText(view.get(), "Start at login"));
  auto* toggle = view->welcomeScreen()->startAtLogin();
  toggle->click();
  EXPECT_FALSE(toggle->isOn());
  store.change([](State& s) { s.startAtLogin = true; });
  EXPECT_TRUE(toggle->isOn());
  toggle->click();
  press(Qt::Key_Escape);  // no cancel button here
  click(view.get(), "Done");
  press(Qt::Key_Return);
  expectSent({{Action::StartAtLoginToggled{true}},
              {Action::StartAtLoginToggled{false}},
              {Action::FinishTapped{}},
              {Action::FinishTapped{}}});
  // The closing screen offers no way to dismiss the wizard early.
  EXPECT_EQ(shownButton(view.get(), "Maybe later"), nullptr);
}

// One Ableton screen shows seven phases, each chosen by state fields. The unchanged stateAt state
// (installed, not running, nothing installed yet) shows the "installing" phase. Only "connected"
// enables Continue, and "Skip for now" is offered in every phase.
TEST_F(WizardScreensTest, AbletonScreenByPhase) {
  struct Case {
    const char* name;
    std::function<void(State&)> setUp;
    QString title;
    QString subtitle;
    QStringList shown;  // texts and buttons of the body
    bool canContinue;
  };
  const Case cases[] = {
      {"installing",
       [](State&) {},
       "Installing the TREVIO bridge",
       "Just a moment…",
       {"Installing the TREVIO bridge…"},
       false},
      {"quit to install",
       [](State& s) { s.detector = installedLive(true); },
       "Quit Ableton to finish installing",
       "Live loads new scripts only at launch — press Ctrl+Q and we'll continue automatically.",
       {"Press Ctrl+Q in Ableton Live — we'll install the instant it closes."},
       false},
      {"blocked",
       [](State& s) { s.installBlocked = true; },
       "The system blocked the install",
       "TREVIO isn't allowed to write to Ableton's User Library. Check that folder's "
       "permissions, then try again.",
       {"Try again"},
       false},
      {"install error",
       [](State& s) { s.installError = "Permission denied writing the Remote Scripts folder"; },
       "Couldn't install the bridge",
       "Something went wrong copying the TREVIO script.",
       {"Permission denied writing the Remote Scripts folder", "Try again"},
       false},
      {"open live",
       [](State& s) { s.installed = true; },
       "Open Ableton Live",
       "Open Live so it loads the bridge — you'll pick TREVIO next.",
       {"Open Ableton Live", "Waiting for Ableton…"},
       false},
      {"pick trevio",
       [](State& s) {
         // Installed while Live is running selects the phase that asks the user to pick TREVIO
         // inside Live.
         s.installed = true;
         s.detector = installedLive(true);
       },
       "Connect TREVIO to Ableton",
       "Open Settings → Tempo & MIDI\nand choose TREVIO as a Control Surface.",
       {"Settings → Tempo & MIDI → TREVIO", "Watching for the Control Surface…"},
       false},
      {"connected",
       [](State& s) { s.bridgeHealthy = true; },
       "TREVIO is connected",
       "We'll read this session's",
       {"Tempo", "Key", "Plugins",
        "and attach them automatically to every bounce you upload — no tagging by hand."},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State state = stateAt(Step::ableton);
    // Each case only adds to the Ableton-step state, so a case's phase comes from just the fields
    // it sets.
    c.setUp(state);
    show(state);
    auto* screen = view->abletonScreen();
    EXPECT_EQ(screen->header()->title(), c.title);
    EXPECT_EQ(screen->header()->subtitle(), c.subtitle);
    for (const QString& text : c.shown) {
      // An expected text may be a label or a button caption, so either counts as shown.
      EXPECT_TRUE(showsText(screen->body(), text) || shownButton(screen->body(), text))
          << text.toStdString();
    }
    EXPECT_EQ(shownButton(view.get(), "Continue")->isEnabled(), c.canContinue);
    EXPECT_TRUE(shownButton(view.get(), "Skip for now"));
  }
}

// The Live icon is dimmed to 0.4 unless Live is running or the bridge is healthy. The placeholder
// appears only when Live is not installed. The badge and the arrow colour follow bridge health
// alone.
TEST_F(WizardScreensTest, AbletonScreenIconsShowTheConnection) {
  struct Case {
    DetectorSnapshot detector;
    bool healthy;
    bool dimmed;
    bool placeholder;
  };
  const Case cases[] = {
      {installedLive(false), false, true, false},
      {installedLive(true), false, false, false},
      {installedLive(false), true, false, false},
      {DetectorSnapshot{}, false, true, true},  // not installed: the fallback picture
  };
  for (const Case& c : cases) {
    State state = stateAt(Step::ableton);
    state.detector = c.detector;
    state.bridgeHealthy = c.healthy;
    show(state);
    auto* screen = view->abletonScreen();
    EXPECT_EQ(screen->liveIcon()->opacity(), c.dimmed ? 0.4 : 1.0);
    EXPECT_EQ(screen->liveIcon()->showsPlaceholder(), c.placeholder);
    EXPECT_EQ(screen->connectedBadge()->isVisible(), c.healthy);
    EXPECT_EQ(screen->arrow()->text(), "⇄");
    EXPECT_EQ(screen->arrow()->palette().color(QPalette::WindowText),
              c.healthy ? trevioSuccess() : QColor::fromRgbF(0.7f, 0.7f, 0.7f));
  }
}

// The blocked phase offers "Try again". Return sends nothing while Continue is disabled, and
// Escape sends SkipAbletonTapped. Showing the Ableton step a second time (openLive) sends no
// second AbletonScreenAppeared, so the expected list holds only the four button and key actions.
TEST_F(WizardScreensTest, AbletonScreenButtonsAndKeys) {
  State blocked = stateAt(Step::ableton);
  blocked.installBlocked = true;
  show(blocked);
  // Entering the Ableton step sends AbletonScreenAppeared. The test waits for it and clears it so
  // it does not appear among the actions checked below.
  runEventLoopUntil([&] { return !store.sent().empty(); });  // the screen appeared
  store.clearSent();
  // This system has no App Management settings to open.
  EXPECT_EQ(shownButton(view.get(), "Open App Management"), nullptr);
  click(view.get(), "Try again");
  press(Qt::Key_Return);  // Continue is disabled until connected
  press(Qt::Key_Escape);
  State openLive = stateAt(Step::ableton);
  openLive.installed = true;
  show(openLive);
  click(view.get(), "Open Ableton Live");
  click(view.get(), "Skip for now");
  expectSent({{Action::RetryInstallTapped{}},
              {Action::SkipAbletonTapped{}},
              {Action::OpenLiveTapped{}},
              {Action::SkipAbletonTapped{}}});
}

// Steps are reported only when the shown step changes. The window is 480×440 on the ready and
// welcome screens and 480×480 on the Ableton screen. The resize does not happen at once, hence the
// waits.
TEST_F(WizardScreensTest, EachStepShownIsReportedAndTheAbletonStepAnnouncesItself) {
  EXPECT_EQ(recorded.steps, std::vector<std::string>{"ready"});
  EXPECT_EQ(view->size(), QSize(480, 440));
  show(stateAt(Step::ableton));
  expectSent({{Action::AbletonScreenAppeared{}}});
  ASSERT_TRUE(runEventLoopUntil([&] { return view->size() == QSize(480, 480); }));
  // Re-setting the same step sends no second AbletonScreenAppeared and reports no second
  // "ableton"; the checks after the welcome step confirm both.
  show(stateAt(Step::ableton));  // the same step again reports nothing
  show(stateAt(Step::welcome));
  ASSERT_TRUE(runEventLoopUntil([&] { return view->size() == QSize(480, 440); }));
  EXPECT_EQ(recorded.steps, (std::vector<std::string>{"ready", "ableton", "welcome"}));
  EXPECT_TRUE(store.sent().empty());
}

// The window controller against a state the test sets.
struct WelcomeWindowTest : ::testing::Test {
  // The default state is hidden, so the controller starts with no window.
  testing::HeldStore<State, Action> store{State{}};
  EventLog eventLog{nullptr, DateGenerator::constant(Date{})};
  std::unique_ptr<WelcomeWindowController> controller;

  void SetUp() override {
    // The controller builds its window lazily, on the first state that makes the wizard visible.
    controller = std::make_unique<WelcomeWindowController>(eventLog, store.view());
  }
  // Emits the application's state signal directly to simulate the app becoming active, then runs
  // the loop for 50ms so any queued handler can send its action.
  void activateApplication() {
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    runEventLoopFor(50ms);
  }
};

// Closing the window only sends DismissTapped. The window stays visible until the state's
// isVisible turns false.
TEST_F(WelcomeWindowTest, FollowsVisibilityAndNeverClosesByItself) {
  // A change that leaves the wizard hidden must not build a window.
  store.change([](State& s) { s.steppingAsideForSettings = false; });
  EXPECT_EQ(controller->window(), nullptr);  // nothing is built before the wizard shows

  store.change([](State& s) { s.isVisible = true; });
  ASSERT_NE(controller->window(), nullptr);
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_TRUE(controller->window()->isFloating());
  EXPECT_EQ(controller->window()->windowTitle(), "TREVIO");

  // The close button asks the store; the window stays until the state says otherwise.
  controller->window()->close();
  ASSERT_TRUE(runEventLoopUntil([&] { return !store.sent().empty(); }));
  EXPECT_EQ(store.sent(), std::vector<Action>{{Action::DismissTapped{}}});
  EXPECT_TRUE(controller->window()->isVisible());
  store.change([](State& s) { s.isVisible = false; });
  EXPECT_FALSE(controller->window()->isVisible());
}

// While stepping aside, the window stops floating but stays visible, and the controller listens
// for the app becoming active. Each activation sends one Reactivated, so two activations give two
// actions. Once restored, the controller stops listening and activation sends nothing.
TEST_F(WelcomeWindowTest, StepsAsideWhileTheUserIsInSettings) {
  store.change([](State& s) { s.isVisible = true; });
  // Letting the activation caused by showing the window pass before stepping aside keeps it out of
  // the Reactivated actions counted below.
  runEventLoopFor(50ms);  // showing the window activates the application
  store.change([](State& s) { s.steppingAsideForSettings = true; });
  EXPECT_FALSE(controller->window()->isFloating());
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_TRUE(controller->watchesReactivation());
  store.change([](State& s) { s.step = Step::welcome; });  // other changes leave it aside
  EXPECT_FALSE(controller->window()->isFloating());

  activateApplication();
  activateApplication();
  ASSERT_TRUE(runEventLoopUntil([&] { return store.sent().size() >= 2; }));
  EXPECT_EQ(store.sent(), (std::vector<Action>{{Action::Reactivated{}}, {Action::Reactivated{}}}));
  store.clearSent();

  store.change([](State& s) { s.steppingAsideForSettings = false; });
  EXPECT_TRUE(controller->window()->isFloating());
  EXPECT_FALSE(controller->watchesReactivation());
  activateApplication();
  EXPECT_TRUE(store.sent().empty());

  // Restored while hidden: floating again, still hidden.
  store.change([](State& s) { s.steppingAsideForSettings = true; });
  // Floating and visibility are set independently. Hiding while aside and then restoring brings
  // floating back without showing the window again.
  store.change([](State& s) { s.isVisible = false; });
  store.change([](State& s) { s.steppingAsideForSettings = false; });
  EXPECT_TRUE(controller->window()->isFloating());
  EXPECT_FALSE(controller->window()->isVisible());
}

// A whole run of the wizard against its state machine.
TEST(WizardRunTest, FromReadyToDoneAgainstTheOnboardingStore) {
  // A real store on the Qt main executor runs effects through the event loop, which is why the
  // checks on installs, step reports and the login item wait with runEventLoopUntil.
  auto executor = std::make_shared<QtMainExecutor>();
  Recorded recorded;
  std::vector<bool> loginItem;
  DependencyRegistry registry = recorded.registry();
  LoginItemClient login;
  login.isEnabled = [] { return false; };
  // Records each value the wizard asks the login item to take, so the test can see that exactly
  // one true was sent.
  login.setEnabled = [&](bool enabled) { loginItem.push_back(enabled); };
  login.reconcile = [] {};
  registry.set(login);
  RemoteScriptInstallerClient installer;
  // The install finishes successfully as soon as the coroutine is run.
  installer.install = []() -> Task<InstallOutcome> {
    co_return InstallOutcome{InstallOutcome::Success{}};
  };
  registry.set(installer);
  // The store's effects use this registry, so they reach the fake login item, the fake installer
  // and the recording analytics.
  Store<OnboardingFeature> store(State{}, executor, registry);
  const auto view = viewOf(store);
  EventLog eventLog{nullptr, DateGenerator::constant(Date{})};
  std::unique_ptr<WelcomeWindowController> controller;
  // The controller is built under the same registry, so the wizard's step reports also land in
  // `recorded`.
  withDependencies(registry,
                   [&] { controller = std::make_unique<WelcomeWindowController>(eventLog, view); });

  // The checks that follow show the Sync fields in order: signed in, accessibility trusted,
  // detector snapshot and bridge health. This call makes the checklist complete, with Live
  // installed and not running.
  store.send({Action::Sync{true, true, installedLive(), false}});
  store.send({Action::Show{Step::ready}});
  WelcomeWindow* window = controller->window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isVisible());
  // Step reports go through the executor, so the first one arrives only after the loop runs.
  ASSERT_TRUE(runEventLoopUntil([&] { return !recorded.steps.empty(); }));

  click(window, "Continue");
  // The step changes synchronously on the click. The install started by the screen's appearance
  // completes later, hence the waits below.
  EXPECT_EQ(store.state().step, Step::ableton);
  // The screen's appearance starts the install, which succeeds: Live must be opened next.
  ASSERT_TRUE(runEventLoopUntil([&] { return store.state().installed; }));
  ASSERT_TRUE(runEventLoopUntil([&] { return shownButton(window, "Open Ableton Live"); }));
  ASSERT_TRUE(runEventLoopUntil([&] { return window->size().height() == 480; }));

  // Live running with the bridge healthy selects the "connected" phase, which enables Continue.
  store.send({Action::Sync{true, true, installedLive(true), true}});
  EXPECT_TRUE(testing::showsText(window, "TREVIO is connected"));
  click(window, "Continue");
  EXPECT_EQ(store.state().step, Step::welcome);

  // The click sends StartAtLoginToggled, whose effect calls setEnabled(true). The toggle turns on
  // only once the state says so.
  controller->wizard()->welcomeScreen()->startAtLogin()->click();
  ASSERT_TRUE(runEventLoopUntil([&] { return !loginItem.empty(); }));
  EXPECT_EQ(loginItem, std::vector<bool>{true});
  EXPECT_TRUE(controller->wizard()->welcomeScreen()->startAtLogin()->isOn());

  click(window, "Done");
  // Done hides the wizard, marks the explainer as seen, and leaves exactly three step reports, one
  // per screen shown.
  EXPECT_FALSE(store.state().isVisible);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(store.state().hasSeenExplainer.get());
  EXPECT_EQ(recorded.steps, (std::vector<std::string>{"ready", "ableton", "welcome"}));
  // The controller goes first, then the executor is drained, so queued work runs while the store
  // and the registry's captured locals still exist.
  controller.reset();
  executor->drain();
}

// This system grants accessibility without asking and has no Ableton Live in its
// applications: once signed in, the wizard goes from its checklist straight to its closing
// screen, and no control that would open the system's settings is offered on the way.
TEST(WizardRunTest, WithAccessibilityTrustedTheWizardReachesItsClosingScreen) {
  // No installer is registered: with no Live present, the Ableton step is skipped, and its screen
  // never starts an install.
  auto executor = std::make_shared<QtMainExecutor>();
  Recorded recorded;
  DependencyRegistry registry = recorded.registry();
  LoginItemClient login;
  // The login item reports itself already on. The wizard picks this up asynchronously, which the
  // later wait for startAtLogin relies on.
  login.isEnabled = [] { return true; };
  login.setEnabled = [](bool) {};
  login.reconcile = [] {};
  registry.set(login);
  Store<OnboardingFeature> store(State{}, executor, registry);
  EventLog eventLog{nullptr, DateGenerator::constant(Date{})};
  std::unique_ptr<WelcomeWindowController> controller;
  withDependencies(registry, [&] {
    controller = std::make_unique<WelcomeWindowController>(eventLog, viewOf(store));
  });

  // Signed out but accessibility trusted, with no Live: the accessibility row is already done and
  // Continue stays disabled until sign-in.
  store.send({Action::Sync{false, true, DetectorSnapshot{}, false}});
  store.send({Action::Show{Step::ready}});
  WelcomeWindow* window = controller->window();
  ASSERT_TRUE(window && window->isVisible());
  EXPECT_TRUE(controller->wizard()->readyScreen()->accessibilityRow()->isDone());
  EXPECT_EQ(shownButton(window, "Enable…"), nullptr);
  EXPECT_FALSE(shownButton(window, "Continue")->isEnabled());

  store.send({Action::Sync{true, true, DetectorSnapshot{}, false}});
  // Without Live the Ableton step is not among the steps, so Continue goes straight from the
  // checklist to the closing screen.
  click(window, "Continue");
  EXPECT_EQ(store.state().step, Step::welcome);
  EXPECT_EQ(controller->wizard()->shownStep(), Step::welcome);
  EXPECT_TRUE(testing::showsText(window, "You're all set"));
  EXPECT_TRUE(testing::showsText(window, "Start at login"));
  ASSERT_TRUE(runEventLoopUntil([&] { return store.state().startAtLogin; }));
  EXPECT_TRUE(controller->wizard()->welcomeScreen()->startAtLogin()->isOn());
  // Only two steps apply here, so the closing screen is the second of two dots.
  const auto* dots = controller->wizard()->welcomeScreen()->bottomBar()->dots();
  EXPECT_EQ(dots->active(), 1);
  EXPECT_EQ(dots->count(), 2);

  click(window, "Done");
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(store.state().hasSeenExplainer.get());
  controller.reset();
  executor->drain();
}

}  // namespace
}  // namespace trevio
