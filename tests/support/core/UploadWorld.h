#pragma once

// The world an upload panel talks to, in memory: every client call is written down in order
// as a line of text, and the answers that take time (the file wait, the draft, the streams)
// wait until the test gives them.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/features/upload/UploadFeature.h"
#include "core/runtime/AsyncStream.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/ManualExecutor.h"
#include "core/runtime/Task.h"

namespace trevio::uploadtest {

// An answer the test gives later, or at once when `immediate` (or `immediateError`) is set.
template <class T>
class Pending {
 public:
  std::optional<T> immediate;
  std::optional<Error> immediateError;

  Task<T> wait() {
    if (immediateError) throw *immediateError;
    if (immediate) co_return *immediate;
    co_return co_await suspendUntil<T>([this](Resumer<T> resume, const TaskContext&) {
      waiters_.push_back(resume);
      return std::function<void()>();
    });
  }

  void resolve(T value) { next()(std::move(value)); }
  void fail(const Error& error) { next().fail(std::make_exception_ptr(error)); }
  std::size_t waiting() {
    dropFinished();
    return waiters_.size();
  }

 private:
  void dropFinished() {
    while (!waiters_.empty() && waiters_.front().isFinished()) waiters_.pop_front();
  }
  Resumer<T> next() {
    dropFinished();
    if (waiters_.empty()) throw std::logic_error("nothing is waiting for an answer");
    Resumer<T> resume = waiters_.front();
    waiters_.pop_front();
    return resume;
  }

  std::deque<Resumer<T>> waiters_;
};

struct Captured {
  std::string event;
  AnalyticsProperties properties;
  bool operator==(const Captured&) const = default;
};

struct FailureReport {
  std::string name;
  std::optional<std::string> message;
  AnalyticsProperties properties;
  bool operator==(const FailureReport&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Captured& captured);
std::ostream& operator<<(std::ostream& os, const FailureReport& report);

using Calls = std::vector<std::string>;
using Lines = std::vector<std::string>;
using Events = std::vector<Captured>;
using Failures = std::vector<FailureReport>;

inline const std::string kPath = "/Users/mia/Bounces/mix.wav";

// The history identifier the test history answers, written "H" in call lines.
UUID historyID();
URL url(std::string_view text);

struct UploadWorld {
  std::vector<std::string> calls;
  std::vector<std::string> logs;
  std::vector<Captured> events;
  std::vector<FailureReport> failures;
  std::vector<HistoryRecord> records;
  std::vector<ImportRequest> importRequests;
  std::vector<DraftRequest> draftRequests;
  std::vector<ImportRequest> attachRequests;

  UUID recordAnswer = historyID();
  // Answered in order; once empty the bridge answers nothing.
  std::deque<std::optional<AbletonSessionMetadata>> snapshots;
  Pending<FileReadyOutcome> fileWaits;
  Pending<DraftResult> drafts;
  std::optional<Error> deleteFailure;
  // Deletions answer at once unless held; a held one waits in `deletions`.
  bool holdDeletions = false;
  Pending<Unit> deletions;
  // Answered in order; once empty the file has no size.
  std::deque<std::optional<std::int64_t>> sizes;
  std::vector<AsyncStream<ImportEvent>::Continuation> imports;
  std::vector<AsyncStream<AttachEvent>::Continuation> attaches;

  // What the test has not looked at yet, cleared as it is taken.
  std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }
  std::vector<std::string> takeLogs() { return std::exchange(logs, {}); }
  std::vector<Captured> takeEvents() { return std::exchange(events, {}); }
  std::vector<FailureReport> takeFailures() { return std::exchange(failures, {}); }
};

// A store's executor, its test clock and the world, with every client of the upload flow
// installed over them.
struct UploadHarness {
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>(executor);
  std::shared_ptr<UploadWorld> world = std::make_shared<UploadWorld>();

  std::function<void(DependencyRegistry&)> dependencies() const;
};

// Drafts of the four workstations.
BounceDraft draftFor(DAWProfile::ID daw, std::string path = kPath);

// Actions, named as the panel and capture send them.
using Action = UploadFeature::Action;
Action onAppear();
Action metadataReceived(std::optional<AbletonSessionMetadata> metadata);
Action fileReady(std::string path);
Action fileVanished();
Action fileTimedOut();
Action uploadStarted(UUID id = historyID());
Action importProgress(double fraction);
Action importCreated(std::string importID, std::string editURL);
Action importFailed(Error error);
Action draftCreated(std::string importID, std::string editURL);
Action draftFailed(Error error);
Action fileDetected(std::string path);
Action exportAbandoned();
Action noFileGraceExpired();
Action attachProgress(double fraction);
Action attachDone(AttachResult result);
Action attachFailed(Error error);
Action renderLikelyEnded();
Action quietObserved();
Action retryTapped();
Action heightChanged(double height);
Action importSaved();
Action importCancelled();
Action importDone(std::optional<URL> songURL);
Action navigationFailed(std::string message);
Action windowCloseRequested();
Action dismissTapped();
Action dismissed();
// The clean-up a panel hands to its parent.
Action leftToParent(std::optional<UUID> historyID, UploadState state,
                    std::optional<std::string> importID);

}  // namespace trevio::uploadtest
