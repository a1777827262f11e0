/*
 * Stream operators that turn capture detection states, skip bursts, per-DAW state, the feature
 * state, actions and cancel IDs into readable text. Each variant is printed through std::visit
 * with an Overloaded set holding one lambda per case. Cases without a payload print a bare name,
 * cases with one payload go through printCase, and cases with several go through a chain of Fields
 * calls. Sets are first copied into vectors by listed, and nested delegate actions print behind a
 * "delegate." prefix.
 */
#include <vector>

#include "core/features/capture/CaptureFeature.h"
#include "core/models/Printing.h"

namespace trevio {
namespace {

using printing::Fields;
using printing::Overloaded;
using printing::printCase;
using Action = CaptureFeature::Action;
using Detection = CaptureFeature::Detection;

// Copies the set into a vector in the set's ascending order, so sets are printed through the same
// Fields path as vectors, with a stable element order.
template <class T>
std::vector<T> listed(const std::set<T>& values) {
  return {values.begin(), values.end()};
}

}  // namespace

// Idle has no payload and prints a bare name; Expecting and Rendering each print just their
// anchor.
std::ostream& operator<<(std::ostream& os, const Detection& value) {
  std::visit(Overloaded{
                 [&](const Detection::Idle&) { os << "idle"; },
                 [&](const Detection::Expecting& d) { printCase(os, "expecting", d.anchor); },
                 [&](const Detection::Rendering& d) { printCase(os, "rendering", d.anchor); },
                 [&](const Detection::Finalizing& d) {
                   // Finalizing prints two fields, url before anchor.
                   Fields(os, "finalizing")("url", d.url)("anchor", d.anchor);
                 },
             },
             value.value);
  return os;
}

std::ostream& operator<<(std::ostream& os, const CaptureFeature::SkipBurst& value) {
  // The extensions set goes through listed, so it prints in ascending order whatever the order of
  // insertion.
  Fields(os, "SkipBurst")("count", value.count)("exts", listed(value.exts))(
      "firstAt", value.firstAt)("lastAt", value.lastAt);
  return os;
}

std::ostream& operator<<(std::ostream& os, const DAWState& value) {
  // The detection field is printed by the Detection operator above, and the renderingWitnesses set
  // by listed.
  Fields(os, "DAWState")("host", value.host)("session", value.session)(
      "detection", value.detection)("renderingWitnesses", listed(value.renderingWitnesses))(
      "panelDismissedAt", value.panelDismissedAt);
  return os;
}

std::ostream& operator<<(std::ostream& os, const CaptureFeature::State& value) {
  // The daws and skipBursts containers print through Fields, which relies on the DAWState and
  // SkipBurst operators above for their elements.
  Fields(os, "State")("daws", value.daws)("skipBursts", value.skipBursts)("trusted", value.trusted)(
      "bouncesDetected", value.bouncesDetected);
  return os;
}

// std::visit needs the Overloaded set to handle every alternative, so adding a case to Action or
// Delegate without adding a lambda here fails to compile.
std::ostream& operator<<(std::ostream& os, const Action& value) {
  using Delegate = Action::Delegate;
  std::visit(Overloaded{
                 [&](const Action::OnTask&) { os << "onTask"; },
                 [&](const Action::Workspace& a) { printCase(os, "workspace", a.event); },
                 [&](const Action::Trust& a) { printCase(os, "trust", a.trusted); },
                 [&](const Action::Ax& a) { Fields(os, "ax")("daw", a.daw)("event", a.event); },
                 [&](const Action::SessionRead& a) {
                   Fields(os, "sessionRead")("daw", a.daw)("session", a.session);
                 },
                 [&](const Action::AnchorRead& a) {
                   Fields(os, "anchorRead")("daw", a.daw)("anchor", a.anchor);
                 },
                 [&](const Action::FileEvent& a) { printCase(os, "fileEvent", a.event); },
                 [&](const Action::AadEvent& a) { printCase(os, "aadEvent", a.event); },
                 [&](const Action::Confirmed& a) {
                   Fields(os, "confirmed")("daw", a.daw)("url", a.url)("intended", a.intended)(
                       "via", a.via);
                 },
                 [&](const Action::SkipQuietElapsed&) { os << "skipQuietElapsed"; },
                 [&](const Action::WatchdogFired& a) { printCase(os, "watchdogFired", a.daw); },
                 [&](const Delegate& a) {
                   // Only the prefix is written here; the inner visit adds the delegate case, so a
                   // BounceReady prints as "delegate." followed by its bounceReady fields.
                   os << "delegate.";
                   std::visit(Overloaded{
                                  [&](const Delegate::BounceReady& d) {
                                    Fields(os, "bounceReady")("daw", d.daw)("url", d.url)(
                                        "session", d.session)("intendedFilename",
                                                              d.intendedFilename);
                                  },
                                  [&](const Delegate::ExportStarted& d) {
                                    Fields(os, "exportStarted")("daw", d.daw)("anchor", d.anchor)(
                                        "session", d.session);
                                  },
                                  [&](const Delegate::ExportAbandoned& d) {
                                    Fields(os, "exportAbandoned")("daw", d.daw)("anchor", d.anchor);
                                  },
                                  [&](const Delegate::RenderLikelyEnded& d) {
                                    printCase(os, "renderLikelyEnded", d.daw);
                                  },
                              },
                              a.value);
                 },
             },
             value.value);
  return os;
}

// The Ax and Watchdog cases print their DAW; Workspace, Trust and SkipFlush carry nothing and
// print a bare name.
std::ostream& operator<<(std::ostream& os, const CaptureFeature::CancelID& value) {
  using CancelID = CaptureFeature::CancelID;
  std::visit(Overloaded{
                 [&](const CancelID::Workspace&) { os << "workspace"; },
                 [&](const CancelID::Trust&) { os << "trust"; },
                 [&](const CancelID::Ax& c) { printCase(os, "ax", c.daw); },
                 [&](const CancelID::Watchdog& c) { printCase(os, "watchdog", c.daw); },
                 [&](const CancelID::SkipFlush&) { os << "skipFlush"; },
             },
             value.value);
  return os;
}

}  // namespace trevio
