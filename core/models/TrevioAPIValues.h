#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/models/AbletonSessionMetadata.h"
#include "core/models/AnalyticsValue.h"
#include "core/models/JSONValue.h"
#include "core/models/SaveAnchor.h"
#include "core/models/URL.h"

namespace trevio {

// Everything needed to upload one bounce (a new import, or the audio of a draft).
struct ImportRequest {
  std::string path;
  std::optional<std::string> intendedFilename;
  SessionInfo session;
  std::optional<AbletonSessionMetadata> metadata;
  std::string clientExportID;
  std::optional<std::string> diagnosticsJSON;
  std::string daw;  // a DAWProfile::ID raw value

  bool operator==(const ImportRequest&) const = default;
};

// A draft import, made before the audio exists.
struct DraftRequest {
  std::string intendedFilename;
  SessionInfo session;
  std::string clientExportID;
  std::string daw;  // a DAWProfile::ID raw value

  bool operator==(const DraftRequest&) const = default;
};

struct DraftResult {
  std::string importID;
  URL editURL;

  bool operator==(const DraftResult&) const = default;
};

// A new import: its identifier and the page of the web form that files it.
struct CreateImportResult {
  std::string importID;
  URL editURL;

  bool operator==(const CreateImportResult&) const = default;
};

// What an import creation delivers: progress fractions (0 to 1), then at most one done.
struct ImportEvent {
  struct Progress {
    double fraction = 0;
    bool operator==(const Progress&) const = default;
  };
  struct Done {
    CreateImportResult result;
    bool operator==(const Done&) const = default;
  };
  std::variant<Progress, Done> value;

  bool operator==(const ImportEvent&) const = default;
};

// One analytics event the web service asks the desktop to send.
struct ServerAnalyticsEvent {
  std::string name;
  std::map<std::string, JSONValue> properties;

  // The properties as analytics values: booleans and strings as they are; a whole number in
  // the 64-bit range as an int, any other number as a double; an array of strings only as a
  // string array; objects, nulls and mixed arrays are left out.
  AnalyticsProperties analyticsProperties() const;

  bool operator==(const ServerAnalyticsEvent&) const = default;
};

// The web service's answer once the audio is attached to a draft.
struct AttachResult {
  bool completed = false;
  std::optional<URL> songURL;
  std::vector<ServerAnalyticsEvent> events;

  bool operator==(const AttachResult&) const = default;
};

struct AttachEvent {
  struct Progress {
    double fraction = 0;
    bool operator==(const Progress&) const = default;
  };
  struct Done {
    AttachResult result;
    bool operator==(const Done&) const = default;
  };
  std::variant<Progress, Done> value;

  bool operator==(const AttachEvent&) const = default;
};

// The outcome of waiting for a bounce file to be complete on disk.
struct FileReadyOutcome {
  // `path` may be a sibling of the file asked for, when the workstation wrote its final
  // output there.
  struct Ready {
    std::string path;
    bool operator==(const Ready&) const = default;
  };
  struct Vanished {
    bool operator==(const Vanished&) const = default;
  };
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };
  std::variant<Ready, Vanished, TimedOut> value;

  bool operator==(const FileReadyOutcome&) const = default;
};

// Readable forms for test failures and runtime issues.
std::ostream& operator<<(std::ostream& os, const ImportRequest& value);
std::ostream& operator<<(std::ostream& os, const DraftRequest& value);
std::ostream& operator<<(std::ostream& os, const DraftResult& value);
std::ostream& operator<<(std::ostream& os, const CreateImportResult& value);
std::ostream& operator<<(std::ostream& os, const ImportEvent& value);
std::ostream& operator<<(std::ostream& os, const ServerAnalyticsEvent& value);
std::ostream& operator<<(std::ostream& os, const AttachResult& value);
std::ostream& operator<<(std::ostream& os, const AttachEvent& value);
std::ostream& operator<<(std::ostream& os, const FileReadyOutcome& value);

}  // namespace trevio
