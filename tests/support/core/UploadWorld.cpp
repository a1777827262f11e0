/*
 * Builds the in-memory upload world: each client of the upload flow is a closure over one shared
 * UploadWorld that logs every call as text, stores each request, and answers from queues, Pending
 * answers or stream continuations the test fills or resolves later. It also holds analytics
 * printers and short builders for each panel action.
 */
#include "tests/support/core/UploadWorld.h"

#include <utility>

namespace trevio::uploadtest {
namespace {

// Only the fixed history identifier shortens to H; any other UUID prints in full, so a stray
// identifier shows up in a call line.
std::string idText(const UUID& id) {
  return id == historyID() ? "H" : id.uuidString();
}

// Any arrival other than growInPlace prints as atomicRename; growInPlace with 3 stable hits gives
// text starting (growInPlace, 3, and then the cap.
std::string stabilizationText(const DAWProfile::Stabilization& s) {
  const char* arrival =
      s.arrival == DAWProfile::Stabilization::Arrival::growInPlace ? "growInPlace" : "atomicRename";
  return std::string("(") + arrival + ", " + std::to_string(s.stableHits) + ", " +
         std::to_string(s.capSeconds) + ")";
}

// The separator is empty before the first pair and a comma after, so two pairs print {a: 1, b: 2}
// and none print {}.
void printProperties(std::ostream& os, const AnalyticsProperties& properties) {
  os << "{";
  const char* separator = "";
  for (const auto& [key, value] : properties) {
    os << separator << key << ": " << value;
    separator = ", ";
  }
  os << "}";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Captured& captured) {
  os << captured.event << " ";
  printProperties(os, captured.properties);
  return os;
}

std::ostream& operator<<(std::ostream& os, const FailureReport& report) {
  // An absent message prints as no message, so a report without one still reads clearly in a
  // failed expectation.
  os << report.name << " (" << report.message.value_or("no message") << ") ";
  printProperties(os, report.properties);
  return os;
}

UUID historyID() {
  // Parses one fixed literal, so every call returns an equal UUID, matching the default of
  // UploadWorld::recordAnswer.
  return *UUID::parse("0C4E1D52-7A3B-4F11-9E2D-3B8F6A1C0D01");
}

URL url(std::string_view text) {
  return *URL::parse(text);
}

std::function<void(DependencyRegistry&)> UploadHarness::dependencies() const {
  // The closure copies the world and clock pointers, so every client keeps the same world alive
  // and the test sees each call through harness.world.
  return [w = world, clock = clock](DependencyRegistry& r) {
    r.set<ClockRef>(clock);
    r.set(AbletonBridgeClient{
        .snapshot = [w]() -> Task<std::optional<AbletonSessionMetadata>> {
          // The call is logged before the queue is read, so an empty queue still shows as a call
          // that answered nothing.
          w->calls.push_back("bridge.snapshot");
          if (w->snapshots.empty()) co_return std::nullopt;
          auto answer = w->snapshots.front();
          w->snapshots.pop_front();
          co_return answer;
        },
    });
    r.set(TrevioAPIClient{
        .waitForFileReady = [w](std::string path,
                                DAWProfile::Stabilization stabilization) -> Task<FileReadyOutcome> {
          // The line carries the path and stabilization text; the wait then hangs on fileWaits
          // until the test answers, unless an immediate answer is set.
          w->calls.push_back("api.waitForFileReady " + path + " " +
                             stabilizationText(stabilization));
          co_return co_await w->fileWaits.wait();
        },
        .createImport =
            [w](ImportRequest request) {
              // The path is logged before the request is moved; the stream returns at once and its
              // continuation stays in imports for the test to push events.
              w->calls.push_back("api.createImport " + request.path);
              w->importRequests.push_back(std::move(request));
              auto [stream, continuation] = AsyncStream<ImportEvent>::makeStream();
              w->imports.push_back(continuation);
              return stream;
            },
        .createDraft = [w](DraftRequest request) -> Task<DraftResult> {
          w->calls.push_back("api.createDraft " + request.intendedFilename);
          w->draftRequests.push_back(std::move(request));
          co_return co_await w->drafts.wait();
        },
        .attachAudio =
            [w](std::string importID, ImportRequest request) {
              w->calls.push_back("api.attachAudio " + importID + " " + request.path);
              w->attachRequests.push_back(std::move(request));
              auto [stream, continuation] = AsyncStream<AttachEvent>::makeStream();
              w->attaches.push_back(continuation);
              return stream;
            },
        .deleteImport = [w](std::string importID) -> Task<> {
          w->calls.push_back("api.deleteImport " + importID);
          // A held deletion waits on deletions first, so a set deleteFailure is thrown only after
          // the test resolves that wait.
          if (w->holdDeletions) co_await w->deletions.wait();
          if (w->deleteFailure) throw *w->deleteFailure;
        },
    });
    r.set(FileSystemClient{
        .fileSize = [w](std::string) -> std::optional<std::int64_t> {
          // Sizes are not logged as calls; each answer is taken once from the front, and the path
          // argument is ignored.
          if (w->sizes.empty()) return std::nullopt;
          auto size = w->sizes.front();
          w->sizes.pop_front();
          return size;
        },
    });
    r.set(HistoryClient{
        .record = [w](HistoryRecord record) -> Task<UUID> {
          w->calls.push_back("history.record " + record.path);
          w->records.push_back(std::move(record));
          // Every record answers the same recordAnswer, so a test wanting another identifier sets
          // it before the record.
          co_return w->recordAnswer;
        },
        .setUploadState = [w](UUID id, UploadState state) -> Task<> {
          w->calls.push_back("history.setUploadState " + idText(id) + " " +
                             std::string(rawValue(state)));
          co_return;
        },
        .setPath = [w](UUID id, std::string path) -> Task<> {
          w->calls.push_back("history.setPath " + idText(id) + " " + path);
          co_return;
        },
    });
    r.set(CaptureLog{[w](std::string line) { w->logs.push_back(std::move(line)); }});
    // Starting from the no-op client leaves every member not replaced below as a no-op, so only
    // capture and captureFailure are observed.
    AnalyticsClient analytics = AnalyticsClient::noop();
    analytics.capture = [w](std::string event, AnalyticsProperties properties) {
      w->events.push_back({std::move(event), std::move(properties)});
    };
    analytics.captureFailure = [w](std::string name, std::optional<std::string> message,
                                   AnalyticsProperties properties) {
      w->failures.push_back({std::move(name), std::move(message), std::move(properties)});
    };
    r.set(analytics);
    r.set(
        URLOpenerClient{[w](URL page) { w->calls.push_back("urlOpener.open " + page.string()); }});
  };
}

// Every draft shares one fixed session, so drafts differ only in workstation and path.
BounceDraft draftFor(DAWProfile::ID daw, std::string path) {
  return BounceDraft{std::move(path), std::nullopt,
                     SessionInfo{"/Users/mia/Songs/Night.als", "Night"}, daw};
}

// Each builder wraps its arguments in the matching Action case with no further logic.
Action onAppear() {
  return {Action::OnAppear{}};
}
Action metadataReceived(std::optional<AbletonSessionMetadata> metadata) {
  return {Action::MetadataReceived{std::move(metadata)}};
}
Action fileReady(std::string path) {
  return {Action::FileReady{{FileReadyOutcome::Ready{std::move(path)}}}};
}
Action fileVanished() {
  return {Action::FileReady{{FileReadyOutcome::Vanished{}}}};
}
Action fileTimedOut() {
  return {Action::FileReady{{FileReadyOutcome::TimedOut{}}}};
}
Action uploadStarted(UUID id) {
  return {Action::UploadStarted{id}};
}
Action importProgress(double fraction) {
  return {Action::ImportEvent{ImportEvent{ImportEvent::Progress{fraction}}}};
}
Action importCreated(std::string importID, std::string editURL) {
  return {Action::ImportEvent{
      ImportEvent{ImportEvent::Done{CreateImportResult{std::move(importID), url(editURL)}}}}};
}
// A failure sits in the same ImportEvent case as progress and completion, as an Error in place of
// an event.
Action importFailed(Error error) {
  return {Action::ImportEvent{std::move(error)}};
}
Action draftCreated(std::string importID, std::string editURL) {
  return {Action::DraftCreated{DraftResult{std::move(importID), url(editURL)}}};
}
Action draftFailed(Error error) {
  return {Action::DraftCreated{std::move(error)}};
}
Action fileDetected(std::string path) {
  return {Action::FileDetected{std::move(path)}};
}
Action exportAbandoned() {
  return {Action::ExportAbandoned{}};
}
Action noFileGraceExpired() {
  return {Action::NoFileGraceExpired{}};
}
Action attachProgress(double fraction) {
  return {Action::AttachEvent{AttachEvent{AttachEvent::Progress{fraction}}}};
}
Action attachDone(AttachResult result) {
  return {Action::AttachEvent{AttachEvent{AttachEvent::Done{std::move(result)}}}};
}
Action attachFailed(Error error) {
  return {Action::AttachEvent{std::move(error)}};
}
Action renderLikelyEnded() {
  return {Action::RenderLikelyEnded{}};
}
Action quietObserved() {
  return {Action::QuietObserved{}};
}
Action retryTapped() {
  return {Action::RetryTapped{}};
}
Action heightChanged(double height) {
  return {Action::Web{{WebEvent::HeightChanged{height}}}};
}
Action importSaved() {
  return {Action::Web{{WebEvent::ImportSaved{}}}};
}
Action importCancelled() {
  return {Action::Web{{WebEvent::ImportCancelled{}}}};
}
Action importDone(std::optional<URL> songURL) {
  return {Action::Web{{WebEvent::ImportDone{std::move(songURL)}}}};
}
Action navigationFailed(std::string message) {
  return {Action::Web{{WebEvent::NavigationFailed{std::move(message)}}}};
}
Action windowCloseRequested() {
  return {Action::WindowCloseRequested{}};
}
Action dismissTapped() {
  return {Action::DismissTapped{}};
}
Action dismissed() {
  return {Action::Delegate{UploadFeature::Delegate::dismissed}};
}

Action leftToParent(std::optional<UUID> historyID, UploadState state,
                    std::optional<std::string> importID) {
  return {Action::CleanUp{{historyID, state, std::move(importID)}}};
}

}  // namespace trevio::uploadtest
