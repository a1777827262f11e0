/*
 * Watches running audio workstations through accessibility events, the workspace and the file
 * system to detect when the user exports a bounce, and reports each stage to the parent as a
 * delegate notice. Each tracked host has an entry in state.daws keyed by its profile id. Its
 * detection goes from Idle to Expecting when a save-panel anchor is read, to Rendering when an
 * early witness (a progress window or a render file) appears, to Finalizing when a matching file
 * arrives, and back to Idle on Confirmed. A 900 s watchdog started at the anchor read abandons
 * exports that never produce a file, and host termination abandons a render too. Files matching no
 * armed anchor are reported as skipped, either one at a time or gathered per destination into
 * bursts that are flushed after quiet or age.
 */
#include "core/features/capture/CaptureFeature.h"

#include <algorithm>
#include <cmath>

#include "core/models/BounceDestination.h"
#include "core/models/HomeDirectory.h"
#include "core/models/Path.h"
#include "core/models/Text.h"
#include "core/runtime/AsyncStream.h"
#include "core/runtime/Duration.h"
#include "core/runtime/Overloaded.h"

namespace trevio {
namespace {

using Action = CaptureFeature::Action;
using CancelID = CaptureFeature::CancelID;
using Detection = CaptureFeature::Detection;
using E = Effect<Action>;
using ID = DAWProfile::ID;

// Fifteen minutes from the anchor read: an export still Expecting or Rendering by then is reported
// missed.
constexpr Duration kWatchdog = Duration::seconds(900);
// Each counted skipped file starts a quiet timer of this length under the SkipFlush id; when it
// elapses, every burst is flushed.
constexpr Duration kSkipQuiet = Duration::seconds(30);
// Compared with now() - firstAt, so a burst whose first file is at least 300 s old is flushed at
// the next file counted into it.
constexpr double kSkipBurstMaxAgeSeconds = 300.0;
// A progress window counts for the export only if it appears within this many seconds of the save
// panel closing.
constexpr double kProgressWindowGateSeconds = 5.0;

// The id's raw text, used in log lines and analytics properties.
std::string idText(ID daw) {
  return std::string(rawValue(daw));
}

// Each overload wraps one kind of notice in the Delegate case; this reducer ignores Delegate, so
// the notices only reach the parent.
Action delegate(Action::Delegate::BounceReady notice) {
  return {Action::Delegate{std::move(notice)}};
}
Action delegate(Action::Delegate::ExportStarted notice) {
  return {Action::Delegate{std::move(notice)}};
}
Action delegate(Action::Delegate::ExportAbandoned notice) {
  return {Action::Delegate{std::move(notice)}};
}
Action delegate(Action::Delegate::RenderLikelyEnded notice) {
  return {Action::Delegate{notice}};
}

// Event-specific properties win over the base ones.
AnalyticsProperties merged(AnalyticsProperties base, const AnalyticsProperties& own) {
  // Example: base {daw: a, destination: x} merged with {destination: y} gives {daw: a,
  // destination: y}.
  for (const auto& [key, value] : own) base[key] = value;
  return base;
}

// The label classify gives relative to the home folder; it is the destination property in
// analytics and the key of skip bursts.
std::string destinationOf(std::string_view path) {
  return BounceDestination::classify(path, homeDirectory());
}

// Lowercasing makes "WAV" and "wav" the same extension in analytics and in a burst's extension
// set.
std::string lowercasedExtension(std::string_view path) {
  return lowercased(pathExtension(path));
}

// Forwards every element of a client stream as an action until the stream finishes.
template <class T, class Wrap>
E forwardStream(std::function<AsyncStream<T>()> open, Wrap wrap) {
  // The stream is opened only when the effect runs, and the loop ends when next() yields nothing.
  return E::run([open = std::move(open), wrap](Send<Action> send) -> Task<> {
    auto stream = open();
    while (auto element = co_await stream.next()) send(wrap(std::move(*element)));
  });
}

// The anchor of an armed export: one awaiting its file, rendering or not.
const SaveAnchor* armedAnchor(const Detection& detection) {
  // Idle and Finalizing give null, so a file already matched is not matched again; the pointer
  // aims into the detection and is valid only until it changes.
  if (const auto* expecting = std::get_if<Detection::Expecting>(&detection.value)) {
    return &expecting->anchor;
  }
  if (const auto* rendering = std::get_if<Detection::Rendering>(&detection.value)) {
    return &rendering->anchor;
  }
  return nullptr;
}

const char* detectionName(const Detection& detection) {
  return std::visit(Overloaded{
                        [](const Detection::Idle&) { return "idle"; },
                        [](const Detection::Expecting&) { return "expecting"; },
                        [](const Detection::Rendering&) { return "rendering"; },
                        [](const Detection::Finalizing&) { return "finalizing"; },
                    },
                    detection.value);
}

// For example "<id>=rendering", one entry per host in the skip log line.
std::string detectionSummary(ID daw, const DAWState& entry) {
  return idText(daw) + "=" + detectionName(entry.detection);
}

// Null for a DAW that was never attached or has been removed by termination, so late events for it
// do nothing.
DAWState* entryOf(CaptureFeature::State& state, ID daw) {
  auto it = state.daws.find(daw);
  return it == state.daws.end() ? nullptr : &it->second;
}

const DAWState* entryOf(const CaptureFeature::State& state, ID daw) {
  auto it = state.daws.find(daw);
  return it == state.daws.end() ? nullptr : &it->second;
}

}  // namespace

// Every action kind is handled in place; Delegate notices are meant for the parent and do nothing
// here.
Effect<Action> CaptureFeature::reduce(State& state, const Action& action) const {
  return std::visit(
      Overloaded{
          [&](const Action::OnTask&) { return onTask(state); },
          [&](const Action::Workspace& a) { return workspaceEvent(state, a.event); },
          [&](const Action::Trust& a) { return trustChanged(state, a.trusted); },
          [&](const Action::Ax& a) { return axEvent(state, a.daw, a.event); },
          [&](const Action::SessionRead& a) { return sessionRead(state, a.daw, a.session); },
          [&](const Action::AnchorRead& a) { return anchorRead(state, a.daw, a.anchor); },
          [&](const Action::FileEvent& a) { return fileEvent(state, a.event); },
          [&](const Action::AadEvent& a) { return aadEvent(state, a.event); },
          [&](const Action::Confirmed& a) { return confirmed(state, a); },
          [&](const Action::SkipQuietElapsed&) {
            // The quiet span ended with no new skipped file, so every open burst is reported.
            flushAllSkipBursts(state);
            return E::none();
          },
          [&](const Action::WatchdogFired& a) { return watchdogFired(state, a.daw); },
          [&](const Action::Delegate&) { return E::none(); },
      },
      action.value);
}

void CaptureFeature::log(std::string line) const {
  captureLog->log(std::move(line));
}

// Host tracking and observation streams.

E CaptureFeature::onTask(const State& state) const {
  log("capture started");
  const auto workspace = workspaceClient.get();
  const auto ax = accessibilityClient.get();

  // Hosts already running at start go through the same Launched path as later launches; bundles
  // with no profile are skipped.
  auto scanRunningHosts = E::run([workspace](Send<Action> send) -> Task<> {
    const auto hosts = co_await workspace.runningHosts();
    for (const auto& host : hosts) {
      if (DAWProfile::profileForBundleID(host.bundleID) == nullptr) continue;
      send({Action::Workspace{{WorkspaceEvent::Launched{host}}}});
    }
  });
  // The workspace and trust streams get singleton cancel ids; the file streams and the scan are
  // not cancellable.
  return E::merge(forwardStream<WorkspaceEvent>(
                      workspace.events,
                      [](WorkspaceEvent e) { return Action{Action::Workspace{std::move(e)}}; })
                      .cancellable(CancelID{CancelID::Workspace{}}),
                  forwardStream<bool>(ax.trustStream,
                                      [](bool trusted) { return Action{Action::Trust{trusted}}; })
                      .cancellable(CancelID{CancelID::Trust{}}),
                  fileStreams(state), std::move(scanRunningHosts));
}

// Where no workstation can be observed, watching every folder below the home would only use
// up the inotify watches that every other program on the machine shares.
E CaptureFeature::fileStreams(const State& state) const {
  // bouncesDetected false: no file streams are opened at all, only the log line.
  if (!state.bouncesDetected) {
    log("no workstation can be observed on this system: audio and render files are not watched");
    return E::none();
  }
  const auto files = fileSystemClient.get();
  const auto watchLog = captureLog.get();
  // Audio files are watched under the home folder and every removable-media folder; the render
  // folder is watched separately, and its events arrive as AadEvent.
  std::vector<std::string> audioRoots{homeDirectory()};
  for (auto& media : removableMediaFolders()) audioRoots.push_back(std::move(media));
  const std::string renderFolder = aadDirectory();
  return E::merge(
      forwardStream<FileEvent>(
          [files, audioRoots, watchLog] { return files.audioEvents(audioRoots, watchLog); },
          [](FileEvent e) { return Action{Action::FileEvent{std::move(e)}}; }),
      forwardStream<FileEvent>(
          [files, renderFolder, watchLog] { return files.aadEvents(renderFolder, watchLog); },
          [](FileEvent e) { return Action{Action::AadEvent{std::move(e)}}; }));
}

E CaptureFeature::workspaceEvent(State& state, const WorkspaceEvent& event) const {
  return std::visit(
      Overloaded{
          [&](const WorkspaceEvent::Launched& e) { return hostLaunched(state, e.app); },
          [&](const WorkspaceEvent::Terminated& e) { return hostTerminated(state, e.pid); },
          [](const WorkspaceEvent::Activated&) { return E::none(); },
          [](const WorkspaceEvent::Deactivated&) { return E::none(); },
      },
      event.value);
}

// A bundle with no profile is not a workstation this feature knows, and it is ignored.
E CaptureFeature::hostLaunched(State& state, const HostApp& host) const {
  const DAWProfile* profile = DAWProfile::profileForBundleID(host.bundleID);
  if (profile == nullptr) return E::none();
  const ID daw = profile->id;

  if (DAWState* entry = entryOf(state, daw)) {
    // The scan and the workspace stream can both report the same process; only a new pid
    // needs a new Accessibility stream.
    const std::int32_t oldPid = entry->host.pid;
    log("host re-attached: " + host.name + " (" + idText(daw) + ") pid=" + std::to_string(oldPid) +
        "→" + std::to_string(host.pid));
    entry->host = host;
    // A new pid while trusted needs a new stream; the same pid needs nothing; while untrusted,
    // trustChanged starts the stream later.
    if (host.pid != oldPid && state.trusted) return startObservingHost(daw, host.pid);
    return E::none();
  }

  log("host attached: " + host.name + " (" + idText(daw) + ") pid=" + std::to_string(host.pid) +
      " trusted=" + (state.trusted ? "true" : "false"));
  // A fresh entry holds only the host; its other fields keep their defaults.
  state.daws[daw] = DAWState{.host = host};
  return state.trusted ? startObservingHost(daw, host.pid) : E::none();
}

// The host is found by pid, because termination reports only that; an unknown pid does nothing.
E CaptureFeature::hostTerminated(State& state, std::int32_t pid) const {
  auto it = std::find_if(state.daws.begin(), state.daws.end(),
                         [pid](const auto& entry) { return entry.second.host.pid == pid; });
  if (it == state.daws.end()) return E::none();
  const ID daw = it->first;
  log("host detached: " + idText(daw) + " pid=" + std::to_string(pid));

  E abandoned = E::none();
  // Only a Rendering export is reported missed and abandoned; an Expecting one is dropped with the
  // entry, with no report.
  if (const auto* rendering = std::get_if<Detection::Rendering>(&it->second.detection.value)) {
    const SaveAnchor anchor = rendering->anchor;
    reportMissed(state, daw, anchor, "host_terminated", true);
    abandoned = E::send(delegate(Action::Delegate::ExportAbandoned{daw, anchor}));
  }
  // After the entry is gone, open bursts are flushed, and the quiet timer is cancelled because
  // nothing is left for it to flush.
  state.daws.erase(it);
  flushAllSkipBursts(state);
  return E::merge(E::cancel(CancelID{CancelID::Ax{daw}}),
                  E::cancel(CancelID{CancelID::Watchdog{daw}}),
                  E::cancel(CancelID{CancelID::SkipFlush{}}), std::move(abandoned));
}

// Detection states are left as they are; losing trust cancels each host's stream, and regaining it
// starts one per tracked host with its current pid.
E CaptureFeature::trustChanged(State& state, bool trusted) const {
  state.trusted = trusted;
  analytics->registerProperties({{"accessibility_trusted", trusted}});
  if (!trusted) return E::merge(stopObservingHosts(state.daws));
  std::vector<E> streams;
  for (const auto& [daw, entry] : state.daws) {
    streams.push_back(startObservingHost(daw, entry.host.pid));
  }
  return E::merge(std::move(streams));
}

// A main-window or title change both lead to a fresh session read; an invalidated element is
// ignored.
E CaptureFeature::axEvent(State& state, ID daw, const AXEvent& event) const {
  return std::visit(
      Overloaded{
          [&](const AXEvent::SaveNameChanged& e) { return saveNameChanged(state, daw, e.name); },
          [&](const AXEvent::DialogRecognitionDrift& e) { return recognitionDrift(daw, e); },
          [&](const AXEvent::SavePanelAppeared&) { return savePanelAppeared(state, daw); },
          [&](const AXEvent::MainWindowChanged&) { return readSession(state, daw); },
          [&](const AXEvent::TitleChanged&) { return readSession(state, daw); },
          [](const AXEvent::ElementInvalidated&) { return E::none(); },
          [&](const AXEvent::SavePanelDismissed&) { return savePanelDismissed(state, daw); },
          [&](const AXEvent::ProgressWindowAppeared&) {
            return progressWindowAppeared(state, daw);
          },
          [&](const AXEvent::ProgressWindowVanished&) { return progressWindowVanished(daw); },
          [&](const AXEvent::RenderWindowVanished&) { return renderWindowVanished(daw); },
      },
      event.value);
}

// The pid and profile identity are captured now, and the result comes back later as SessionRead.
E CaptureFeature::readSession(const State& state, ID daw) const {
  const DAWState* entry = entryOf(state, daw);
  if (entry == nullptr) return E::none();
  const auto ax = accessibilityClient.get();
  const std::int32_t pid = entry->host.pid;
  const auto identity = DAWProfile::profile(daw).projectIdentity;
  return E::run([ax, daw, pid, identity](Send<Action> send) -> Task<> {
    auto session = co_await ax.readSession(pid, identity);
    // A failed read clears what was read before: the title may belong to a closed project.
    send({Action::SessionRead{daw, session.value_or(SessionInfo{})}});
  });
}

// A read that arrives after the host was removed is dropped.
E CaptureFeature::sessionRead(State& state, ID daw, const SessionInfo& session) {
  if (DAWState* entry = entryOf(state, daw)) entry->session = session;
  return E::none();
}

// The stream is set up by the profile's dialog strategy, early-form trigger and render-end
// witness, and it is cancellable under this DAW's Ax id.
E CaptureFeature::startObservingHost(ID daw, std::int32_t pid) const {
  const auto ax = accessibilityClient.get();
  const DAWProfile& profile = DAWProfile::profile(daw);
  auto open = [ax, pid, strategy = profile.dialogStrategy, trigger = profile.earlyFormTrigger,
               witness = profile.renderEndWitness] {
    return ax.events(pid, strategy, trigger, witness);
  };
  return forwardStream<AXEvent>(std::move(open),
                                [daw](AXEvent e) {
                                  return Action{Action::Ax{daw, std::move(e)}};
                                })
      .cancellable(CancelID{CancelID::Ax{daw}}, true);
}

// One cancel per tracked DAW; the entries themselves are kept.
std::vector<E> CaptureFeature::stopObservingHosts(const std::map<ID, DAWState>& daws) {
  std::vector<E> cancellations;
  for (const auto& [daw, entry] : daws)
    cancellations.push_back(E::cancel(CancelID{CancelID::Ax{daw}}));
  return cancellations;
}

// Export detection.

E CaptureFeature::savePanelAppeared(const State& state, ID daw) const {
  log("AX: save panel appeared (" + idText(daw) + ")");
  const DAWState* entry = entryOf(state, daw);
  if (entry == nullptr) return E::none();
  const auto ax = accessibilityClient.get();
  const std::int32_t pid = entry->host.pid;
  const auto strategy = DAWProfile::profile(daw).dialogStrategy;
  // Not cancellable: two quick dialogs give two reads, and the later result wins.
  return E::run([ax, daw, pid, strategy](Send<Action> send) -> Task<> {
    auto anchor = co_await ax.readSaveAnchor(pid, strategy);
    send({Action::AnchorRead{daw, std::move(anchor)}});
  });
}

// The analytics event is sent whether or not the read succeeded; the destination is added only
// when an anchor exists.
E CaptureFeature::anchorRead(State& state, ID daw, const std::optional<SaveAnchor>& anchor) const {
  AnalyticsProperties seen{{"anchor_read", anchor.has_value()}};
  if (anchor) seen["destination"] = destinationOf(anchor->directory);
  analytics->capture("macos_save_panel_seen", merged(analyticsBaseProperties(daw, state), seen));

  if (!anchor) {
    log("save panel: no anchor read — this export won't be detected");
    return E::none();
  }
  log("save panel anchor: " + anchor->filename + " (" + idText(daw) + ")");
  // A new anchor supersedes whatever export was under way, without an abandonment notice.
  if (DAWState* entry = entryOf(state, daw)) {
    // Clearing the dismissal time makes the progress-window gate wait for this dialog's own
    // dismissal.
    entry->detection = {Detection::Expecting{*anchor}};
    entry->panelDismissedAt.reset();
  }
  // Every anchor read starts the watchdog for this DAW, even if the entry is gone; watchdogFired
  // then finds no entry and does nothing.
  return watchdogTimer(daw);
}

E CaptureFeature::saveNameChanged(State& state, ID daw, const std::string& name) const {
  // Only an Expecting export follows the filename typed in the dialog; once Rendering, the
  // anchor's name is fixed.
  DAWState* entry = entryOf(state, daw);
  auto* expecting = entry ? std::get_if<Detection::Expecting>(&entry->detection.value) : nullptr;
  if (expecting == nullptr) return E::none();
  log("save name changed → " + name);
  expecting->anchor.filename = name;
  return E::none();
}

E CaptureFeature::savePanelDismissed(State& state, ID daw) const {
  // The dismissal time is recorded only while Expecting; it opens the 5 s gate in
  // progressWindowAppeared.
  DAWState* entry = entryOf(state, daw);
  if (entry == nullptr || !std::holds_alternative<Detection::Expecting>(entry->detection.value)) {
    return E::none();
  }
  log("AX: save panel dismissed (" + idText(daw) + ")");
  entry->panelDismissedAt = now();
  return E::none();
}

E CaptureFeature::recognitionDrift(ID daw, const AXEvent::DialogRecognitionDrift& drift) const {
  const auto& strategy = DAWProfile::profile(daw).dialogStrategy;
  // Stock save panels are not reported; only custom dialog strategies log and send drift.
  if (std::holds_alternative<DAWProfile::DialogStrategy::StockSavePanel>(strategy.value)) {
    return E::none();
  }
  const std::string driftText(rawValue(drift.drift));
  log("dialog recognition drift (" + idText(daw) + "): " + driftText + " — window title \"" +
      drift.title + "\"");
  analytics->capture("macos_dialog_recognition_drift",
                     {{"daw", idText(daw)}, {"drift", driftText}, {"window_title", drift.title}});
  return E::none();
}

E CaptureFeature::progressWindowAppeared(State& state, ID daw) const {
  // Only profiles whose early-form trigger is the progress window use this event.
  if (DAWProfile::profile(daw).earlyFormTrigger != DAWProfile::EarlyFormTrigger::progressWindow) {
    log("AX: progress window ignored — " + idText(daw) + " trigger is not progress_window");
    return E::none();
  }
  DAWState* entry = entryOf(state, daw);
  const auto* expecting =
      entry ? std::get_if<Detection::Expecting>(&entry->detection.value) : nullptr;
  if (expecting == nullptr) {
    log("AX: progress window ignored — " + idText(daw) + " not expecting");
    return E::none();
  }
  // Only a window soon after the dialog closed belongs to this export; a negative span (the
  // wall clock stepped back) still counts.
  if (entry->panelDismissedAt && now() - *entry->panelDismissedAt <= kProgressWindowGateSeconds) {
    // Example: panel dismissed at 100.0 s and window at 103.5 s gives 3.5 ≤ 5, so the export
    // starts; a window at 106 s, or no recorded dismissal, falls through to the log below.
    return beginExport(state, daw, expecting->anchor, ExportWitness::progressWindow);
  }
  log("AX: progress window ignored — outside the 5s dismissal gate (" + idText(daw) + ")");
  return E::none();
}

E CaptureFeature::aadEvent(State& state, const FileEvent& event) const {
  // The render file's name without its extension, compared by bounce stem with the anchor's
  // filename.
  const std::string renderStem = deletingPathExtension(lastPathComponent(event.path));
  // Render-folder files are tied only to the Ableton Live entry, and only while it is Expecting.
  const DAWState* entry = entryOf(state, ID::abletonLive);
  const auto* expecting =
      entry ? std::get_if<Detection::Expecting>(&entry->detection.value) : nullptr;
  if (expecting == nullptr) return E::none();
  if (bounceStem(renderStem) != bounceStem(expecting->anchor.filename)) return E::none();
  return beginExport(state, ID::abletonLive, expecting->anchor, ExportWitness::aadFile);
}

E CaptureFeature::beginExport(State& state, ID daw, SaveAnchor anchor,
                              ExportWitness witness) const {
  // Rendering replaces Expecting, and the witness set restarts with this one witness.
  const std::string witnessText(rawValue(witness));
  log("export started (" + witnessText + ", " + idText(daw) + "): " + anchor.filename);
  analytics->capture(
      "macos_export_started_detected",
      merged(analyticsBaseProperties(daw, state),
             {{"witness", witnessText}, {"destination", destinationOf(anchor.directory)}}));

  SessionInfo session;
  if (DAWState* entry = entryOf(state, daw)) {
    entry->detection = {Detection::Rendering{anchor}};
    entry->renderingWitnesses = {witness};
    // If the entry is gone, the notice still goes out, with an empty session.
    session = entry->session;
  }
  // The watchdog keeps running from the anchor read: a render that never ends is abandoned.
  return E::send(delegate(Action::Delegate::ExportStarted{daw, std::move(anchor), session}));
}

// Confirmation.

E CaptureFeature::fileEvent(State& state, const FileEvent& event) const {
  const std::string name = lastPathComponent(event.path);
  // Scratch paths are dropped before any matching.
  if (isScratchPath(event.path)) {
    log("file " + name + ": ignored (scratch dir)");
    return E::none();
  }
  // Worked out before matching, because a match below sets one host to Finalizing.
  const bool anyFinalizing = std::any_of(state.daws.begin(), state.daws.end(), [](const auto& e) {
    return std::holds_alternative<Detection::Finalizing>(e.second.detection.value);
  });

  std::vector<Candidate> armed;
  for (const auto& [daw, entry] : state.daws) {
    if (const SaveAnchor* anchor = armedAnchor(entry.detection)) armed.emplace_back(daw, *anchor);
  }
  // When several hosts are armed, the first one in this order whose anchor matches wins.
  const std::vector<Candidate> candidates = inCandidateOrder(std::move(armed));

  const std::string stem = bounceStem(name);
  for (const auto& [daw, anchor] : candidates) {
    // A file matches by its exact name or by having the same bounce stem as the anchor's filename.
    if (anchor.filename != name && bounceStem(anchor.filename) != stem) continue;
    log("file " + name + ": anchor match (" + idText(daw) + ") → confirmed");
    // Finalizing keeps the path and the anchor; the watchdog is cancelled, and Confirmed, sent to
    // this reducer, resets to Idle and emits BounceReady.
    state.daws[daw].detection = {Detection::Finalizing{event.path, anchor}};
    return E::merge(
        E::cancel(CancelID{CancelID::Watchdog{daw}}),
        E::send({Action::Confirmed{daw, event.path, anchor.filename, ConfirmVia::anchor}}));
  }

  if (state.daws.empty()) {
    log("file " + name + ": ignored (no host attached)");
    return E::none();
  }
  // While any host is finalizing, unmatched files are neither reported nor counted.
  if (anyFinalizing) {
    log("file " + name + ": ignored (already finalizing)");
    return E::none();
  }
  std::vector<std::string> summaries;
  for (const auto& [daw, entry] : state.daws) summaries.push_back(detectionSummary(daw, entry));
  // Sorted so the log line lists hosts in a stable order.
  std::sort(summaries.begin(), summaries.end());
  std::string states;
  for (const auto& summary : summaries) states += (states.empty() ? "" : ",") + summary;
  log("file " + name + ": no anchor match → skipped (states=" + states + ")");

  const std::string ext = lowercasedExtension(event.path);
  // With an export armed, the skipped file is reported at once against the first candidate;
  // otherwise it goes into a per-destination burst.
  if (!candidates.empty()) {
    reportSkippedFile(state, candidates.front().first, event.path, ext);
    return E::none();
  }
  return countSkippedFile(state, event.path, ext);
}

E CaptureFeature::confirmed(State& state, const Action::Confirmed& confirmed) const {
  const ID daw = confirmed.daw;
  log("bounce ready: " + lastPathComponent(confirmed.url) + " (" + idText(daw) + ")");

  DAWState* entry = entryOf(state, daw);
  // Copied before the reset below clears them, for the aad_file_fired and progress_window_fired
  // properties.
  const auto witnesses = entry ? entry->renderingWitnesses : std::set<ExportWitness>{};
  analytics->capture(
      "macos_bounce_detected",
      merged(analyticsBaseProperties(daw, state),
             {{"confirm_path", std::string(rawValue(confirmed.via))},
              {"had_anchor", confirmed.intended.has_value()},
              {"destination", destinationOf(confirmed.url)},
              {"file_ext", lowercasedExtension(confirmed.url)},
              {"aad_file_fired", witnesses.contains(ExportWitness::aadFile)},
              {"progress_window_fired", witnesses.contains(ExportWitness::progressWindow)}}));

  SessionInfo session;
  if (entry != nullptr) {
    entry->detection = {Detection::Idle{}};
    entry->renderingWitnesses.clear();
    session = entry->session;
  }
  // intended carries the anchor's filename.
  return E::send(
      delegate(Action::Delegate::BounceReady{daw, confirmed.url, session, confirmed.intended}));
}

E CaptureFeature::progressWindowVanished(ID daw) const {
  if (DAWProfile::profile(daw).earlyFormTrigger != DAWProfile::EarlyFormTrigger::progressWindow) {
    log("AX: progress window vanish ignored — " + idText(daw) + " trigger is not progress_window");
    return E::none();
  }
  log("AX: progress window vanished (" + idText(daw) + ") — render likely ended");
  // Sent whatever this DAW's detection state is; the parent decides what it means.
  return E::send(delegate(Action::Delegate::RenderLikelyEnded{daw}));
}

E CaptureFeature::renderWindowVanished(ID daw) const {
  const auto& witness = DAWProfile::profile(daw).renderEndWitness;
  // Profiles with no render-end witness ignore this event.
  if (std::holds_alternative<DAWProfile::RenderEndWitness::None>(witness.value)) {
    return E::none();
  }
  log("render window vanished (" + idText(daw) + ") → render likely ended");
  return E::send(delegate(Action::Delegate::RenderLikelyEnded{daw}));
}

// Watchdog, abandonment and skipped files.

E CaptureFeature::watchdogTimer(ID daw) const {
  // Sleeps on the injected clock; a file match and host termination cancel it through the Watchdog
  // id.
  const ClockRef timer = clock.get();
  return E::run([timer, daw](Send<Action> send) -> Task<> {
           co_await timer->sleep(kWatchdog);
           send({Action::WatchdogFired{daw}});
         })
      .cancellable(CancelID{CancelID::Watchdog{daw}}, true);
}

E CaptureFeature::quietTimer() const {
  // Every counted skipped file gets a new timer under the same SkipFlush id; host termination and
  // an emptied burst map cancel it.
  const ClockRef timer = clock.get();
  return E::run([timer](Send<Action> send) -> Task<> {
           co_await timer->sleep(kSkipQuiet);
           send({Action::SkipQuietElapsed{}});
         })
      .cancellable(CancelID{CancelID::SkipFlush{}}, true);
}

E CaptureFeature::watchdogFired(State& state, ID daw) const {
  log("watchdog fired (" + idText(daw) + ") — expecting window abandoned");
  DAWState* entry = entryOf(state, daw);
  if (entry == nullptr) return E::none();

  // Expecting: reported missed without an early form, and returned to Idle with no notice to the
  // parent.
  if (const auto* expecting = std::get_if<Detection::Expecting>(&entry->detection.value)) {
    reportMissed(state, daw, expecting->anchor, "watchdog_timeout", false);
    entry->detection = {Detection::Idle{}};
    return E::none();
  }
  // Rendering: reported missed with an early form, its witnesses cleared, and the parent told the
  // export was abandoned; Idle and Finalizing are left alone.
  if (const auto* rendering = std::get_if<Detection::Rendering>(&entry->detection.value)) {
    const SaveAnchor anchor = rendering->anchor;
    reportMissed(state, daw, anchor, "watchdog_timeout", true);
    entry->detection = {Detection::Idle{}};
    entry->renderingWitnesses.clear();
    return E::send(delegate(Action::Delegate::ExportAbandoned{daw, anchor}));
  }
  return E::none();
}

void CaptureFeature::reportMissed(const State& state, ID daw, const SaveAnchor& anchor,
                                  const char* reason, bool hadEarlyForm) const {
  AnalyticsProperties own{{"anchor_destination", destinationOf(anchor.directory)},
                          {"reason", std::string(reason)}};
  // had_early_form is present only when true, never as false.
  if (hadEarlyForm) own["had_early_form"] = true;
  analytics->capture("macos_bounce_missed", merged(analyticsBaseProperties(daw, state), own));
}

void CaptureFeature::reportSkippedFile(const State& state, ID daw, const std::string& path,
                                       const std::string& ext) const {
  // A single file, with had_anchor true and a count of 1, unlike a flushed burst.
  analytics->capture("macos_bounce_skipped", merged(analyticsBaseProperties(daw, state),
                                                    {{"destination", destinationOf(path)},
                                                     {"had_anchor", true},
                                                     {"count", 1},
                                                     {"file_ext", ext}}));
}

E CaptureFeature::countSkippedFile(State& state, const std::string& path,
                                   const std::string& ext) const {
  const std::string key = destinationOf(path);
  // A new burst opens with firstAt and lastAt both now; an existing one is copied and updated.
  // Example: three .wav files in one destination over 10 s make a single burst with count 3.
  SkipBurst burst;
  if (auto it = state.skipBursts.find(key); it != state.skipBursts.end()) {
    burst = it->second;
  } else {
    const Date openedAt = now();
    burst = SkipBurst{.firstAt = openedAt, .lastAt = openedAt};
  }
  burst.count += 1;
  burst.exts.insert(ext);
  burst.lastAt = now();
  state.skipBursts[key] = burst;

  // A steady trickle never goes quiet for 30 s, so age alone must end a burst too.
  if (now() - burst.firstAt >= kSkipBurstMaxAgeSeconds) flushSkipBurst(state, key);
  // Empty only when the flushed burst was the only one; bursts for other destinations still need
  // the timer.
  if (state.skipBursts.empty()) return E::cancel(CancelID{CancelID::SkipFlush{}});
  return quietTimer();
}

void CaptureFeature::flushSkipBurst(State& state, const std::string& key) const {
  auto it = state.skipBursts.find(key);
  if (it == state.skipBursts.end()) return;
  // Removed before reporting. Example: firstAt 0 and lastAt 12.6 give burst_seconds 13 after
  // rounding.
  const SkipBurst burst = std::move(it->second);
  state.skipBursts.erase(it);
  analytics->capture(
      "macos_bounce_skipped",
      {{"destination", key},
       {"had_anchor", false},
       {"count", burst.count},
       {"file_exts", std::vector<std::string>(burst.exts.begin(), burst.exts.end())},
       {"burst_seconds", static_cast<std::int64_t>(std::llround(burst.lastAt - burst.firstAt))}});
}

void CaptureFeature::flushAllSkipBursts(State& state) const {
  // Keys are copied first because flushSkipBurst erases from the map; sorting sends the events in
  // key order.
  std::vector<std::string> keys;
  for (const auto& [key, burst] : state.skipBursts) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) flushSkipBurst(state, key);
}

}  // namespace trevio
