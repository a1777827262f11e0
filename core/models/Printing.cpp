// The readable forms of the model values, in one place.
#include "core/models/Printing.h"

#include <ostream>

#include "core/models/AXEvent.h"
#include "core/models/AbletonSessionMetadata.h"
#include "core/models/AnalyticsValue.h"
#include "core/models/BounceDraft.h"
#include "core/models/DAWProfile.h"
#include "core/models/Environment.h"
#include "core/models/Error.h"
#include "core/models/FileEvent.h"
#include "core/models/History.h"
#include "core/models/HostApp.h"
#include "core/models/SaveAnchor.h"
#include "core/models/SignedInUser.h"
#include "core/models/TrevioAPIValues.h"
#include "core/models/WebEvent.h"

namespace trevio {

using printing::Fields;
using printing::Overloaded;

// Workstation profiles.

std::ostream& operator<<(std::ostream& os, DAWProfile::MetadataStrategy value) {
  // Every value other than abletonBridge prints as "none".
  return os << (value == DAWProfile::MetadataStrategy::abletonBridge ? "abletonBridge" : "none");
}

std::ostream& operator<<(std::ostream& os, DAWProfile::ProjectIdentityStrategy value) {
  // A two-way choice: every value that is not axDocument prints as "windowTitle".
  return os << (value == DAWProfile::ProjectIdentityStrategy::axDocument ? "axDocument"
                                                                         : "windowTitle");
}

std::ostream& operator<<(std::ostream& os, DAWProfile::EarlyFormTrigger value) {
  // This enumeration has three named cases, so each one gets its own case and returns from it.
  switch (value) {
    case DAWProfile::EarlyFormTrigger::aadFile:
      return os << "aadFile";
    case DAWProfile::EarlyFormTrigger::progressWindow:
      return os << "progressWindow";
    case DAWProfile::EarlyFormTrigger::fileAppearance:
      return os << "fileAppearance";
  }
  // Reached only for a value outside the three named cases, which then prints nothing.
  return os;
}

std::ostream& operator<<(std::ostream& os, DAWProfile::Stabilization::Arrival value) {
  // Every value other than atomicRename prints as "growInPlace".
  return os << (value == DAWProfile::Stabilization::Arrival::atomicRename ? "atomicRename"
                                                                          : "growInPlace");
}

std::ostream& operator<<(std::ostream& os, const DAWProfile::Stabilization& value) {
  // Prints Stabilization(arrival: …, stableHits: …, capSeconds: …). Each value goes through
  // printing::print, so the chain's order is the printed order.
  Fields(os, "Stabilization")("arrival", value.arrival)("stableHits", value.stableHits)(
      "capSeconds", value.capSeconds);
  return os;
}

std::ostream& operator<<(std::ostream& os, const DAWProfile::DialogStrategy& value) {
  // The stock panel has no payload and prints its bare name. The custom dialog prints as
  // custom(...) with its window title, name field identifier and signature identifiers.
  std::visit(
      Overloaded{[&](const DAWProfile::DialogStrategy::StockSavePanel&) { os << "stockSavePanel"; },
                 [&](const DAWProfile::DialogStrategy::Custom& c) {
                   // The Fields temporary lives only until the end of this statement, so its
                   // closing parenthesis is written before visit returns.
                   Fields(os, "custom")("windowTitle", c.windowTitle)(
                       "nameFieldIdentifier", c.nameFieldIdentifier)("signatureIdentifiers",
                                                                     c.signatureIdentifiers);
                 }},
      value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const DAWProfile::RenderEndWitness& value) {
  // A render window prints the text its title must contain, and the none case prints a bare
  // "none".
  std::visit(Overloaded{[&](const DAWProfile::RenderEndWitness::RenderWindow& w) {
                          Fields(os, "renderWindow")("titleContains", w.titleContains);
                        },
                        [&](const DAWProfile::RenderEndWitness::None&) { os << "none"; }},
             value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const DAWProfile::CustomDialogAssessment& value) {
  // Shows whether a custom dialog can be armed and its drift, in that order.
  Fields(os, "CustomDialogAssessment")("armable", value.armable)("drift", value.drift);
  return os;
}

std::ostream& operator<<(std::ostream& os, const DAWProfile& value) {
  // Only the id is printed, so profiles that share an id print alike.
  Fields(os, "DAWProfile")("id", value.id);
  return os;
}

// Workstation events and anchors.

std::ostream& operator<<(std::ostream& os, const HostApp& value) {
  // The order of the chain fixes the order of the printed fields. An absent value prints as nil
  // through print's optional branch.
  Fields(os, "HostApp")("pid", value.pid)("bundleID", value.bundleID)("name", value.name)(
      "version", value.version);
  return os;
}

std::ostream& operator<<(std::ostream& os, const WorkspaceEvent& value) {
  // Each workspace event prints as its lower-case case name with its payload, such as
  // terminated(pid: 7). Only launched carries a whole app, printed nested through its own
  // operator.
  std::visit(
      Overloaded{
          [&](const WorkspaceEvent::Launched& e) { Fields(os, "launched")("app", e.app); },
          [&](const WorkspaceEvent::Terminated& e) { Fields(os, "terminated")("pid", e.pid); },
          [&](const WorkspaceEvent::Activated& e) { Fields(os, "activated")("pid", e.pid); },
          [&](const WorkspaceEvent::Deactivated& e) { Fields(os, "deactivated")("pid", e.pid); }},
      value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const AXEvent& value) {
  // Only saveNameChanged and dialogRecognitionDrift carry fields. The other eight cases have no
  // payload and print as their bare names.
  std::visit(
      Overloaded{
          [&](const AXEvent::SaveNameChanged& e) { Fields(os, "saveNameChanged")("name", e.name); },
          [&](const AXEvent::DialogRecognitionDrift& e) {
            Fields(os, "dialogRecognitionDrift")("drift", e.drift)("title", e.title);
          },
          [&](const AXEvent::SavePanelAppeared&) { os << "savePanelAppeared"; },
          [&](const AXEvent::MainWindowChanged&) { os << "mainWindowChanged"; },
          [&](const AXEvent::TitleChanged&) { os << "titleChanged"; },
          [&](const AXEvent::ElementInvalidated&) { os << "elementInvalidated"; },
          [&](const AXEvent::SavePanelDismissed&) { os << "savePanelDismissed"; },
          [&](const AXEvent::ProgressWindowAppeared&) { os << "progressWindowAppeared"; },
          [&](const AXEvent::ProgressWindowVanished&) { os << "progressWindowVanished"; },
          [&](const AXEvent::RenderWindowVanished&) { os << "renderWindowVanished"; }},
      value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, FileEvent::Kind value) {
  // Every value other than created prints as "renamed".
  return os << (value == FileEvent::Kind::created ? "created" : "renamed");
}

std::ostream& operator<<(std::ostream& os, const FileEvent& value) {
  // The kind goes through print and ends up at the FileEvent::Kind operator above, after the path
  // and inode.
  Fields(os, "FileEvent")("path", value.path)("inode", value.inode)("kind", value.kind);
  return os;
}

std::ostream& operator<<(std::ostream& os, const SaveAnchor& value) {
  // Prints the folder and file name separately, not the joined path() result.
  Fields(os, "SaveAnchor")("directory", value.directory)("filename", value.filename);
  return os;
}

std::ostream& operator<<(std::ostream& os, const SessionInfo& value) {
  Fields(os, "SessionInfo")("path", value.path)("title", value.title);
  return os;
}

// Metadata, analytics and the web service's values.

std::ostream& operator<<(std::ostream& os, const AbletonSessionMetadata& value) {
  // Prints the session's tempo, key and plugins, each through print.
  Fields(os, "AbletonSessionMetadata")("bpm", value.bpm)("key", value.key)("plugins",
                                                                           value.plugins);
  return os;
}

std::ostream& operator<<(std::ostream& os, const AnalyticsValue& value) {
  // Uses printCase rather than Fields, so each case shows a type tag and one unlabelled payload,
  // such as int(3).
  std::visit(
      Overloaded{
          [&](const AnalyticsValue::String& v) { printing::printCase(os, "string", v.value); },
          [&](const AnalyticsValue::Bool& v) { printing::printCase(os, "bool", v.value); },
          [&](const AnalyticsValue::Int& v) { printing::printCase(os, "int", v.value); },
          [&](const AnalyticsValue::Double& v) { printing::printCase(os, "double", v.value); },
          [&](const AnalyticsValue::StringArray& v) {
            printing::printCase(os, "stringArray", v.value);
          }},
      value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const ImportRequest& value) {
  // Nested struct values print with their own names and parentheses inside this line, by way of
  // print's fallback to their stream operators.
  Fields(os, "ImportRequest")("path", value.path)("intendedFilename", value.intendedFilename)(
      "session", value.session)("metadata", value.metadata)("clientExportID", value.clientExportID)(
      "diagnosticsJSON", value.diagnosticsJSON)("daw", value.daw);
  return os;
}

std::ostream& operator<<(std::ostream& os, const DraftRequest& value) {
  // Carries fewer fields than ImportRequest: no path, metadata or diagnostics.
  Fields(os, "DraftRequest")("intendedFilename", value.intendedFilename)("session", value.session)(
      "clientExportID", value.clientExportID)("daw", value.daw);
  return os;
}

std::ostream& operator<<(std::ostream& os, const DraftResult& value) {
  // Prints the same two fields as CreateImportResult under its own name.
  Fields(os, "DraftResult")("importID", value.importID)("editURL", value.editURL);
  return os;
}

std::ostream& operator<<(std::ostream& os, const CreateImportResult& value) {
  Fields(os, "CreateImportResult")("importID", value.importID)("editURL", value.editURL);
  return os;
}

std::ostream& operator<<(std::ostream& os, const ImportEvent& value) {
  // Progress shows only its fraction, and done shows its whole result nested inside.
  std::visit(
      Overloaded{
          [&](const ImportEvent::Progress& e) { Fields(os, "progress")("fraction", e.fraction); },
          [&](const ImportEvent::Done& e) { Fields(os, "done")("result", e.result); }},
      value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const ServerAnalyticsEvent& value) {
  // The properties print through print, so a container prints in brackets with ", " between its
  // entries.
  Fields(os, "ServerAnalyticsEvent")("name", value.name)("properties", value.properties);
  return os;
}

std::ostream& operator<<(std::ostream& os, const AttachResult& value) {
  // Prints the completion flag, song link and events in that order, each through print.
  Fields(os, "AttachResult")("completed", value.completed)("songURL", value.songURL)("events",
                                                                                     value.events);
  return os;
}

std::ostream& operator<<(std::ostream& os, const AttachEvent& value) {
  // Shaped like ImportEvent: progress shows its fraction, and done shows its nested result.
  std::visit(
      Overloaded{
          [&](const AttachEvent::Progress& e) { Fields(os, "progress")("fraction", e.fraction); },
          [&](const AttachEvent::Done& e) { Fields(os, "done")("result", e.result); }},
      value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const FileReadyOutcome& value) {
  // Only ready carries a payload, the path. Vanished and timedOut print bare.
  std::visit(
      Overloaded{[&](const FileReadyOutcome::Ready& o) { Fields(os, "ready")("path", o.path); },
                 [&](const FileReadyOutcome::Vanished&) { os << "vanished"; },
                 [&](const FileReadyOutcome::TimedOut&) { os << "timedOut"; }},
      value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const APIError& value) {
  // Shows the status and the response body, each through print.
  Fields(os, "APIError")("status", value.status)("body", value.body);
  return os;
}

std::ostream& operator<<(std::ostream& os, const AttachServerError& value) {
  // Shows the message, the code and whether a retry is allowed.
  Fields(os, "AttachServerError")("message", value.message)("code", value.code)("retryable",
                                                                                value.retryable);
  return os;
}

// History, upload panel, account and environment.

std::ostream& operator<<(std::ostream& os, const HistoryRecord& value) {
  // Prints the file identity first (path and inode), then the session and export details.
  Fields(os, "HistoryRecord")("path", value.path)("inode", value.inode)("session", value.session)(
      "intendedFilename", value.intendedFilename)("metadata", value.metadata)(
      "diagnosticsJSON", value.diagnosticsJSON);
  return os;
}

std::ostream& operator<<(std::ostream& os, const BounceDraft& value) {
  // The workstation field comes last, after the path, name and session.
  Fields(os, "BounceDraft")("path", value.path)("intendedFilename", value.intendedFilename)(
      "session", value.session)("daw", value.daw);
  return os;
}

std::ostream& operator<<(std::ostream& os, const WebEvent& value) {
  // Three cases carry one field each. importSaved and importCancelled print as bare names.
  std::visit(Overloaded{[&](const WebEvent::ImportDone& e) {
                          Fields(os, "importDone")("songURL", e.songURL);
                        },
                        [&](const WebEvent::HeightChanged& e) {
                          Fields(os, "heightChanged")("height", e.height);
                        },
                        [&](const WebEvent::NavigationFailed& e) {
                          Fields(os, "navigationFailed")("message", e.message);
                        },
                        [&](const WebEvent::ImportSaved&) { os << "importSaved"; },
                        [&](const WebEvent::ImportCancelled&) { os << "importCancelled"; }},
             value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const SignedInUser& value) {
  // The email is optional, so print writes nil when it is absent. The email appears between the
  // name and the project count.
  Fields(os, "SignedInUser")("id", value.id)("name", value.name)("email", value.email)(
      "projectCount", value.projectCount);
  return os;
}

std::ostream& operator<<(std::ostream& os, const AbletonInstallStatus& value) {
  // Installed carries where it was found, wrongVersion both the detected and the expected version,
  // and missing nothing.
  std::visit(
      Overloaded{
          [&](const AbletonInstallStatus::Installed& s) { Fields(os, "installed")("at", s.at); },
          [&](const AbletonInstallStatus::WrongVersion& s) {
            Fields(os, "wrongVersion")("detected", s.detected)("expected", s.expected);
          },
          [&](const AbletonInstallStatus::Missing&) { os << "missing"; }},
      value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const DetectorSnapshot& value) {
  // The install status prints nested through the operator just above.
  Fields(os, "DetectorSnapshot")("installStatus", value.installStatus)(
      "isRunning", value.isRunning)("liveVersion", value.liveVersion);
  return os;
}

std::ostream& operator<<(std::ostream& os, const BridgeConnectionState& value) {
  // Healthy shows when it was last active and waiting shows its reason; starting has no payload.
  std::visit(Overloaded{[&](const BridgeConnectionState::Healthy& s) {
                          Fields(os, "healthy")("lastActivityAt", s.lastActivityAt);
                        },
                        [&](const BridgeConnectionState::Waiting& s) {
                          Fields(os, "waiting")("reason", s.reason);
                        },
                        [&](const BridgeConnectionState::Starting&) { os << "starting"; }},
             value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const BridgeSnapshot& value) {
  // The state prints nested through the BridgeConnectionState operator above.
  Fields(os, "BridgeSnapshot")("state", value.state)(
      "loadedScriptVersion", value.loadedScriptVersion)("scriptInstalled", value.scriptInstalled);
  return os;
}

std::ostream& operator<<(std::ostream& os, const InstallOutcome& value) {
  // Only failed carries a message; success and blocked print bare.
  std::visit(Overloaded{[&](const InstallOutcome::Success&) { os << "success"; },
                        [&](const InstallOutcome::Blocked&) { os << "blocked"; },
                        [&](const InstallOutcome::Failed& o) {
                          Fields(os, "failed")("message", o.message);
                        }},
             value.value);
  return os;
}

}  // namespace trevio
