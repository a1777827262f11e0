/*
 * Wires the capture feature to a shared World so a test drives it from outside and reads back what
 * it did. Harness owns one ManualExecutor that both the TestClock and every store from makeStore
 * run on, so advancing the clock or ending streams fires pending effect work on that same
 * executor. dependencies() hands the registry closures that hold the World by shared pointer, so
 * logs, analytics events and registered properties land where takeLogs and takeEvents read them.
 * The free builders make hosts, detections, anchors and actions in one place, and
 * startRenderingLive scripts a full Ableton Live bounce up to ExportStarted. to_json turns a State
 * into JSON for failure messages.
 */
#pragma once

// Test clients and builders for capture: every stream the feature opens is a continuation the
// test feeds, the clock is a TestClock, `now` moves with it, and logs and analytics are
// recorded so tests compare them exactly.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/features/capture/CaptureFeature.h"
#include "core/models/HomeDirectory.h"
#include "core/runtime/AsyncStream.h"
#include "core/runtime/Clock.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/TestStore.h"
#include "tests/support/core/CaptureWorld.h"

namespace trevio {

// Readable state differences in test failures.
inline void to_json(nlohmann::json& j, const CaptureFeature::State& state) {
  using Detection = CaptureFeature::Detection;
  // Joins directory and filename with " | ", e.g. "/Users/a/Music/Bounces | Mix.wav".
  auto anchorText = [](const SaveAnchor& a) { return a.directory + " | " + a.filename; };
  auto optional = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  nlohmann::json daws = nlohmann::json::object();
  for (const auto& [daw, entry] : state.daws) {
    // Any detection that is not Idle, Expecting or Rendering falls to the last branch and is shown
    // with its url.
    std::string detection = std::visit(
        [&](const auto& d) -> std::string {
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, Detection::Idle>) {
            return "idle";
          } else if constexpr (std::is_same_v<D, Detection::Expecting>) {
            return "expecting(" + anchorText(d.anchor) + ")";
          } else if constexpr (std::is_same_v<D, Detection::Rendering>) {
            return "rendering(" + anchorText(d.anchor) + ")";
          } else {
            return "finalizing(" + d.url + ", " + anchorText(d.anchor) + ")";
          }
        },
        entry.detection.value);
    nlohmann::json witnesses = nlohmann::json::array();
    for (auto w : entry.renderingWitnesses) witnesses.push_back(std::string(rawValue(w)));
    // Each workstation is keyed by its raw value; a missing version, path, title or dismissal time
    // shows as null.
    daws[std::string(rawValue(daw))] = {
        {"host",
         {{"pid", entry.host.pid},
          {"bundleID", entry.host.bundleID},
          {"name", entry.host.name},
          {"version", optional(entry.host.version)}}},
        {"session",
         {{"path", optional(entry.session.path)}, {"title", optional(entry.session.title)}}},
        {"detection", detection},
        {"renderingWitnesses", witnesses},
        {"panelDismissedAt", entry.panelDismissedAt
                                 ? nlohmann::json(entry.panelDismissedAt->secondsSince1970)
                                 : nlohmann::json(nullptr)}};
  }
  nlohmann::json bursts = nlohmann::json::object();
  for (const auto& [key, b] : state.skipBursts) {
    bursts[key] = {{"count", b.count},
                   {"exts", b.exts},
                   {"firstAt", b.firstAt.secondsSince1970},
                   {"lastAt", b.lastAt.secondsSince1970}};
  }
  j = {{"daws", daws},
       {"skipBursts", bursts},
       {"trusted", state.trusted},
       {"bouncesDetected", state.bouncesDetected}};
}

namespace capture_test {

using Action = CaptureFeature::Action;
using State = CaptureFeature::State;
using Detection = CaptureFeature::Detection;
using Witness = CaptureFeature::ExportWitness;
using ID = DAWProfile::ID;
using Store = TestStore<CaptureFeature>;

constexpr ID kLive = ID::abletonLive;
constexpr ID kLogic = ID::logicPro;
constexpr ID kFL = ID::flStudio;
constexpr ID kProTools = ID::proTools;

// Where Ableton Live renders, below the test home "/Users/a".
inline const std::string kRenderFolder = "/Users/a/Library/Caches/Cleanup At Startup";

class Harness {
 public:
  // Sets the home folder to "/Users/a" for the harness's lifetime; kRenderFolder and the bounces
  // anchors are spelled below it.
  ScopedHomeDirectory home{"/Users/a"};
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  // Runs on the same executor the stores get, so clock-driven effects fire as the test advances
  // it.
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>(executor);
  std::shared_ptr<World> world = std::make_shared<World>();

  std::function<void(DependencyRegistry&)> dependencies() const {
    // Captures the shared pointers by value, so the registry's closures keep the World alive and
    // write into the one the harness reads.
    return [clock = clock, w = world](DependencyRegistry& r) {
      r.set<ClockRef>(clock);
      r.set(DateGenerator{[w] { return w->date; }});
      r.set(CaptureLog{[w](std::string line) { w->logs.push_back(std::move(line)); }});
      // Starts from the noop client and replaces only capture and registerProperties, which are
      // the two calls recorded.
      auto analytics = AnalyticsClient::noop();
      analytics.capture = [w](std::string name, AnalyticsProperties p) {
        w->events.push_back({std::move(name), std::move(p)});
      };
      analytics.registerProperties = [w](AnalyticsProperties p) {
        w->registered.push_back(std::move(p));
      };
      r.set(analytics);

      installObservationClients(r, w);
    };
  }

  // Moves the monotonic clock and the wall-clock date together.
  void advance(Duration by) {
    // E.g. advancing by 2 seconds moves the date 2 seconds and the clock 2 seconds, so timestamps
    // and timers stay in step.
    world->date = world->date.addingSeconds(by.toSeconds());
    clock->advance(by);
  }

  Date date() const { return world->date; }

  // Returns and empties the list, so the next take sees only lines written since.
  std::vector<std::string> takeLogs() { return std::exchange(world->logs, {}); }
  std::vector<Event> takeEvents() { return std::exchange(world->events, {}); }

  // The running Accessibility stream of the process (the latest one opened for it).
  AxStream* axStream(std::int32_t pid) {
    // Scans newest first and skips ended streams, so a restarted process gets its latest live
    // stream; null if none runs.
    for (auto it = world->axStreams.rbegin(); it != world->axStreams.rend(); ++it) {
      if (it->pid == pid && !it->continuation.isTerminated()) return &*it;
    }
    return nullptr;
  }
  std::size_t runningAxStreams() const {
    std::size_t n = 0;
    for (const auto& s : world->axStreams) n += s.continuation.isTerminated() ? 0 : 1;
    return n;
  }
  void yieldAx(std::int32_t pid, AXEvent event) {
    AxStream* stream = axStream(pid);
    // ASSERT_NE returns from this function on failure, so a missing stream never gets an event.
    ASSERT_NE(stream, nullptr) << "no Accessibility stream runs for pid " << pid;
    stream->continuation.yield(std::move(event));
  }

  // Ends every stream the feature opened, as the live clients do when the process quits, so
  // the effects consuming them end.
  void endStreams() {
    finishStreams(*world);
    // Lets the effects that consume the streams see the end and finish.
    executor->runUntilIdle();
  }

  // The store shares the harness executor, which the clock also runs on.
  Store makeStore(State initial = {}) {
    return Store(std::move(initial), dependencies(), executor);
  }
};

// Hosts.
inline HostApp liveHost(std::int32_t pid = 101) {
  return {pid, "com.ableton.live", "Live", "12.1"};
}
inline HostApp logicHost(std::int32_t pid = 202) {
  return {pid, "com.apple.logic10", "Logic Pro", "11.0"};
}
inline HostApp flHost(std::int32_t pid = 303) {
  return {pid, "com.image-line.flstudio", "FL Studio", "21.2"};
}
inline HostApp proToolsHost(std::int32_t pid = 404) {
  // No version, so analytics report it as "unknown".
  return {pid, "com.avid.ProTools", "Pro Tools", std::nullopt};
}

// States.
inline Detection idle() {
  return {Detection::Idle{}};
}
inline Detection expecting(SaveAnchor anchor) {
  return {Detection::Expecting{std::move(anchor)}};
}
inline Detection rendering(SaveAnchor anchor) {
  return {Detection::Rendering{std::move(anchor)}};
}
inline Detection finalizing(std::string url, SaveAnchor anchor) {
  return {Detection::Finalizing{std::move(url), std::move(anchor)}};
}
inline DAWState tracked(HostApp host, Detection detection = idle(),
                        std::set<Witness> witnesses = {}) {
  return DAWState{.host = std::move(host),
                  .detection = std::move(detection),
                  .renderingWitnesses = std::move(witnesses)};
}
inline SaveAnchor bounces(std::string filename) {
  return {"/Users/a/Music/Bounces", std::move(filename)};
}

// The path is the only thing that varies; every event built here is a created event with the same
// fixed other field.
inline FileEvent fileAt(std::string path) {
  return {std::move(path), 42, FileEvent::Kind::created};
}

// Actions.
namespace act {
inline Action onTask() {
  return {Action::OnTask{}};
}
inline Action launched(HostApp host) {
  return {Action::Workspace{{WorkspaceEvent::Launched{std::move(host)}}}};
}
inline Action terminated(std::int32_t pid) {
  return {Action::Workspace{{WorkspaceEvent::Terminated{pid}}}};
}
inline Action trust(bool trusted) {
  return {Action::Trust{trusted}};
}
template <class Case>
Action ax(ID daw, Case event) {
  return {Action::Ax{daw, AXEvent{std::move(event)}}};
}
inline Action sessionRead(ID daw, SessionInfo session) {
  return {Action::SessionRead{daw, std::move(session)}};
}
inline Action anchorRead(ID daw, std::optional<SaveAnchor> anchor) {
  return {Action::AnchorRead{daw, std::move(anchor)}};
}
inline Action file(std::string path) {
  return {Action::FileEvent{fileAt(std::move(path))}};
}
inline Action aad(std::string path) {
  return {Action::AadEvent{fileAt(std::move(path))}};
}
inline Action confirmed(ID daw, std::string url, std::optional<std::string> intended) {
  // Always confirmed via the anchor.
  return {Action::Confirmed{daw, std::move(url), std::move(intended),
                            CaptureFeature::ConfirmVia::anchor}};
}
inline Action watchdogFired(ID daw) {
  return {Action::WatchdogFired{daw}};
}
inline Action skipQuietElapsed() {
  return {Action::SkipQuietElapsed{}};
}
inline Action bounceReady(ID daw, std::string url, SessionInfo session,
                          std::optional<std::string> intended) {
  return {Action::Delegate{
      Action::Delegate::BounceReady{daw, std::move(url), std::move(session), std::move(intended)}}};
}
inline Action exportStarted(ID daw, SaveAnchor anchor, SessionInfo session) {
  return {Action::Delegate{
      Action::Delegate::ExportStarted{daw, std::move(anchor), std::move(session)}}};
}
inline Action exportAbandoned(ID daw, SaveAnchor anchor) {
  return {Action::Delegate{Action::Delegate::ExportAbandoned{daw, std::move(anchor)}}};
}
inline Action renderLikelyEnded(ID daw) {
  return {Action::Delegate{Action::Delegate::RenderLikelyEnded{daw}}};
}
}  // namespace act

using Lines = std::vector<std::string>;
using Events = std::vector<Event>;

// Takes a tracked Ableton Live through its dialog to rendering, as a user bouncing does: the
// anchor is read, the dialog closes, the render file appears. Clears the lines and events.
inline void startRenderingLive(Harness& h, Store& store, const SaveAnchor& anchor) {
  // Reading the anchor moves detection to expecting and clears any earlier dismissal time.
  store.send(act::anchorRead(kLive, anchor), [&](State& s) {
    s.daws[kLive].detection = expecting(anchor);
    s.daws[kLive].panelDismissedAt = std::nullopt;
  });
  store.send(act::ax(kLive, AXEvent::SavePanelDismissed{}),
             [&](State& s) { s.daws[kLive].panelDismissedAt = h.date(); });
  // An .aad file under the render folder named after the anchor's filename moves detection to
  // rendering and records the aadFile witness.
  store.send(act::aad(kRenderFolder + "/" + anchor.filename + ".aad"), [&](State& s) {
    s.daws[kLive].detection = rendering(anchor);
    s.daws[kLive].renderingWitnesses = {Witness::aadFile};
  });
  // The export start is delegated with an empty session.
  store.receive(act::exportStarted(kLive, anchor, {}));
  h.takeLogs();
  h.takeEvents();
}

}  // namespace capture_test
}  // namespace trevio
