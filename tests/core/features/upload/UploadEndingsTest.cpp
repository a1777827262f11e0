// How a panel ends: each failure with its text, flags, log line, analytics and history mark;
// retry; completion and the automatic dismissal; dismissal in every phase; closing the window.
#include <gtest/gtest.h>

#include "core/runtime/TestStore.h"
#include "tests/core/features/upload/UploadParent.h"
#include "tests/support/core/UploadWorld.h"

namespace trevio {
namespace {

using namespace uploadtest;
using State = UploadFeature::State;
using Phase = State::Phase;
using Mode = State::Mode;
using ID = DAWProfile::ID;

// Failure text the rows below expect for URL-loading errors. The offline code -1009 on the import
// stream and the timeout code -1001 during draft creation both map to it, and only the import row
// also offers a retry.
const std::string kConnectivityText =
    "Your internet connection dropped or stalled mid-upload. Your bounce is safe on this "
    "computer \u2014 please try again.";
// Shown when the wait for a settled bounce file times out. Every row using it offers a retry, and
// retrying reruns the file wait.
const std::string kTimedOutText =
    "This bounce is taking longer to finish writing than expected. Your file is safe on this "
    "computer \u2014 try again.";
// The screen text for a vanished file in the rows that do not end the panel. The analytics error
// can still carry kDeletedText, as the vanished-file rows for the flStudio profile show.
const std::string kUnfinishedText = "The bounce file didn't finish writing.";
const std::string kDeletedText = "The bounce file was deleted before it finished writing.";

// "macos_bounce_upload_failed" with what every failure reports, and `more` over it.
Captured failedEvent(std::string error, bool retryOffered, const char* reason, const char* daw,
                     const AnalyticsProperties& more = {}) {
  // Every failure event starts with connectivity false. Only `more` can turn it true, as
  // errorFacts does for the offline error.
  AnalyticsProperties properties{{"error", std::move(error)},
                                 {"connectivity", false},
                                 {"retry_offered", retryOffered},
                                 {"reason", reason},
                                 {"daw", daw}};
  // insert_or_assign, not insert, so an extra fact replaces a default. With insert,
  // errorFacts("NSURLErrorDomain", -1009, true) would leave "connectivity" at false.
  for (const auto& [key, value] : more) properties.insert_or_assign(key, value);
  // Builds the recorded analytics entry: the event name followed by the merged properties.
  return {"macos_bounce_upload_failed", std::move(properties)};
}

// The same three facts go into the analytics `more` and into the third field of a Failures record,
// so each row can state them once through this helper.
AnalyticsProperties errorFacts(const char* domain, std::int64_t code, bool connectivity) {
  return {{"error_domain", domain}, {"error_code", code}, {"connectivity", connectivity}};
}

// Rows expect this error to be reported as domain "NSURLErrorDomain", code -1009, connectivity
// true, with kConnectivityText on screen.
const Error kOffline = Error::URLLoading{-1009, "The Internet connection appears to be offline."};

// A panel part-way along its road: the history entry exists, and in the early mode the draft.
State panelAt(Mode mode, ID daw, Phase phase) {
  // The draft comes from the DAW profile and kPath, and the phase is taken as given. The caller
  // then shapes the rest, such as readyURL or windowHidden.
  State state(draftFor(daw, kPath), std::move(phase), mode);
  // With a history identifier present, the expected calls take the form "history.setUploadState H
  // …". Rows that reset it expect no history calls at all.
  state.historyID = historyID();
  // Only early-mode panels carry draft imp-1. That is why the early rows in the dismissal tests
  // expect "api.deleteImport imp-1" and the legacy rows never do.
  if (mode == Mode::early) {
    state.importID = "imp-1";
    state.editURL = url("https://trevio.app/imports/imp-1/edit");
  }
  return state;
}

// The table-driven tests build a fresh UploadHarness per row and leave `h` unused, so records
// never carry over from one row to the next.
struct UploadEndingsTest : ::testing::Test {
  UploadHarness h;
  // Must stay declared after `h`, because members are initialised in declaration order and this
  // dereferences h.world.
  UploadWorld& world = *h.world;
};

TEST_F(UploadEndingsTest, EachFailureShowsItsTextLogsReportsAndMarksTheHistory) {
  // expect mutates a copy of the given state into the state after the action; an empty function
  // means the state must not change. panelEnds and leftToParent name the follow-up actions the
  // feature itself must emit.
  struct Row {
    const char* name;
    State given;
    Action action;
    std::function<void(State&)> expect;
    Lines logs;
    Events events;
    Failures failures;
    Calls calls;
    bool panelEnds = false;
    std::optional<Action> leftToParent = std::nullopt;
  };
  // The state after the window was closed following a save. Every hidden row except the
  // draft-creation one expects the failure to make the window visible again.
  auto hidden = [](State s) {
    s.windowHidden = true;
    s.formSaved = true;
    return s;
  };
  // Gives the panel a ready file and resolved metadata, which the upload and attach phases in
  // these rows start from.
  auto withFile = [](State s) {
    s.readyURL = kPath;
    s.metadataResolved = true;
    return s;
  };
  // Removes the history entry, so a failure has nothing to mark. That row therefore expects an
  // empty call list even though it still logs and reports.
  auto withoutHistory = [](State s) {
    s.historyID.reset();
    return s;
  };
  // The third field decides the retry offer in these rows: tooLarge, with false, fails with retry
  // off, while tryLater, with both optionals empty, fails with retry on.
  const AttachServerError tooLarge{"This file is too large to attach.", "too_large", false};
  const AttachServerError tryLater{"The upload service is busy.", std::nullopt, std::nullopt};
  // early_mode is added only to the analytics facts. The Failures records of the attach rows use
  // plain errorFacts without it.
  auto attachFacts = errorFacts("AttachServerError", 1, false);
  attachFacts["early_mode"] = true;

  const std::vector<Row> rows{
      {"file wait timed out",
       hidden(panelAt(Mode::early, ID::logicPro, Phase::waitingForRender())),
       fileTimedOut(),
       [](State& s) {
         // A timed-out file wait offers a retry, logs the stabilization line, reports reason
         // "stabilization_timeout" and marks the history entry H as failed.
         s.phase = Phase::failed(kTimedOutText, true);
         // The hidden window is shown again so the failure can be seen.
         s.windowHidden = false;
       },
       {"upload: stabilization timed out for mix.wav"},
       {failedEvent(kTimedOutText, true, "stabilization_timeout", "logic_pro")},
       {{"Bounce file never stabilized", kTimedOutText, {}}},
       {"history.setUploadState H failed"}},
      {"Ableton Live file vanished",
       hidden(panelAt(Mode::legacy, ID::abletonLive, Phase::preparingBounce())),
       fileVanished(),
       [](State& s) {
         // A vanished file in this profile offers no retry. Unlike the timeout, it neither logs a
         // line nor touches the history.
         s.phase = Phase::failed(kUnfinishedText, false);
         s.windowHidden = false;
       },
       {},
       {failedEvent(kUnfinishedText, false, "file_vanished", "ableton_live")},
       {{"Bounce file never finalized", kUnfinishedText, {}}},
       {}},
      {"FL Studio file vanished, legacy panel",
       panelAt(Mode::legacy, ID::flStudio, Phase::preparingBounce()),
       fileVanished(),
       {},
       {"upload: bounce file vanished before settling \u2014 treating as an aborted export "
        "(mix.wav)"},
       {failedEvent(kDeletedText, false, "file_vanished", "fl_studio")},
       {},
       {"history.setUploadState H dismissed"},
       true},
      {"FL Studio file vanished, early panel",
       hidden(panelAt(Mode::early, ID::flStudio, Phase::waitingForRender())),
       fileVanished(),
       [](State& s) {
         // The legacy flStudio row above expects no state change and ends the panel with a
         // dismissed mark. This early flStudio panel instead shows a DAW-specific message and
         // hands the dismissed mark for imp-1 to the parent through leftToParent. Both report
         // kDeletedText and skip the Failures record.
         s.phase = Phase::failed(
             "FL Studio never finished this export \u2014 nothing was uploaded.", false);
         s.windowHidden = false;
       },
       {"upload: bounce file vanished before settling \u2014 treating as an aborted export "
        "(mix.wav)"},
       {failedEvent(kDeletedText, false, "file_vanished", "fl_studio")},
       {},
       {},
       false,
       leftToParent(historyID(), UploadState::dismissed, "imp-1")},
      {"import stream lost the connection",
       withFile(panelAt(Mode::legacy, ID::abletonLive, Phase::uploading(0.4))),
       importFailed(kOffline),
       [](State& s) { s.phase = Phase::failed(kConnectivityText, true); },
       {"upload: failed (The Internet connection appears to be offline.)"},
       {failedEvent(kConnectivityText, true, "upload_error", "ableton_live",
                    errorFacts("NSURLErrorDomain", -1009, true))},
       {{"Bounce upload failed", "The Internet connection appears to be offline.",
         errorFacts("NSURLErrorDomain", -1009, true)}},
       {"history.setUploadState H failed"}},
      {"import refused before any history entry",
       withoutHistory(withFile(panelAt(Mode::legacy, ID::proTools, Phase::uploading(0)))),
       importFailed(APIError{422, "file_ext not allowed"}),
       [](State& s) { s.phase = Phase::failed("HTTP 422: file_ext not allowed", true); },
       {"upload: failed (HTTP 422: file_ext not allowed)"},
       {failedEvent("HTTP 422: file_ext not allowed", true, "upload_error", "pro_tools",
                    errorFacts("TrevioAPI.APIError", 1, false))},
       {{"Bounce upload failed", "HTTP 422: file_ext not allowed",
         errorFacts("TrevioAPI.APIError", 1, false)}},
       {}},
      {"draft creation timed out",
       hidden(panelAt(Mode::early, ID::abletonLive, Phase::creatingDraft())),
       draftFailed(Error::URLLoading{-1001, "The request timed out."}),
       [](State& s) { s.phase = Phase::failed(kConnectivityText, false); },
       {"upload: draft creation failed (The request timed out.)"},
       {},
       {},
       {"history.setUploadState H failed"}},
      {"attach refused for good",
       hidden(withFile(panelAt(Mode::early, ID::abletonLive, Phase::attaching(0.3)))),
       attachFailed(tooLarge),
       [&](State& s) {
         // A permanent attach refusal shows the server's own message with no retry. It reports
         // attachFacts, which carries early_mode, to analytics, and plain errorFacts to the
         // failure record.
         s.phase = Phase::failed(tooLarge.message, false);
         s.windowHidden = false;
       },
       {"upload: attach failed (This file is too large to attach.)"},
       {failedEvent(tooLarge.message, false, "upload_error", "ableton_live", attachFacts)},
       {{"Bounce upload failed", tooLarge.message, errorFacts("AttachServerError", 1, false)}},
       {"history.setUploadState H failed"}},
      {"attach refused for now",
       withFile(panelAt(Mode::early, ID::abletonLive, Phase::formReady())),
       attachFailed(tryLater),
       [&](State& s) { s.phase = Phase::failed(tryLater.message, true); },
       {"upload: attach failed (The upload service is busy.)"},
       {failedEvent(tryLater.message, true, "upload_error", "ableton_live", attachFacts)},
       {{"Bounce upload failed", tryLater.message, errorFacts("AttachServerError", 1, false)}},
       {"history.setUploadState H failed"}},
      {"attach event reaching a legacy panel",
       withFile(panelAt(Mode::legacy, ID::abletonLive, Phase::uploading(0.5))),
       attachFailed(kOffline),
       {},
       {},
       {},
       {},
       {}},
      {"form failed to load",
       panelAt(Mode::early, ID::abletonLive, Phase::loadingForm()),
       navigationFailed("The form could not be loaded."),
       [](State& s) { s.phase = Phase::failed("The form could not be loaded.", false); },
       {},
       {},
       {},
       {}},
      {"export abandoned",
       hidden(panelAt(Mode::early, ID::abletonLive, Phase::waitingForRender())),
       exportAbandoned(),
       [](State& s) {
         // An abandoned export logs and reports nothing. It differs from the early vanished-file
         // row in the mark it leaves to the parent: failed instead of dismissed, still for imp-1.
         s.phase = Phase::failed(
             "Ableton Live never finished this export \u2014 nothing was uploaded.", false);
         s.windowHidden = false;
       },
       {},
       {},
       {},
       {},
       false,
       leftToParent(historyID(), UploadState::failed, "imp-1")},
  };

  // Each row gets its own harness, so the final EXPECT_EQs see only what that row produced.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UploadHarness harness;
    TestStore<UploadFeature> store(row.given, harness.dependencies(), harness.executor);
    // TestStore::send takes the mutator to state the exact state after the action. A row with an
    // empty expect therefore asserts that the state is unchanged.
    store.send(row.action, row.expect);
    // The follow-up actions must be received in the order the feature emits them: the parent
    // hand-off first, then the panel's own dismissal.
    if (row.leftToParent) store.receive(*row.leftToParent);
    if (row.panelEnds) store.receive(dismissed());
    // The records are compared only after finish, once the store has handled every expected
    // action.
    store.finish();
    EXPECT_EQ(harness.world->logs, row.logs);
    EXPECT_EQ(harness.world->events, row.events);
    EXPECT_EQ(harness.world->failures, row.failures);
    EXPECT_EQ(harness.world->calls, row.calls);
  }
}

// Once the form has filed the bounce, a failure arriving before the automatic dismissal must
// not undo it: no error on screen, no failed mark after uploaded, and above all no deletion of
// the filed import by the dismissal.
TEST_F(UploadEndingsTest, AFailureAfterCompletionIsIgnoredAndTheFiledImportIsKept) {
  // The form is already saved and the file is ready, so resolving the metadata is the last thing
  // the attach waits for.
  State given = panelAt(Mode::early, ID::abletonLive, Phase::waitingForRender());
  given.readyURL = kPath;
  given.formSaved = true;
  TestStore<UploadFeature> store(given, h.dependencies(), h.executor);

  // Empty metadata still counts as resolved. It logs "metadata unavailable" and moves straight to
  // attaching(0), which records the uploading mark and the attachAudio call.
  store.send(metadataReceived(std::nullopt), [](State& s) {
    s.metadataResolved = true;
    s.phase = Phase::attaching(0);
  });
  // The form reports completion while the attach is still running. That marks H as uploaded and
  // opens the song page.
  store.send(importDone(url("https://trevio.app/songs/mix")),
             [](State& s) { s.phase = Phase::completed(); });
  EXPECT_EQ(
      world.takeCalls(),
      (Calls{"history.setUploadState H uploading", "api.attachAudio imp-1 " + kPath,
             "history.setUploadState H uploaded", "urlOpener.open https://trevio.app/songs/mix"}));

  // The attach, still running, fails inside the 0.4 s before the panel closes itself.
  world.attaches[0].finish(std::make_exception_ptr(Error(kOffline)));
  // The attach effect still delivers its failure, but the completed panel drops it: the state is
  // unchanged and the call and event lists stay empty.
  store.receive(attachFailed(kOffline));
  // 400 ms after completion the automatic dismissal sends dismissTapped, which the store must then
  // receive.
  h.clock->advance(Duration::milliseconds(400));
  store.receive(dismissTapped());
  store.receive(dismissed());
  // No failed mark, no dismissed mark and no deletion of imp-1: a completed panel leaves both the
  // history and the filed import as they are.
  EXPECT_EQ(world.takeCalls(), Calls{});
  // The only log is from the metadata step. The late attach failure adds no line, no event and no
  // failure record.
  EXPECT_EQ(world.logs, Lines{"upload: metadata unavailable"});
  EXPECT_EQ(world.events, Events{});
  EXPECT_EQ(world.failures, Failures{});
}

TEST_F(UploadEndingsTest, EveryFailureRowIsIgnoredOnceCompleted) {
  const std::vector<Action> failures{
      fileTimedOut(),         fileVanished(),
      importFailed(kOffline), draftFailed(kOffline),
      attachFailed(kOffline), navigationFailed("The form could not be loaded."),
      exportAbandoned()};
  // Covers two DAW profiles × two modes × seven failure actions, 28 panels in all, each with its
  // own harness.
  for (ID daw : {ID::abletonLive, ID::flStudio}) {
    for (Mode mode : {Mode::legacy, Mode::early}) {
      for (const auto& failure : failures) {
        UploadHarness harness;
        // readyURL is set as well, so a completed panel with a file on hand still ignores every
        // failure.
        State given = panelAt(mode, daw, Phase::completed());
        given.readyURL = kPath;
        TestStore<UploadFeature> store(given, harness.dependencies(), harness.executor);
        store.send(failure);
        store.finish();
        EXPECT_EQ(harness.world->calls, Calls{});
        EXPECT_EQ(harness.world->logs, Lines{});
        EXPECT_EQ(harness.world->events, Events{});
      }
    }
  }
}

// Answers that come after the panel has moved on, or to a panel they do not fit, change only
// what their rule allows: a draft nobody will fill in is left to the parent to delete, a save
// or an attach result
// after the end is dropped, and a late history identifier or metadata answer starts nothing.
TEST_F(UploadEndingsTest, LateAndStrayAnswersChangeOnlyWhatTheirRuleAllows) {
  // Unlike the failure table, this Row has no Failures field, and none of these answers may end
  // the panel on their own.
  struct Row {
    const char* name;
    State given;
    Action action;
    std::function<void(State&)> expect;
    Lines logs;
    Events events;
    Calls calls;
    std::optional<Action> leftToParent = std::nullopt;
  };
  const std::string abandoned =
      "Ableton Live never finished this export \u2014 nothing was uploaded.";
  // An early panel whose draft was never recorded. A draft answer that arrives later has nowhere
  // to go.
  auto withoutDraft = [](State s) {
    s.importID.reset();
    s.editURL.reset();
    return s;
  };
  // Takes the path first, so a row can pass an extensionless path instead of kPath.
  auto withFile = [](std::string path, State s) {
    s.readyURL = std::move(path);
    return s;
  };
  // A successful attach result with a song URL and a payload. Both rows that use it expect no
  // change, because the panel is either already completed or has no draft to attach to.
  const AttachResult filed{true,
                           url("https://trevio.app/songs/mix"),
                           {{"song_filed", {{"tracks", JSONValue{JSONValue::Number{3}}}}}}};

  // Both stray-draft rows expect no state change, plus a leftToParent without a history identifier
  // and with dismissed for imp-9. The parent therefore cleans up a draft the panel will never use.
  const std::vector<Row> rows{
      {"draft answered after the export was abandoned",
       withoutDraft(panelAt(Mode::early, ID::abletonLive, Phase::failed(abandoned, false))),
       draftCreated("imp-9", "https://trevio.app/imports/imp-9/edit"),
       {},
       {},
       {},
       {},
       leftToParent(std::nullopt, UploadState::dismissed, "imp-9")},
      {"draft answered to a legacy panel",
       panelAt(Mode::legacy, ID::abletonLive, Phase::uploading(0.5)),
       draftCreated("imp-9", "https://trevio.app/imports/imp-9/edit"),
       {},
       {},
       {},
       {},
       leftToParent(std::nullopt, UploadState::dismissed, "imp-9")},
      {"save while a failure is shown",
       panelAt(Mode::early, ID::abletonLive, Phase::failed(kConnectivityText, true)),
       importSaved(),
       {},
       {},
       {},
       {}},
      {"save after completion",
       panelAt(Mode::early, ID::abletonLive, Phase::completed()),
       importSaved(),
       {},
       {},
       {},
       {}},
      {"attach result after the form completed the upload",
       withFile(kPath, panelAt(Mode::early, ID::abletonLive, Phase::completed())),
       attachDone(filed),
       {},
       {},
       {},
       {}},
      {"attach result reaching an early panel without a draft",
       withFile(kPath, withoutDraft(panelAt(Mode::early, ID::abletonLive, Phase::formReady()))),
       attachDone(filed),
       {},
       {},
       {},
       {}},
      {"history identifier while the upload runs",
       withFile(kPath, panelAt(Mode::legacy, ID::abletonLive, Phase::uploading(0.3))),
       uploadStarted(),
       {},
       {},
       {},
       {}},
      {"metadata while a failure is shown",
       withFile(kPath, panelAt(Mode::legacy, ID::abletonLive, Phase::failed(kTimedOutText, true))),
       metadataReceived(AbletonSessionMetadata{120, std::nullopt, std::nullopt}),
       [](State& s) {
         // Metadata arriving during a failure is still stored, marked resolved and logged. The
         // phase stays failed and no upload or history call starts.
         s.metadata = AbletonSessionMetadata{120, std::nullopt, std::nullopt};
         s.metadataResolved = true;
       },
       {"upload: metadata captured"},
       {},
       {}},
      {"import created for a file without an extension",
       withFile("/Users/mia/Bounces/MIX", panelAt(Mode::legacy, ID::proTools, Phase::uploading(1))),
       importCreated("imp-4", "https://trevio.app/imports/imp-4"),
       [](State& s) {
         // The edit URL comes from the second argument and the legacy panel moves on to
         // loadingForm.
         s.editURL = url("https://trevio.app/imports/imp-4");
         // The events expected below show the two reports this step makes. file_ext is empty
         // because the path has no extension, and with no metadata every captured_* flag is false
         // and metadata_source is "manual".
         s.phase = Phase::loadingForm();
       },
       {},
       {{"import_created",
         {{"phase", "post_export"}, {"import_id", "imp-4"}, {"daw", "pro_tools"}}},
        {"macos_bounce_uploaded",
         {{"bridge_responded", false},
          {"captured_bpm", false},
          {"captured_key", false},
          {"captured_plugins", false},
          {"metadata_source", "manual"},
          {"file_ext", ""},
          {"daw", "pro_tools"}}}},
       {}},
  };

  // Same pattern as the failure table, minus panelEnds: none of these answers ends the panel.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UploadHarness harness;
    TestStore<UploadFeature> store(row.given, harness.dependencies(), harness.executor);
    store.send(row.action, row.expect);
    if (row.leftToParent) store.receive(*row.leftToParent);
    store.finish();
    EXPECT_EQ(harness.world->logs, row.logs);
    EXPECT_EQ(harness.world->events, row.events);
    EXPECT_EQ(harness.world->calls, row.calls);
  }
}

TEST_F(UploadEndingsTest, CompletionMarksTheHistoryOpensTheSongAndDismissesAtExactlyPointFour) {
  // The form is already saved, so the attach result alone completes the panel.
  State given = panelAt(Mode::early, ID::abletonLive, Phase::attaching(0.6));
  given.readyURL = kPath;
  given.formSaved = true;
  TestStore<UploadFeature> store(given, h.dependencies(), h.executor);

  // The first field is true and a song URL is present. Rows with this shape complete the panel and
  // open that URL.
  const AttachResult result{true, url("https://trevio.app/songs/mix"), {}};
  // The song URL is taken from the attach result, which makes the form's later report with a
  // different URL irrelevant.
  store.send(attachDone(result), [](State& s) {
    s.songURL = url("https://trevio.app/songs/mix");
    s.phase = Phase::completed();
  });
  // The form's own report comes second and changes nothing: the song page opens once.
  store.send(importDone(url("https://trevio.app/songs/other")));
  // Only one uploaded mark and one open, both for the attach's URL, although two completions
  // arrived.
  EXPECT_EQ(world.takeCalls(), (Calls{"history.setUploadState H uploaded",
                                      "urlOpener.open https://trevio.app/songs/mix"}));

  // One attosecond short of 400 ms, the dismissal timer is the single effect still running and
  // nothing has been sent yet.
  h.clock->advance(Duration::milliseconds(400) - Duration::attoseconds(1));
  EXPECT_EQ(store.effectsInFlight(), 1);
  // At exactly 400 ms the timer fires, so dismissTapped must follow.
  h.clock->advance(Duration::attoseconds(1));
  store.receive(dismissTapped());
  store.receive(dismissed());
  EXPECT_EQ(world.takeCalls(), Calls{});  // filed: nothing to mark, nothing to delete
}

TEST_F(UploadEndingsTest, FormCompletionWithoutHistoryOrSongPageStillDismisses) {
  // No history identifier and no song URL are set. The panel starts in a failed phase, which still
  // accepts the form's completion.
  State given(draftFor(ID::proTools, kPath), Phase::failed("The form could not be loaded.", false),
              Mode::legacy);
  TestStore<UploadFeature> store(given, h.dependencies(), h.executor);
  // importDone with no URL completes the panel without opening anything or touching the history.
  store.send(importDone(std::nullopt), [](State& s) { s.phase = Phase::completed(); });
  h.clock->advance(Duration::milliseconds(400));
  store.receive(dismissTapped());
  store.receive(dismissed());
  // world.calls is empty, so completion and the timed dismissal made no call at all.
  EXPECT_EQ(world.calls, Calls{});
}

TEST_F(UploadEndingsTest, RetryStartsTheFailedStepAgain) {
  // pollers is the number of sleepers expected on the clock after the retry. uploadStartedAgain
  // marks the one row where the feature must emit uploadStarted again.
  struct Row {
    const char* name;
    State given;
    std::function<void(State&)> expect;
    Calls calls;
    bool early;
    std::size_t pollers = 0;
    bool uploadStartedAgain = false;
  };
  // quietObserved is set on the timed-out state, and every file-wait retry row expects it cleared
  // again.
  auto timedOut = [](State s) {
    s.phase = Phase::failed(kTimedOutText, true);
    s.quietObserved = true;
    return s;
  };
  // Form saved, render hint seen and file arrived: the early-mode conditions under which a retry
  // resumes in waitingForRender.
  auto saved = [](State s) {
    s.formSaved = true;
    s.renderHintReceived = true;
    s.fileArrived = true;
    return s;
  };
  // The file is ready and the metadata resolved, so the retry goes straight to the stream that
  // failed.
  auto ready = [](State s, Phase failure) {
    s.phase = std::move(failure);
    s.readyURL = kPath;
    s.metadataResolved = true;
    return s;
  };
  const std::vector<Row> rows{
      {"file wait timed out, legacy",
       timedOut(panelAt(Mode::legacy, ID::proTools, Phase::preparingBounce())),
       [](State& s) {
         // A legacy retry goes back to preparingBounce and restarts the file wait with
         // (growInPlace, 6, 3600), leaving one sleeper on the clock.
         s.phase = Phase::preparingBounce();
         s.quietObserved = false;
       },
       {"api.waitForFileReady " + kPath + " (growInPlace, 6, 3600)"},
       false,
       1},
      {"file wait timed out, early with the form saved",
       timedOut(saved(panelAt(Mode::early, ID::logicPro, Phase::preparingBounce()))),
       [](State& s) {
         // With the form saved, the early panel resumes in waitingForRender and waits with
         // growInPlace. The unsaved row below stays in preparingBounce and uses atomicRename
         // instead.
         s.phase = Phase::waitingForRender();
         s.quietObserved = false;
       },
       {"api.waitForFileReady " + kPath + " (growInPlace, 2, 600)"},
       true},
      {"file wait timed out, early with the form unsaved",
       timedOut(panelAt(Mode::early, ID::abletonLive, Phase::preparingBounce())),
       [](State& s) {
         // Early rows pass (2, 600) whether or not the form was saved. Only the wait mode and the
         // phase differ.
         s.phase = Phase::preparingBounce();
         s.quietObserved = false;
       },
       {"api.waitForFileReady " + kPath + " (atomicRename, 2, 600)"},
       true},
      {"import stream failed",
       ready(panelAt(Mode::legacy, ID::abletonLive, Phase::preparingBounce()),
             Phase::failed(kConnectivityText, true)),
       [](State& s) { s.phase = Phase::uploading(0); },
       {"history.setUploadState H uploading", "api.createImport " + kPath},
       false,
       0,
       true},
      {"attach stream failed",
       ready(panelAt(Mode::early, ID::abletonLive, Phase::preparingBounce()),
             Phase::failed("The upload service is busy.", true)),
       [](State& s) { s.phase = Phase::attaching(0); },
       {"history.setUploadState H uploading", "api.attachAudio imp-1 " + kPath},
       true},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UploadHarness harness;
    TestStore<UploadFeature> store(row.given, harness.dependencies(), harness.executor);
    store.send(retryTapped(), row.expect);
    // Only the import retry re-emits uploadStarted. The attach retry reuses the draft imp-1 and
    // goes straight to attachAudio.
    if (row.uploadStartedAgain) store.receive(uploadStarted());
    // The retry log names the file from kPath, not its full path.
    EXPECT_EQ(harness.world->logs, Lines{"upload: retrying mix.wav"});
    // Each retry reports the mode and the DAW's raw value. For a legacy proTools row, for example,
    // this gives early_mode false and that raw value for daw.
    EXPECT_EQ(harness.world->events,
              (Events{{"macos_bounce_upload_retried",
                       {{"early_mode", row.early},
                        {"daw", std::string(rawValue(row.given.draft.daw))}}}}));
    EXPECT_EQ(harness.world->calls, row.calls);
    EXPECT_EQ(harness.clock->sleeperCount(), row.pollers);
    // The retried step's own road is covered elsewhere: stop it here.
    store.cancelInFlightEffects();
  }
}

TEST_F(UploadEndingsTest, RetryIsIgnoredUnlessAFailureOffersIt) {
  // A failure without a retry offer and three phases that are not failures: in each of these,
  // retryTapped must leave every record empty.
  for (Phase phase : {Phase::failed(kUnfinishedText, false), Phase::formReady(),
                      Phase::uploading(0.5), Phase::completed()}) {
    UploadHarness harness;
    TestStore<UploadFeature> store(panelAt(Mode::legacy, ID::abletonLive, phase),
                                   harness.dependencies(), harness.executor);
    store.send(retryTapped());
    EXPECT_EQ(harness.world->logs, Lines{});
    EXPECT_EQ(harness.world->events, Events{});
    EXPECT_EQ(harness.world->calls, Calls{});
  }
}

TEST_F(UploadEndingsTest, DismissalCleansUpAccordingToThePhaseEveryTimeItComes) {
  struct Row {
    Mode mode;
    Phase phase;
    Calls calls;
  };
  // The legacy rows never delete, because a legacy panel holds no draft.
  const Calls dismissOnly{"history.setUploadState H dismissed"};
  // Unfinished early panels lose both the history entry and draft imp-1.
  const Calls dismissAndDelete{"history.setUploadState H dismissed", "api.deleteImport imp-1"};
  // Failed and completed phases already carry a history mark, so they skip the dismissed mark.
  // Only an early failed panel still deletes its draft, and a completed panel deletes nothing.
  const std::vector<Row> rows{
      {Mode::legacy, Phase::preparingBounce(), dismissOnly},
      {Mode::legacy, Phase::uploading(0.5), dismissOnly},
      {Mode::legacy, Phase::loadingForm(), dismissOnly},
      {Mode::legacy, Phase::formReady(), dismissOnly},
      {Mode::legacy, Phase::failed(kConnectivityText, true), {}},
      {Mode::legacy, Phase::completed(), {}},
      {Mode::early, Phase::creatingDraft(), dismissAndDelete},
      {Mode::early, Phase::loadingForm(), dismissAndDelete},
      {Mode::early, Phase::formReady(), dismissAndDelete},
      {Mode::early, Phase::waitingForRender(), dismissAndDelete},
      {Mode::early, Phase::attaching(0.2), dismissAndDelete},
      {Mode::early, Phase::failed(kConnectivityText, true), {"api.deleteImport imp-1"}},
      {Mode::early, Phase::completed(), {}},
  };
  for (const auto& row : rows) {
    const State given = panelAt(row.mode, ID::abletonLive, row.phase);
    // Row has no name, so the given state is dumped as JSON to identify a failing row.
    SCOPED_TRACE(nlohmann::json(given).dump());
    UploadHarness harness;
    TestStore<UploadFeature> store(given, harness.dependencies(), harness.executor);
    // Dismissing twice checks that a repeated dismissal repeats the same cleanup. takeCalls
    // empties the list between the two rounds, so each round is checked on its own.
    for (int time = 0; time < 2; ++time) {
      store.send(dismissTapped());
      store.receive(dismissed());
      EXPECT_EQ(harness.world->takeCalls(), row.calls);
    }
  }
}

TEST_F(UploadEndingsTest, DismissalStopsTheRunningWorkAndSurvivesAFailedDeletion) {
  // The draft is not yet created here. The deletion below must target the draft made on appear,
  // imp-9, and not imp-1.
  State given(draftFor(ID::proTools, kPath), Phase::preparingBounce(), Mode::early);
  given.historyID = historyID();
  // The draft answer comes back at once, so it arrives as a received action during onAppear.
  world.drafts.immediate = DraftResult{"imp-9", url("https://trevio.app/imports/imp-9/edit")};
  // Every deletion fails with HTTP 503. The dismissal must still complete and only log the
  // failure.
  world.deleteFailure = APIError{503, "maintenance"};
  TestStore<UploadFeature> store(given, h.dependencies(), h.executor);

  store.send(onAppear(), [](State& s) { s.phase = Phase::creatingDraft(); });
  store.receive(uploadStarted());
  store.receive(draftCreated("imp-9", "https://trevio.app/imports/imp-9/edit"), [](State& s) {
    s.importID = "imp-9";
    s.editURL = url("https://trevio.app/imports/imp-9/edit");
    s.phase = Phase::loadingForm();
  });
  // The arrived file starts one file wait and one clock sleeper, both of which must stop on
  // dismissal.
  store.send(fileDetected(kPath), [](State& s) { s.fileArrived = true; });
  EXPECT_EQ(world.fileWaits.waiting(), 1u);
  EXPECT_EQ(h.clock->sleeperCount(), 1u);
  // Clears the calls and logs from the setup, so the assertions below see only what the dismissal
  // did.
  world.takeCalls();
  world.takeLogs();

  store.send(dismissTapped());
  store.receive(dismissed());
  // The dismissal cancels both the file wait and its poller.
  EXPECT_EQ(world.fileWaits.waiting(), 0u);
  EXPECT_EQ(h.clock->sleeperCount(), 0u);
  EXPECT_EQ(world.takeCalls(),
            (Calls{"history.setUploadState H dismissed", "api.deleteImport imp-9"}));
  // The failed deletion is logged with its HTTP code and message. It leads to no further action or
  // retry.
  EXPECT_EQ(world.takeLogs(), Lines{"upload: deleteImport failed (HTTP 503: maintenance)"});
}

TEST_F(UploadEndingsTest, ClosingTheWindowBeforeTheSaveDismissesThePanel) {
  for (Mode mode : {Mode::early, Mode::legacy}) {
    UploadHarness harness;
    // Both modes start with the form loaded and H recorded, and only the early mode has draft
    // imp-1 to delete.
    State panelState = panelAt(mode, ID::abletonLive, Phase::formReady());
    // A legacy panel has nothing to finish in the background, saved or not.
    panelState.formSaved = mode == Mode::legacy;
    UploadParent::State initial;
    // The panel lives inside the parent, so the close request is routed through
    // UploadParent::toPanel.
    initial.upload.present(panelState);
    TestStore<UploadParent> store(initial, harness.dependencies(), harness.executor);

    store.send(UploadParent::toPanel(windowCloseRequested()));
    // Before the save, a close request turns into the panel's own dismissTapped, which then runs
    // the usual dismissal.
    store.receiveWhere(panel(dismissTapped()));
    // The parent removes the panel on the panel's dismissed action.
    store.receiveWhere(panel(dismissed()), [](UploadParent::State& s) { s.upload.dismiss(); });
    const Calls expected =
        mode == Mode::early ? Calls{"history.setUploadState H dismissed", "api.deleteImport imp-1"}
                            : Calls{"history.setUploadState H dismissed"};
    EXPECT_EQ(harness.world->calls, expected);
  }
}

TEST_F(UploadEndingsTest, ClosingTheWindowAfterTheSaveFinishesInTheBackgroundUntilAFailure) {
  // The form is saved and the file is ready, so closing the window hides the panel instead of
  // ending it.
  State panelState = panelAt(Mode::early, ID::abletonLive, Phase::waitingForRender());
  panelState.formSaved = true;
  panelState.readyURL = kPath;
  UploadParent::State initial;
  initial.upload.present(panelState);
  TestStore<UploadParent> store(initial, h.dependencies(), h.executor);
  using PS = UploadParent::State;

  store.send(UploadParent::toPanel(windowCloseRequested()),
             [](PS& s) { s.upload->windowHidden = true; });
  EXPECT_EQ(world.takeLogs(),
            Lines{"upload: window closed after save \u2014 finishing in background"});
  // Resolving the metadata while the window is hidden still starts the attach.
  store.send(UploadParent::toPanel(metadataReceived(std::nullopt)), [](PS& s) {
    s.upload->metadataResolved = true;
    s.upload->phase = Phase::attaching(0);
  });

  // Failing the running attach makes the harness deliver attachFailed to the panel inside the
  // parent.
  world.attaches[0].finish(std::make_exception_ptr(Error(kOffline)));
  store.receiveWhere(panel(attachFailed(kOffline)), [](PS& s) {
    s.upload->phase = Phase::failed(kConnectivityText, true);
    s.upload->windowHidden = false;  // the panel shows itself again
  });
  // The background attach marks H as uploading, then failed once it breaks.
  EXPECT_EQ(world.takeCalls(),
            (Calls{"history.setUploadState H uploading", "api.attachAudio imp-1 " + kPath,
                   "history.setUploadState H failed"}));

  // Closing a failed panel ends it; the history keeps the failure, the draft goes.
  store.send(UploadParent::toPanel(windowCloseRequested()));
  store.receiveWhere(panel(dismissTapped()));
  store.receiveWhere(panel(dismissed()), [](PS& s) { s.upload.dismiss(); });
  // The history already holds the failed mark, so the dismissal adds no dismissed mark and only
  // deletes imp-1.
  EXPECT_EQ(world.takeCalls(), Calls{"api.deleteImport imp-1"});
}

}  // namespace
}  // namespace trevio
