#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/clients/AccessibilityClient.h"
#include "core/clients/AnalyticsClient.h"
#include "core/clients/CaptureLog.h"
#include "core/clients/FileSystemClient.h"
#include "core/clients/WorkspaceClient.h"
#include "core/models/AXEvent.h"
#include "core/models/AnalyticsValue.h"
#include "core/models/DAWProfile.h"
#include "core/models/FileEvent.h"
#include "core/models/HostApp.h"
#include "core/models/RawValue.h"
#include "core/models/SaveAnchor.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Date.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Effect.h"

namespace trevio {

struct DAWState;

// Follows every running workstation from the save anchor of its export dialog to the finished
// audio file, and tells the parent when an export starts, is ready, was abandoned, or has
// likely finished rendering.
struct CaptureFeature {
  // Evidence that an armed export has started rendering.
  enum class ExportWitness { aadFile, progressWindow };

  enum class ConfirmVia { anchor };

  struct Detection {
    struct Idle {
      bool operator==(const Idle&) const = default;
    };
    struct Expecting {
      SaveAnchor anchor;
      bool operator==(const Expecting&) const = default;
    };
    struct Rendering {
      SaveAnchor anchor;
      bool operator==(const Rendering&) const = default;
    };
    // `url` is the matched file's full path; confirmation follows at once.
    struct Finalizing {
      std::string url;
      SaveAnchor anchor;
      bool operator==(const Finalizing&) const = default;
    };
    std::variant<Idle, Expecting, Rendering, Finalizing> value;

    bool operator==(const Detection&) const = default;
  };

  // Unmatched audio files of one destination class, reported together.
  struct SkipBurst {
    std::int64_t count = 0;
    std::set<std::string> exts;
    Date firstAt;
    Date lastAt;

    bool operator==(const SkipBurst&) const = default;
  };

  struct State;

  struct Action {
    struct OnTask {
      bool operator==(const OnTask&) const = default;
    };
    struct Workspace {
      WorkspaceEvent event;
      bool operator==(const Workspace&) const = default;
    };
    struct Trust {
      bool trusted = false;
      bool operator==(const Trust&) const = default;
    };
    struct Ax {
      DAWProfile::ID daw{};
      AXEvent event;
      bool operator==(const Ax&) const = default;
    };
    struct SessionRead {
      DAWProfile::ID daw{};
      SessionInfo session;
      bool operator==(const SessionRead&) const = default;
    };
    // No anchor when the dialog gave none.
    struct AnchorRead {
      DAWProfile::ID daw{};
      std::optional<SaveAnchor> anchor;
      bool operator==(const AnchorRead&) const = default;
    };
    struct FileEvent {
      ::trevio::FileEvent event;
      bool operator==(const FileEvent&) const = default;
    };
    struct AadEvent {
      ::trevio::FileEvent event;
      bool operator==(const AadEvent&) const = default;
    };
    struct Confirmed {
      DAWProfile::ID daw{};
      std::string url;
      std::optional<std::string> intended;
      ConfirmVia via = ConfirmVia::anchor;
      bool operator==(const Confirmed&) const = default;
    };
    struct SkipQuietElapsed {
      bool operator==(const SkipQuietElapsed&) const = default;
    };
    struct WatchdogFired {
      DAWProfile::ID daw{};
      bool operator==(const WatchdogFired&) const = default;
    };
    // Notices for the parent; capture itself ignores them.
    struct Delegate {
      struct BounceReady {
        DAWProfile::ID daw{};
        std::string url;
        SessionInfo session;
        std::optional<std::string> intendedFilename;
        bool operator==(const BounceReady&) const = default;
      };
      struct ExportStarted {
        DAWProfile::ID daw{};
        SaveAnchor anchor;
        SessionInfo session;
        bool operator==(const ExportStarted&) const = default;
      };
      struct ExportAbandoned {
        DAWProfile::ID daw{};
        SaveAnchor anchor;
        bool operator==(const ExportAbandoned&) const = default;
      };
      struct RenderLikelyEnded {
        DAWProfile::ID daw{};
        bool operator==(const RenderLikelyEnded&) const = default;
      };
      std::variant<BounceReady, ExportStarted, ExportAbandoned, RenderLikelyEnded> value;

      bool operator==(const Delegate&) const = default;
    };

    std::variant<OnTask, Workspace, Trust, Ax, SessionRead, AnchorRead, FileEvent, AadEvent,
                 Confirmed, SkipQuietElapsed, WatchdogFired, Delegate>
        value;

    bool operator==(const Action&) const = default;
  };

  // The identifiers of the long-running effects.
  struct CancelID {
    struct Workspace {
      bool operator==(const Workspace&) const = default;
    };
    struct Trust {
      bool operator==(const Trust&) const = default;
    };
    struct Ax {
      DAWProfile::ID daw{};
      bool operator==(const Ax&) const = default;
    };
    struct Watchdog {
      DAWProfile::ID daw{};
      bool operator==(const Watchdog&) const = default;
    };
    struct SkipFlush {
      bool operator==(const SkipFlush&) const = default;
    };
    std::variant<Workspace, Trust, Ax, Watchdog, SkipFlush> value;

    bool operator==(const CancelID&) const = default;
  };

  Dependency<WorkspaceClient> workspaceClient;
  Dependency<AccessibilityClient> accessibilityClient;
  Dependency<FileSystemClient> fileSystemClient;
  Dependency<ClockRef> clock;
  Dependency<DateGenerator> now;
  Dependency<CaptureLog> captureLog;
  Dependency<AnalyticsClient> analytics;

  Effect<Action> reduce(State& state, const Action& action) const;

  // A file name or path without its audio extension ("Mix.WAV" → "Mix"); other names as they
  // are. The root state machine matches cancelled early exports with it too.
  static std::string bounceStem(std::string_view name);
  // Files workstations write for themselves (recordings, caches), never bounces.
  static bool isScratchPath(std::string_view path);
  // "daw" and "daw_version" of a tracked workstation, the base of its analytics events.
  static AnalyticsProperties analyticsBaseProperties(DAWProfile::ID daw, const State& state);
  // Where Ableton Live writes its temporary ".aad" render files; fixed after the first read.
  static const std::string& aadDirectory();

  // An armed workstation with the anchor its file is matched against.
  using Candidate = std::pair<DAWProfile::ID, SaveAnchor>;
  // Ascending raw value: ableton_live, fl_studio, logic_pro, pro_tools.
  static std::vector<Candidate> inCandidateOrder(std::vector<Candidate> candidates);

 private:
  using E = Effect<Action>;

  // Host tracking and observation streams.
  E onTask(const State& state) const;
  E fileStreams(const State& state) const;
  E workspaceEvent(State& state, const WorkspaceEvent& event) const;
  E hostLaunched(State& state, const HostApp& host) const;
  E hostTerminated(State& state, std::int32_t pid) const;
  E trustChanged(State& state, bool trusted) const;
  E axEvent(State& state, DAWProfile::ID daw, const AXEvent& event) const;
  E readSession(const State& state, DAWProfile::ID daw) const;
  static E sessionRead(State& state, DAWProfile::ID daw, const SessionInfo& session);
  E startObservingHost(DAWProfile::ID daw, std::int32_t pid) const;
  static std::vector<E> stopObservingHosts(const std::map<DAWProfile::ID, DAWState>& daws);

  // Export detection.
  E savePanelAppeared(const State& state, DAWProfile::ID daw) const;
  E anchorRead(State& state, DAWProfile::ID daw, const std::optional<SaveAnchor>& anchor) const;
  E saveNameChanged(State& state, DAWProfile::ID daw, const std::string& name) const;
  E savePanelDismissed(State& state, DAWProfile::ID daw) const;
  E recognitionDrift(DAWProfile::ID daw, const AXEvent::DialogRecognitionDrift& drift) const;
  E progressWindowAppeared(State& state, DAWProfile::ID daw) const;
  E aadEvent(State& state, const ::trevio::FileEvent& event) const;
  E beginExport(State& state, DAWProfile::ID daw, SaveAnchor anchor, ExportWitness witness) const;

  // Confirmation.
  E fileEvent(State& state, const ::trevio::FileEvent& event) const;
  E confirmed(State& state, const Action::Confirmed& confirmed) const;
  E progressWindowVanished(DAWProfile::ID daw) const;
  E renderWindowVanished(DAWProfile::ID daw) const;

  // Watchdog, abandonment and skipped files.
  E watchdogTimer(DAWProfile::ID daw) const;
  E quietTimer() const;
  E watchdogFired(State& state, DAWProfile::ID daw) const;
  void reportMissed(const State& state, DAWProfile::ID daw, const SaveAnchor& anchor,
                    const char* reason, bool hadEarlyForm) const;
  void reportSkippedFile(const State& state, DAWProfile::ID daw, const std::string& path,
                         const std::string& ext) const;
  E countSkippedFile(State& state, const std::string& path, const std::string& ext) const;
  void flushSkipBurst(State& state, const std::string& key) const;
  void flushAllSkipBursts(State& state) const;

  void log(std::string line) const;
};

// One running workstation that has a profile.
struct DAWState {
  HostApp host;
  SessionInfo session;
  CaptureFeature::Detection detection;
  std::set<CaptureFeature::ExportWitness> renderingWitnesses;
  // When the export dialog closed while armed; cleared by the next save anchor.
  std::optional<Date> panelDismissedAt;

  bool operator==(const DAWState&) const = default;
};

struct CaptureFeature::State {
  std::map<DAWProfile::ID, DAWState> daws;
  // Keyed by destination class: "cloud_storage", "external_volume", "home", "other".
  std::map<std::string, SkipBurst> skipBursts;
  bool trusted = false;
  // Whether a workstation's bounces can be noticed on this system at all; fixed at start.
  bool bouncesDetected = true;

  // Whether any workstation is armed, rendering or finalizing.
  bool isExporting() const;

  bool operator==(const State&) const = default;
};

template <>
struct RawValues<CaptureFeature::ExportWitness> {
  static constexpr std::array<std::pair<CaptureFeature::ExportWitness, std::string_view>, 2> table{{
      {CaptureFeature::ExportWitness::aadFile, "aad_file"},
      {CaptureFeature::ExportWitness::progressWindow, "progress_window"},
  }};
};

template <>
struct RawValues<CaptureFeature::ConfirmVia> {
  static constexpr std::array<std::pair<CaptureFeature::ConfirmVia, std::string_view>, 1> table{{
      {CaptureFeature::ConfirmVia::anchor, "anchor"},
  }};
};

// Readable forms for test failures and runtime issues.
std::ostream& operator<<(std::ostream& os, const CaptureFeature::Detection& value);
std::ostream& operator<<(std::ostream& os, const CaptureFeature::SkipBurst& value);
std::ostream& operator<<(std::ostream& os, const DAWState& value);
std::ostream& operator<<(std::ostream& os, const CaptureFeature::State& value);
std::ostream& operator<<(std::ostream& os, const CaptureFeature::Action& value);
std::ostream& operator<<(std::ostream& os, const CaptureFeature::CancelID& value);

namespace detail {
template <class T, class Variant>
struct IsAlternativeOf : std::false_type {};
template <class T, class... Ts>
struct IsAlternativeOf<T, std::variant<Ts...>>
    : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
}  // namespace detail

// A single case of an action prints as the action it makes.
template <class Case>
requires detail::IsAlternativeOf<Case, decltype(CaptureFeature::Action::value)>::value std::ostream&
operator<<(std::ostream& os, const Case& value) {
  return os << CaptureFeature::Action{value};
}

}  // namespace trevio

template <>
struct std::hash<trevio::CaptureFeature::CancelID> {
  std::size_t operator()(const trevio::CaptureFeature::CancelID& id) const noexcept;
};
