// Environment monitoring: the 2 s poll and what it derives about the bridge, the persisted
// "bridge configured" mark, and the silent-failure notice with its 120 s countdown.
#include "core/features/environment/EnvironmentFeature.h"

#include <gtest/gtest.h>

#include "core/runtime/TestStore.h"

namespace trevio {
namespace {

using Action = EnvironmentFeature::Action;
using State = EnvironmentFeature::State;

// Live is installed at a fixed path, is running, and reports version 12.1. The fake detector
// answers every poll with this snapshot.
const DetectorSnapshot liveRunning{
    AbletonInstallStatus{AbletonInstallStatus::Installed{*URL::parse("file:///Applications/Live")}},
    true, "12.1"};
// The expectations compare these three waiting reasons character for character.
const char* const kRemoved = "Remote Script removed \u2014 restart Ableton Live to fully unload.";
const char* const kPickSurface = "Open Ableton Live and set a Control Surface to TREVIO.";
const char* const kNotInstalled = "TREVIO bridge not installed.";

BridgeConnectionState waiting(const char* reason) {
  return {BridgeConnectionState::Waiting{reason}};
}

// A settings store that counts its writes.
struct CountingSettings : InMemorySettingsStore {
  // Every update call is counted, so a test can assert that the configured mark was written
  // exactly once.
  int writes = 0;
  void update(const std::string& key, const Change& change) override {
    ++writes;
    InMemorySettingsStore::update(key, change);
  }
};

// Fixture shared by the environment and silent-failure tests. The stores and the clock run on one
// manual executor, and the fake clients read and count through one shared Machine.
struct EnvironmentFeatureTest : ::testing::Test {
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>(executor);
  std::shared_ptr<CountingSettings> settings = std::make_shared<CountingSettings>();
  // The date the poll reads: the test clock's seconds past a fixed day.
  DateGenerator date{[clock = clock] {
    // The date moves with the test clock: advancing 5 s moves it by 5 s, so Healthy dates taken at
    // different times differ.
    return Date::fromSecondsSince1970(1'700'000'000 + clock->now().sinceOrigin.toSeconds());
  }};

  // The fakes' answers (portUp, onDisk, version) and how often each client was called.
  struct Machine {
    bool portUp = false;
    bool onDisk = false;
    std::optional<std::int64_t> version;
    // Counts detector snapshots, one per poll.
    int snapshots = 0;
    // Counts version probes that were actually made, as distinct from VersionProbed actions that
    // arrive without a probe.
    int versionProbes = 0;
    int delivered = 0;
    int cleared = 0;
  };
  // Shared so that client lambdas copied into the registries keep reaching it; the tests reassign
  // *machine between cases.
  std::shared_ptr<Machine> machine = std::make_shared<Machine>();
  // Holds the continuation of the latest trust stream, so a test can yield trust values into the
  // running feature.
  std::optional<AsyncStream<bool>::Continuation> trust;

  // Each call builds new clients over the same machine and the settings current at that moment.
  DependencyRegistry registry() {
    DependencyRegistry r;
    r.set<ClockRef>(clock);
    r.set(date);
    r.set<SettingsStoreRef>(settings);
    AbletonDetectorClient detector;
    detector.snapshot = [m = machine]() -> Task<DetectorSnapshot> {
      ++m->snapshots;
      co_return liveRunning;
    };
    r.set(detector);
    BridgeProbeClient bridge;
    bridge.portResponding = [m = machine]() -> Task<bool> { co_return m->portUp; };
    bridge.scriptOnDisk = [m = machine] { return m->onDisk; };
    bridge.probeVersion = [m = machine]() -> Task<std::optional<std::int64_t>> {
      ++m->versionProbes;
      co_return m->version;
    };
    r.set(bridge);
    NotificationClient notifications;
    notifications.deliverSilentFailure = [m = machine]() -> Task<> {
      ++m->delivered;
      co_return;
    };
    notifications.clearSilentFailure = [m = machine] { ++m->cleared; };
    r.set(notifications);
    AccessibilityClient accessibility;
    // Captures the fixture itself, so any store using this registry must not outlive the fixture.
    accessibility.trustStream = [this] {
      auto [stream, continuation] = AsyncStream<bool>::makeStream();
      trust = continuation;
      return std::move(stream);
    };
    r.set(accessibility);
    return r;
  }

  // Built inside the registry, so the persisted mark lives in this test's store.
  State initialState() {
    // The State reads the persisted bridgeConfigured mark from settings, hence the need for the
    // registry.
    return withDependencies(registry(), [] { return State(); });
  }
  std::unique_ptr<TestStore<EnvironmentFeature>> makeStore(State initial) {
    // The store keeps a copy of the registry, so it keeps the settings object it was made with
    // even if `settings` is replaced later.
    return std::make_unique<TestStore<EnvironmentFeature>>(
        std::move(initial), [r = registry()](DependencyRegistry& out) { out = r; }, executor);
  }
  Date dateNow() const { return date(); }
};

TEST_F(EnvironmentFeatureTest, EachPollDerivesTheBridgeStateAndProbesTheVersionWhenItMay) {
  struct Case {
    const char* name;
    bool portUp;
    bool onDisk;
    bool exporting;
    BridgeConnectionState expected;  // a healthy date is filled in below
    bool probes;
    std::optional<std::optional<std::int64_t>> versionProbed;  // outer none: not sent
  };
  const BridgeConnectionState healthy{BridgeConnectionState::Healthy{}};
  // A Healthy state needs both the port and the script; the port alone means removed, the script
  // alone means pick a surface, and neither means not installed. A version is probed only when the
  // port responds and no export runs. With the port down, VersionProbed{nullopt} arrives without a
  // probe. Exporting with the port up sends nothing.
  const Case cases[] = {
      {"both", true, true, false, healthy, true, std::optional<std::int64_t>(7)},
      {"port only", true, false, false, waiting(kRemoved), true, std::optional<std::int64_t>(7)},
      {"script only", false, true, false, waiting(kPickSurface), false,
       std::optional<std::int64_t>()},
      {"neither", false, false, false, waiting(kNotInstalled), false,
       std::optional<std::int64_t>()},
      {"both while exporting", true, true, true, healthy, false, std::nullopt},
      {"script only while exporting", false, true, true, waiting(kPickSurface), false,
       std::optional<std::int64_t>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *machine = Machine{c.portUp, c.onDisk, 7};
    State initial = initialState();
    initial.isExporting = c.exporting;
    // Starting from 3 shows the probed value replacing it, 7 or nullopt, and staying at 3 when no
    // VersionProbed arrives.
    initial.bridge.loadedScriptVersion = 3;
    auto store = makeStore(initial);
    // Advancing first makes the Healthy date distinct from the clock's origin.
    clock->advance(Duration::seconds(5));
    BridgeConnectionState expected = c.expected;
    if (auto* h = std::get_if<BridgeConnectionState::Healthy>(&expected.value)) {
      h->lastActivityAt = dateNow();
    }

    store->send(Action{Action::Tick{}});
    store->receive(Action{Action::Polled{liveRunning, c.portUp, c.onDisk}}, [&](State& s) {
      s.detector = liveRunning;
      s.bridge.state = expected;
      s.bridge.scriptInstalled = c.onDisk;
      // The configured mark is set only when both the port and the script are present.
      if (c.portUp && c.onDisk) s.bridgeConfigured.withLock([](bool& v) { v = true; });
    });
    if (c.versionProbed) {
      store->receive(Action{Action::VersionProbed{*c.versionProbed}},
                     [&](State& s) { s.bridge.loadedScriptVersion = *c.versionProbed; });
    }
    store->finish();
    EXPECT_EQ(machine->versionProbes, c.probes ? 1 : 0);
    // The mark is persisted under abletonBridgeConfigured and is absent, read as false, otherwise.
    EXPECT_EQ(settings->value("abletonBridgeConfigured").value_or(false), c.portUp && c.onDisk);
    // A fresh store per case keeps one case's persisted mark out of the next case's initialState.
    settings = std::make_shared<CountingSettings>();
  }
}

TEST_F(EnvironmentFeatureTest, TheConfiguredMarkIsWrittenOnceAndNeverCleared) {
  auto store = makeStore(initialState());
  const auto healthyPoll = Action{Action::Polled{liveRunning, true, true}};
  const auto brokenPoll = Action{Action::Polled{liveRunning, false, false}};

  // The first healthy poll sets the mark and writes it once.
  store->send(healthyPoll, [&](State& s) {
    s.detector = liveRunning;
    s.bridge = {{BridgeConnectionState::Healthy{dateNow()}}, std::nullopt, true};
    s.bridgeConfigured.withLock([](bool& v) { v = true; });
  });
  EXPECT_EQ(settings->value("abletonBridgeConfigured"), nlohmann::json(true));
  EXPECT_EQ(settings->writes, 1);
  // A broken poll changes the bridge to waiting but leaves the mark true.
  store->send(brokenPoll, [&](State& s) {
    s.bridge = {waiting(kNotInstalled), std::nullopt, false};
  });
  clock->advance(Duration::seconds(2));
  // The date is that of the latest poll, so the bridge value changes at every healthy poll.
  store->send(healthyPoll, [&](State& s) {
    s.bridge = {{BridgeConnectionState::Healthy{dateNow()}}, std::nullopt, true};
  });
  EXPECT_EQ(settings->writes, 1);
  EXPECT_EQ(settings->value("abletonBridgeConfigured"), nlohmann::json(true));

  // Already set at launch: a healthy poll writes nothing.
  auto relaunched = makeStore(initialState());
  // The new State reads the mark from the same settings, so it starts true.
  EXPECT_TRUE(relaunched->state().bridgeConfigured.get());
  relaunched->send(healthyPoll, [&](State& s) {
    s.detector = liveRunning;
    s.bridge = {{BridgeConnectionState::Healthy{dateNow()}}, std::nullopt, true};
  });
  EXPECT_EQ(settings->writes, 1);
}

TEST_F(EnvironmentFeatureTest, TaskTicksAtOnceThenEveryTwoSecondsAndForwardsTrust) {
  *machine = Machine{false, false, std::nullopt};
  auto store = makeStore(initialState());
  // One poll is Tick, then Polled, then VersionProbed, in that order. With the port down,
  // VersionProbed is always nullopt and no probe is made.
  const auto poll = [&](TestStore<EnvironmentFeature>& s) {
    s.receive(Action{Action::Tick{}});
    s.receive(Action{Action::Polled{liveRunning, false, false}}, [](State& st) {
      st.detector = liveRunning;
      st.bridge.state = waiting(kNotInstalled);
    });
    s.receive(Action{Action::VersionProbed{std::nullopt}});
  };

  // The Task ticks at once, before any time passes.
  store->send(Action{Action::Task{}});
  poll(*store);
  clock->advance(Duration::milliseconds(1999));
  // At 1999 ms only the first snapshot has been taken.
  EXPECT_EQ(machine->snapshots, 1);
  // The second tick comes at exactly 2000 ms.
  clock->advance(Duration::milliseconds(1));
  poll(*store);
  clock->advance(Duration::seconds(2));
  poll(*store);

  ASSERT_TRUE(trust);
  // A yielded trust value reaches the feature as TrustChanged.
  trust->yield(true);
  store->receive(Action{Action::TrustChanged{true}},
                 [](State& s) { s.accessibilityTrusted = true; });
  // Both effects live as long as the store; the test ends them.
  EXPECT_EQ(store->effectsInFlight(), 2);
  // Cancels the tick loop and the trust stream.
  store->cancelInFlightEffects();
}

struct SilentFailureTest : EnvironmentFeatureTest {
  // Built at fixture construction, so the store uses the fixture's first settings and starts
  // untrusted.
  std::unique_ptr<TestStore<EnvironmentFeature>> store = makeStore(initialState());

  void signIn() {
    // Signing in while untrusted starts the countdown.
    store->send(Action{Action::AuthenticatedChanged{true}}, [](State& s) { s.signedIn = true; });
  }
  // The notice goes out exactly `seconds` from now, and not a second earlier.
  void expectNoticeIn(std::int64_t seconds) {
    clock->advance(Duration::seconds(seconds - 1));
    EXPECT_EQ(machine->delivered, 0);
    clock->advance(Duration::seconds(1));
    store->receive(Action{Action::SilentFailureFired{}},
                   [](State& s) { s.silentFailureNotified = true; });
    // Delivery happens once the firing is received.
    EXPECT_EQ(machine->delivered, 1);
  }
};

TEST_F(SilentFailureTest, SignedInAndUntrustedForExactly120SecondsDeliversTheNotice) {
  signIn();
  expectNoticeIn(120);
}

// Trust returning at 119 s, 1 s before the notice, cancels it. Since no notice went out, nothing
// is cleared.
TEST_F(SilentFailureTest, TrustReturningAt119SecondsCancelsWithoutClearing) {
  signIn();
  clock->advance(Duration::seconds(119));
  store->send(Action{Action::TrustChanged{true}}, [](State& s) { s.accessibilityTrusted = true; });
  clock->advance(Duration::seconds(600));
  EXPECT_EQ(machine->delivered, 0);
  EXPECT_EQ(machine->cleared, 0);
}

TEST_F(SilentFailureTest, SigningOutCancelsAndARepeatedSignInDoesNotRestart) {
  signIn();
  clock->advance(Duration::seconds(60));
  // Signing out at 60 s cancels; the 600 s wait shows that nothing fires.
  store->send(Action{Action::AuthenticatedChanged{false}}, [](State& s) { s.signedIn = false; });
  clock->advance(Duration::seconds(600));
  EXPECT_EQ(machine->delivered, 0);

  signIn();
  clock->advance(Duration::seconds(60));
  store->send(Action{Action::AuthenticatedChanged{true}});  // no change: the countdown runs on
  // The repeated sign-in at 60 s did not restart the countdown, so the notice comes 60 s later,
  // 120 s after the real sign-in.
  expectNoticeIn(60);
}

TEST_F(SilentFailureTest, EachLossOfTrustRestartsTheFullCountdown) {
  signIn();
  clock->advance(Duration::seconds(100));
  // A loss reported while already untrusted still restarts the countdown: the notice comes at 220
  // s, not 120 s.
  store->send(Action{Action::TrustChanged{false}});
  expectNoticeIn(120);
}

TEST_F(SilentFailureTest, TheNoticeGoesOutOncePerProcessAndIsClearedWhenTrustReturns) {
  signIn();
  expectNoticeIn(120);

  store->send(Action{Action::TrustChanged{true}}, [](State& s) { s.accessibilityTrusted = true; });
  // Trust returning after delivery clears the notice once.
  EXPECT_EQ(machine->cleared, 1);
  // Lost again while still signed in: nothing is armed, so no second notice in this run.
  store->send(Action{Action::TrustChanged{false}},
              [](State& s) { s.accessibilityTrusted = false; });
  store->send(Action{Action::AuthenticatedChanged{false}}, [](State& s) { s.signedIn = false; });
  signIn();
  clock->advance(Duration::seconds(600));
  // silentFailureNotified stays true, so neither the loss of trust nor signing out and back in
  // arms a second notice.
  EXPECT_EQ(machine->delivered, 1);
  EXPECT_EQ(machine->cleared, 1);
}

TEST_F(EnvironmentFeatureTest, AStrayFiringChangesNothingUnlessTheConditionsHold) {
  struct Case {
    const char* name;
    bool signedIn;
    bool trusted;
    bool notified;
  };
  // Each case leaves one condition unmet: not signed in, trusted, or already notified.
  const Case cases[] = {{"signed out", false, false, false},
                        {"trusted", true, true, false},
                        {"already notified", true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State initial = initialState();
    initial.signedIn = c.signedIn;
    initial.accessibilityTrusted = c.trusted;
    initial.silentFailureNotified = c.notified;
    auto store = makeStore(initial);
    // A firing that is not expected changes no state, and finish confirms that no effect is left
    // running.
    store->send(Action{Action::SilentFailureFired{}});
    store->finish();
  }
  EXPECT_EQ(machine->delivered, 0);
}

}  // namespace
}  // namespace trevio
