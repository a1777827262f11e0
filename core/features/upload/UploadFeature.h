#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

#include "core/clients/AbletonBridgeClient.h"
#include "core/clients/AnalyticsClient.h"
#include "core/clients/CaptureLog.h"
#include "core/clients/FileSystemClient.h"
#include "core/clients/HistoryClient.h"
#include "core/clients/TrevioAPIClient.h"
#include "core/clients/URLOpenerClient.h"
#include "core/models/AbletonSessionMetadata.h"
#include "core/models/BounceDraft.h"
#include "core/models/DAWProfile.h"
#include "core/models/Error.h"
#include "core/models/TrevioAPIValues.h"
#include "core/models/URL.h"
#include "core/models/UUID.h"
#include "core/models/WebEvent.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Effect.h"
#include "core/runtime/Task.h"

namespace trevio {

// One upload panel: from a bounce draft or a finished file to a filed import. The legacy mode
// waits for the file and creates the import with it; the early mode creates a draft import as
// the export starts, so the form can be filled in while the workstation renders, and attaches
// the audio once the file is complete.
struct UploadFeature {
  Dependency<AbletonBridgeClient> abletonBridgeClient;
  Dependency<TrevioAPIClient> trevioAPIClient;
  Dependency<FileSystemClient> fileSystemClient;
  Dependency<HistoryClient> historyClient;
  Dependency<CaptureLog> captureLog;
  Dependency<ClockRef> clock;
  Dependency<AnalyticsClient> analytics;
  Dependency<URLOpenerClient> urlOpener;

  struct State {
    enum class Mode { legacy, early };

    struct Phase {
      // The file is being uploaded and the import created (legacy mode).
      struct Uploading {
        double progress = 0;
        bool operator==(const Uploading&) const = default;
      };
      // The form is saved and the audio is being attached to the draft (early mode).
      struct Attaching {
        double progress = 0;
        bool operator==(const Attaching&) const = default;
      };
      struct Failed {
        std::string message;
        bool canRetry = false;
        bool operator==(const Failed&) const = default;
      };
      struct PreparingBounce {
        bool operator==(const PreparingBounce&) const = default;
      };
      struct CreatingDraft {
        bool operator==(const CreatingDraft&) const = default;
      };
      struct LoadingForm {
        bool operator==(const LoadingForm&) const = default;
      };
      struct FormReady {
        bool operator==(const FormReady&) const = default;
      };
      struct WaitingForRender {
        bool operator==(const WaitingForRender&) const = default;
      };
      struct Completed {
        bool operator==(const Completed&) const = default;
      };
      std::variant<Uploading, Attaching, Failed, PreparingBounce, CreatingDraft, LoadingForm,
                   FormReady, WaitingForRender, Completed>
          value;

      static Phase uploading(double progress) { return {Uploading{progress}}; }
      static Phase attaching(double progress) { return {Attaching{progress}}; }
      static Phase failed(std::string message, bool canRetry) {
        return {Failed{std::move(message), canRetry}};
      }
      static Phase preparingBounce() { return {PreparingBounce{}}; }
      static Phase creatingDraft() { return {CreatingDraft{}}; }
      static Phase loadingForm() { return {LoadingForm{}}; }
      static Phase formReady() { return {FormReady{}}; }
      static Phase waitingForRender() { return {WaitingForRender{}}; }
      static Phase completed() { return {Completed{}}; }

      template <class Case>
      bool is() const {
        return std::holds_alternative<Case>(value);
      }

      bool operator==(const Phase&) const = default;
    };

    State(BounceDraft draft, Phase phase, Mode mode);

    // `fileDetected` replaces `draft.path`; the other fields of the draft never change.
    BounceDraft draft;
    Phase phase;
    Mode mode;
    std::optional<AbletonSessionMetadata> metadata;
    bool metadataResolved = false;
    std::optional<std::string> readyURL;  // a file path, once the file is ready
    std::optional<UUID> historyID;
    std::optional<std::string> importID;  // the early mode's draft
    std::optional<URL> editURL;
    std::optional<double> formHeight;
    bool formSaved = false;
    bool fileArrived = false;
    bool windowHidden = false;
    std::optional<URL> songURL;
    bool renderHintReceived = false;
    bool quietObserved = false;

    // The texts of the panel.
    std::string dawDisplayName() const;
    std::string waitingMessage() const;
    std::string abandonedMessage() const;

    bool operator==(const State&) const = default;
  };

  enum class Delegate { dismissed };

  // What a panel leaves behind when it stops short of filing its bounce: a history entry to
  // mark and a draft import on the web service to delete.
  struct Leftovers {
    std::optional<UUID> historyID;
    UploadState historyState = UploadState::dismissed;
    std::optional<std::string> importID;
    bool operator==(const Leftovers&) const = default;
  };

  struct Action {
    struct OnAppear {
      bool operator==(const OnAppear&) const = default;
    };
    struct MetadataReceived {
      std::optional<AbletonSessionMetadata> metadata;
      bool operator==(const MetadataReceived&) const = default;
    };
    struct FileReady {
      FileReadyOutcome outcome;
      bool operator==(const FileReady&) const = default;
    };
    struct UploadStarted {
      UUID historyID;
      bool operator==(const UploadStarted&) const = default;
    };
    struct ImportEvent {
      std::variant<trevio::ImportEvent, Error> result;
      bool operator==(const ImportEvent&) const = default;
    };
    struct DraftCreated {
      std::variant<DraftResult, Error> result;
      bool operator==(const DraftCreated&) const = default;
    };
    struct FileDetected {
      std::string path;
      bool operator==(const FileDetected&) const = default;
    };
    struct ExportAbandoned {
      bool operator==(const ExportAbandoned&) const = default;
    };
    struct NoFileGraceExpired {
      bool operator==(const NoFileGraceExpired&) const = default;
    };
    struct AttachEvent {
      std::variant<trevio::AttachEvent, Error> result;
      bool operator==(const AttachEvent&) const = default;
    };
    struct RenderLikelyEnded {
      bool operator==(const RenderLikelyEnded&) const = default;
    };
    struct QuietObserved {
      bool operator==(const QuietObserved&) const = default;
    };
    struct RetryTapped {
      bool operator==(const RetryTapped&) const = default;
    };
    struct Web {
      WebEvent event;
      bool operator==(const Web&) const = default;
    };
    struct WindowCloseRequested {
      bool operator==(const WindowCloseRequested&) const = default;
    };
    struct DismissTapped {
      bool operator==(const DismissTapped&) const = default;
    };
    struct Delegate {
      UploadFeature::Delegate notice;
      bool operator==(const Delegate&) const = default;
    };
    // Notice to the parent: clean up what the panel leaves behind in an effect of the parent's
    // own. The user may dismiss the panel before a deletion returns, and removing the panel
    // cancels every effect it started.
    struct CleanUp {
      Leftovers leftovers;
      bool operator==(const CleanUp&) const = default;
    };
    std::variant<OnAppear, MetadataReceived, FileReady, UploadStarted, ImportEvent, DraftCreated,
                 FileDetected, ExportAbandoned, NoFileGraceExpired, AttachEvent, RenderLikelyEnded,
                 QuietObserved, RetryTapped, Web, WindowCloseRequested, DismissTapped, Delegate,
                 CleanUp>
        value;

    bool operator==(const Action&) const = default;
  };

  enum class CancelID {
    metadata,
    fileReady,
    upload,
    draft,
    attach,
    dismiss,
    labelPoller,
    noFileGrace
  };

  Effect<Action> reduce(State& state, const Action& action) const;

  // How strictly the bounce file must prove it is complete before it is uploaded.
  static DAWProfile::Stabilization effectiveStabilization(const State& state);
  // Whether a render-end hint should restart the file wait at once on the shorter timing.
  static bool shouldConfirmOnAcceleratedTiming(const State& state);
  // Marks the history entry, then deletes the draft import nobody will fill in. A failed
  // deletion is only logged, as "<component>: deleteImport failed (<description>)".
  static Task<> cleanUp(HistoryClient history, TrevioAPIClient api, CaptureLog log,
                        Leftovers leftovers, std::string component);
};

// Whether a failed web-service call failed for want of a working network connection.
bool isConnectivityError(const Error& error);

// For readable test failures: the state field by field.
void to_json(nlohmann::json& json, const UploadFeature::State& state);

}  // namespace trevio
