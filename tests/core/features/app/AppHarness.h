#pragma once

// The root state machine over test clients: the upload world (history, web service, capture
// log, analytics events), capture's observation streams, the sign-in check held until the test
// answers it, the machine the environment polls, the root's own clients and settings in
// memory. One clock and one executor drive all of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/features/app/AppFeature.h"
#include "core/models/HomeDirectory.h"
#include "core/runtime/Clock.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/SharedSetting.h"
#include "core/runtime/TestStore.h"
#include "tests/support/core/CaptureWorld.h"
#include "tests/support/core/HeldCalls.h"
#include "tests/support/core/UploadWorld.h"

namespace trevio::apptest {

using Action = AppFeature::Action;
using State = AppFeature::State;
using Store = TestStore<AppFeature>;
using Panel = UploadFeature::State;
using Mode = Panel::Mode;
using Phase = Panel::Phase;
using ID = DAWProfile::ID;
using Notice = CaptureFeature::Action::Delegate;
using Calls = std::vector<std::string>;
using Lines = std::vector<std::string>;
using Stems = std::set<std::string>;

inline const SignedInUser kAda{"u1", "Ada", "ada@example.com", 3};
inline const SessionInfo kSession{"/Users/mia/Songs/Night.als", "Night"};
inline const std::string kBounces = "/Users/mia/Bounces";

// What the root's own clients and the children's remaining clients record.
struct AppWorld {
  // Login item, updater, sign-out and notification calls, in order.
  std::vector<std::string> calls;
  std::vector<AnalyticsProperties> registered;
  std::vector<std::optional<SignedInUser>> identified;

  bool loginItemEnabled = false;
  // What the environment's poll finds.
  DetectorSnapshot detector;
  bool portUp = false;
  bool onDisk = false;
  std::optional<std::int64_t> version;

  Calls takeCalls() { return std::exchange(calls, {}); }
};

struct AppHarness {
  ScopedHomeDirectory home{"/Users/a"};
  uploadtest::UploadHarness base;
  std::shared_ptr<ManualExecutor> executor = base.executor;
  std::shared_ptr<TestClock> clock = base.clock;
  std::shared_ptr<uploadtest::UploadWorld> world = base.world;
  std::shared_ptr<capture_test::World> observation = std::make_shared<capture_test::World>();
  std::shared_ptr<AppWorld> app = std::make_shared<AppWorld>();
  std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
  testing::HeldCalls<std::optional<SignedInUser>> checks;

  DependencyRegistry registry() const;
  // Every child's default state, with the shared settings in this harness's store.
  State initialState() const;
  // Signed in as Ada, automatic upload on, with `panel` open when given.
  State signedIn(std::optional<Panel> panel = std::nullopt) const;
  std::unique_ptr<Store> makeStore(State initial) const;

  // The date `now` answers: the clock's time past a fixed day.
  Date date() const;
  // Ends the streams capture and environment monitoring opened.
  void finishStreams();
};

// Ableton Live running (pid 101) and idle, as capture tracks it once it has launched.
void trackLive(State& state);

// Capture's notices as the root receives them.
Action bounceReady(ID daw, const std::string& fileName,
                   std::optional<std::string> intended = std::nullopt);
Action exportStarted(ID daw, const std::string& fileName);
Action exportAbandoned(ID daw, const std::string& fileName);
Action renderLikelyEnded(ID daw);
SaveAnchor anchor(const std::string& fileName);
std::string bounced(const std::string& fileName);

// The panel's own actions and the presentation's.
Action toPanel(UploadFeature::Action action);
Action dismissPanel();
Action panelDismissed();

// A panel as it stands when a notice arrives: `fileName` is both its intended name and the
// last part of its path.
Panel earlyPanel(const std::string& fileName, ID daw = ID::abletonLive);
Panel legacyPanel(const std::string& fileName, ID daw = ID::abletonLive);
// The panel a notice opens, before its onAppear.
Panel newPanel(BounceDraft draft, Mode mode);

// The wizard's copy of its siblings' facts.
Action sync(const AppFeature::OnboardingInputs& inputs);

}  // namespace trevio::apptest
