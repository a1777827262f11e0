// The upload flow's web-service client, live: real files, the fake service over loopback, and
// the events and requests a bounce's upload produces.
#include <gtest/gtest.h>

#include "app/api/LiveClients.h"
#include "tests/support/app/LiveAPIFixture.h"
#include "tests/support/app/ManualClock.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::randomBytes;
using testing::ScriptedReply;

// What a consumer read from a stream, and the error it ended with.
template <class Event>
struct Drained {
  // The events in the order the stream delivered them, up to the end or the failure.
  std::vector<Event> events;
  // Empty when the stream ended normally; set only when reading it threw an Error.
  std::optional<Error> error;
};

// Reads until next() yields an empty optional. The try surrounds the whole loop, so a failure
// mid-stream still returns every event read before it. Only Error is caught; any other exception
// escapes the task.
template <class Event>
Task<Drained<Event>> drain(AsyncStream<Event> stream) {
  Drained<Event> out;
  try {
    while (auto event = co_await stream.next()) out.events.push_back(*event);
  } catch (const Error& e) {
    out.error = e;
  }
  co_return out;
}

// Reads events into `seen` as they come; with `stopAfter`, stops reading after that many (as
// a panel that goes away does).
template <class Event>
Task<> readInto(AsyncStream<Event> stream, std::shared_ptr<std::vector<Event>> seen,
                std::optional<std::size_t> stopAfter = std::nullopt) {
  // Without stopAfter this reads to the end of the stream. With stopAfter = 1 it returns after the
  // first event and leaves the rest unread; the stop-reading case relies on this alone to end the
  // upload.
  while (!stopAfter || seen->size() < *stopAfter) {
    auto event = co_await stream.next();
    // An empty event means the stream ended normally. A thrown error passes on to whoever awaits
    // this task.
    if (!event) break;
    // `seen` is shared so the test can watch its size while this task runs on the executor.
    seen->push_back(*event);
  }
}

// The fractions of the progress events before the last event, which must be the one done.
template <class Event>
std::vector<double> progressThenDone(const std::vector<Event>& events) {
  std::vector<double> fractions;
  // The loop stops one short of the end, so the last event is never taken as progress. With four
  // events, indexes 0 to 2 must be progress and index 3 must be done.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const auto* p = std::get_if<typename Event::Progress>(&events[i].value);
    if (p == nullptr) {
      // ADD_FAILURE does not stop the test, so later events are still checked and collected.
      ADD_FAILURE() << "event " << i << " is not progress";
      continue;
    }
    fractions.push_back(p->fraction);
  }
  // With no events at all the loop does nothing and only this failure is reported, and the result
  // is empty.
  if (events.empty() || !std::holds_alternative<typename Event::Done>(events.back().value)) {
    ADD_FAILURE() << "the stream did not end with done";
  }
  return fractions;
}

void expectCompleteUpload(const std::vector<double>& fractions) {
  // The ASSERT leaves this function at once on an empty list, so back() below is never called on
  // it.
  ASSERT_FALSE(fractions.empty());
  // is_sorted allows equal neighbours, so repeated fractions pass but a step back fails.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
}

// The session's path and title reach the import body as session_path and session_title.
const SessionInfo kSession{"/Users/ada/Night Drive.als", "Night Drive"};
// 124 becomes bpm and the text becomes key. With the third field empty, the first test's import
// body has no plugins entry and its diagnostics say captured_plugins false.
const AbletonSessionMetadata kMetadata{124, "A minor", std::nullopt};

struct LiveTrevioAPIClientTest : testing::LiveAPITest {
  // Reported as installed_script_version in the diagnostics. With it reset, the second test's
  // diagnostics leave that key out.
  std::optional<std::int64_t> installedScript = 4;
  // The lambda reads the field on every call, so a test that changes installedScript before
  // uploading is seen. It captures `this`, so the probe must not outlive the fixture.
  BounceDiagnosticsProbe probe{[this] { return installedScript; }};

  // Builds a fresh client on each call. Tests that chain calls, such as a draft followed by its
  // attach, keep one in a local.
  TrevioAPIClient client() { return liveTrevioAPIClient(*api, probe, executor); }

  ImportRequest request(const std::string& path,
                        std::optional<AbletonSessionMetadata> metadata = kMetadata) const {
    // Fields in order: path, an empty name override, session, metadata, the client export id, a
    // diagnostics text and the daw value sent as "daw".
    return ImportRequest{path, std::nullopt, kSession, std::move(metadata), "export-1",
                         // Stale text from the request is never what is sent.
                         std::string(R"({"stale":true})"), "ableton_live"};
  }
  // Method and path of every request, in the order the fake service received them.
  std::vector<QByteArray> requestLines() const {
    std::vector<QByteArray> out;
    for (const auto& r : service.requests()) out.push_back(r.method + " " + r.path());
    return out;
  }
};

TEST_F(LiveTrevioAPIClientTest, ALegacyImportUploadsTheFileAndSendsFreshDiagnostics) {
  // With this environment and installedScript 4, the diagnostics below report loaded version 3,
  // installed 4 and restart_needed true. In the next test, with neither version, restart_needed is
  // false.
  probe.setEnvironment({true, "12.1", 3, true});
  // 3 << 20 is 3,145,728 bytes, and the storage PUT must carry exactly that many.
  const auto path = writeFile("Night Drive.wav", randomBytes(3 << 20));

  // drain catches the error, so the assertion below can print it instead of the test ending on an
  // exception.
  const auto drained = run(drain(client().createImport(request(path))));

  ASSERT_FALSE(drained.error) << *drained.error;
  expectCompleteUpload(progressThenDone(drained.events));
  const auto& done = std::get<ImportEvent::Done>(drained.events.back().value);
  const std::string importID = done.result.importID;
  // The edit address is the service's base URL plus /imports/<id>/edit.
  EXPECT_EQ(done.result.editURL.string(),
            service.baseURL().toString().toStdString() + "/imports/" + importID + "/edit");

  // Three steps in this order: reserve a direct upload, PUT the bytes to the storage key it
  // returned, then create the import.
  EXPECT_EQ(requestLines(),
            (std::vector<QByteArray>{"POST /api/v1/direct_uploads", "PUT /storage/key-1",
                                     "POST /api/v1/imports"}));
  EXPECT_EQ(service.requests()[1].bodySize, 3 << 20);
  const auto body = service.requestsTo("POST", "/api/v1/imports").at(0).json();
  // The diagnostics entry is compared against itself here, so this check covers only which keys
  // are present and the other values; the next check covers the diagnostics.
  EXPECT_EQ(body, (nlohmann::json{
                      {"blob_signed_id", "signed-blob-1"},
                      {"intended_filename", "Night Drive.wav"},  // the file's own name
                      {"session_path", "/Users/ada/Night Drive.als"},
                      {"session_title", "Night Drive"},
                      {"client_export_id", "export-1"},
                      {"bpm", 124},
                      {"key", "A minor"},
                      {"metadata_source", "live"},
                      {"desktop_capture_diagnostics", body["desktop_capture_diagnostics"]},
                      {"daw", "ableton_live"},
                  }));
  // The diagnostics go as one JSON string, not a nested object, so key order and spelling are
  // compared exactly as text.
  EXPECT_EQ(body["desktop_capture_diagnostics"],
            R"({"live_running":true,"live_version":"12.1","bridge_responded":true,)"
            R"("loaded_script_version":3,"installed_script_version":4,"restart_needed":true,)"
            R"("captured_bpm":true,"captured_key":true,"captured_plugins":false,)"
            R"("metadata_source":"live"})");
  // The service's record of this import has the uploaded blob attached.
  EXPECT_TRUE(service.imports.at(importID).blobSignedID);
}

TEST_F(LiveTrevioAPIClientTest, AnImportWithoutMetadataSendsNoneAndSaysManual) {
  // With no installed version, the diagnostics below leave out installed_script_version.
  installedScript.reset();
  // With no metadata the body leaves out bpm, key, plugins and metadata_source, and the
  // diagnostics say manual.
  auto r = request(writeFile("take.wav", randomBytes(1000)), std::nullopt);
  // A name set on the request is sent as it is, in place of the file's own name.
  r.intendedFilename = "Take One.wav";
  run(drain(client().createImport(r)));

  const auto body = service.requestsTo("POST", "/api/v1/imports").at(0).json();
  EXPECT_EQ(body["intended_filename"], "Take One.wav");
  for (const char* key : {"bpm", "key", "plugins", "metadata_source"}) {
    EXPECT_FALSE(body.contains(key)) << key;
  }
  EXPECT_EQ(body["desktop_capture_diagnostics"],
            R"({"live_running":false,"bridge_responded":false,"restart_needed":false,)"
            R"("captured_bpm":false,"captured_key":false,"captured_plugins":false,)"
            R"("metadata_source":"manual"})");
}

TEST_F(LiveTrevioAPIClientTest, AnEarlyDraftThenItsAudioAttached) {
  auto api = client();
  // A session with no path: the log prints session=nil and the body has no session_path.
  const DraftRequest draft{"Night Drive.wav", SessionInfo{std::nullopt, "Night Drive"}, "export-2",
                           "ableton_live"};
  const DraftResult created = run(api.createDraft(draft));
  // One draft call produces these two log lines, from the outer call and from the request it
  // makes.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "createDraft: POST /api/v1/imports (draft, no file) session=nil",
                         "createDraftImport: POST /api/v1/imports (draft, no file)"}));
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/imports").at(0).json(),
            (nlohmann::json{{"intended_filename", "Night Drive.wav"},
                            {"session_title", "Night Drive"},
                            {"client_export_id", "export-2"},
                            {"daw", "ableton_live"}}));
  // The service stores the import as a draft, with no file yet.
  EXPECT_TRUE(service.imports.at(created.importID).draft);
  EXPECT_EQ(created.editURL.string(),
            service.baseURL().toString().toStdString() + "/imports/" + created.importID + "/edit");

  const auto path = writeFile("Night Drive.wav", randomBytes(2 << 20));
  // The request carries metadata, so the attach sends bpm, key and metadata_source, but never
  // diagnostics.
  const auto drained = run(drain(api.attachAudio(created.importID, request(path))));

  ASSERT_FALSE(drained.error) << *drained.error;
  expectCompleteUpload(progressThenDone(drained.events));
  const auto base = service.baseURL().toString().toStdString();
  // The done result holds the completion flag, the song address resolved on the base URL, and the
  // analytics events from the service's reply.
  EXPECT_EQ(std::get<AttachEvent::Done>(drained.events.back().value).result,
            (AttachResult{
                true,
                URL::parse(base + "/songs/song-7"),
                {ServerAnalyticsEvent{"import_created",
                                      {{"source", JSONValue{JSONValue::String{"desktop"}}}}}}}));
  const auto attach = service.requestsTo(
      "PUT", "/api/v1/imports/" + QByteArray::fromStdString(created.importID) + "/attach_audio");
  // The audio is attached by exactly one PUT.
  ASSERT_EQ(attach.size(), 1u);
  // No diagnostics with an attach: only full imports carry them.
  EXPECT_EQ(attach[0].json(), (nlohmann::json{{"blob_signed_id", "signed-blob-2"},
                                              {"bpm", 124},
                                              {"key", "A minor"},
                                              {"metadata_source", "live"}}));
}

TEST_F(LiveTrevioAPIClientTest, AnEditAddressThatIsNoURLFailsTheDraftAndTheImport) {
  service.script("POST", "/api/v1/imports",
                 ScriptedReply::json(201, {{"import_id", "imp-1"}, {"edit_url", "not a url"}}), 2);
  auto api = client();
  // createDraft is not a stream, so its failure arrives as a thrown Error.
  try {
    run(api.createDraft({"a.wav", SessionInfo{"/Users/ada/Set.als", std::nullopt}, "e", "x"}));
    ADD_FAILURE() << "the draft did not fail";
  } catch (const Error& e) {
    // Status -1, which no HTTP reply has, marks a failure found in a reply whose status was
    // accepted.
    EXPECT_EQ(*e.as<APIError>(), (APIError{-1, "invalid edit_url in draft response"}));
  }
  // The log line is written before the reply arrives, so it is there even though the draft failed.
  EXPECT_EQ(lines().at(0),
            "createDraft: POST /api/v1/imports (draft, no file) session=/Users/ada/Set.als");

  // The stream ends with an error, never silently: the panel would wait for ever.
  const auto drained = run(drain(api.createImport(request(writeFile("a.wav", "abc")))));
  ASSERT_TRUE(drained.error);
  EXPECT_EQ(*drained.error->as<APIError>(), (APIError{-1, "invalid edit_url in import response"}));
  // Any events before the error are progress only: no done event slips through with a bad address.
  for (const auto& event : drained.events) {
    EXPECT_TRUE(std::holds_alternative<ImportEvent::Progress>(event.value));
  }
}

TEST_F(LiveTrevioAPIClientTest, ARefusedAttachArrivesAsTheServersOwnError) {
  // The draft must exist on the service, or the attach would fail for a different reason.
  service.addImport("imp-9");
  service.script(
      "PUT", "/api/v1/imports/imp-9/attach_audio",
      ScriptedReply::raw(422, R"({"error":"Draft already has audio","retryable":false})"));
  const auto drained =
      run(drain(client().attachAudio("imp-9", request(writeFile("a.wav", randomBytes(500))))));
  ASSERT_TRUE(drained.error);
  // A 4xx reply whose JSON has a string "error" becomes an AttachServerError. With no "code", that
  // field stays empty, and retryable keeps its false.
  EXPECT_EQ(drained.error->kind(),
            Error::Kind(AttachServerError{"Draft already has audio", std::nullopt, false}));
  // The description shown to the user is the server's message alone, with no status added.
  EXPECT_EQ(drained.error->localizedDescription(), "Draft already has audio");

  // A refusal before the attach itself is no attach refusal, and passes unchanged.
  service.script("POST", "/api/v1/direct_uploads", ScriptedReply::raw(500, "oops"));
  const auto failed =
      run(drain(client().attachAudio("imp-9", request(writeFile("b.wav", randomBytes(500))))));
  EXPECT_EQ(failed.error->kind(), Error::Kind(APIError{500, "oops"}));
}

// The rule the cases below show: only a status from 400 to 499 whose body is a JSON object with a
// string "error" is converted. Its code is kept only if it is a string and retryable only if it is
// a bool. For 409, code 7 and retryable "no" both become empty and the extra key is ignored.
TEST(UploadErrorDetailsTest, OnlyA4xxJSONErrorObjectBecomesAnAttachServerError) {
  struct Case {
    Error error;
    Error expected;
  };
  // A network failure is not an APIError at all, so it passes unchanged.
  const Error lost{Error::URLLoading{urlErrorCode::networkConnectionLost, "lost"}};
  const Case cases[] = {
      {APIError{422, R"({"error":"Too big","code":"file_too_large","retryable":true})"},
       AttachServerError{"Too big", "file_too_large", true}},
      {APIError{409, R"({"error":"Taken","code":7,"retryable":"no","extra":1})"},
       AttachServerError{"Taken", std::nullopt, std::nullopt}},
      {APIError{400, R"({"error":"Bad","retryable":false})"},
       AttachServerError{"Bad", std::nullopt, false}},
      {APIError{499, R"({"error":"Edge"})"}, AttachServerError{"Edge", std::nullopt, std::nullopt}},
      {APIError{400, "not json"}, APIError{400, "not json"}},
      {APIError{400, R"({"message":"no error key"})"},
       APIError{400, R"({"message":"no error key"})"}},
      {APIError{400, R"({"error":42})"}, APIError{400, R"({"error":42})"}},
      {APIError{400, R"(["error"])"}, APIError{400, R"(["error"])"}},
      {APIError{400, std::nullopt}, APIError{400, std::nullopt}},
      {APIError{500, R"({"error":"Server"})"}, APIError{500, R"({"error":"Server"})"}},
      {APIError{399, R"({"error":"Odd"})"}, APIError{399, R"({"error":"Odd"})"}},
      {APIError{-1, R"({"error":"Local"})"}, APIError{-1, R"({"error":"Local"})"}},
      {lost, lost},
  };
  // On a mismatch, streaming the input error names the case that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(uploadErrorDetails(c.error), c.expected) << c.error;
  }
}

TEST_F(LiveTrevioAPIClientTest, StoppingTheConsumerMidTransferStopsTheUploadOnTheServer) {
  struct Case {
    const char* name;
    bool attach;
  };
  // One case stops a whole import by cancelling its task; the other stops an attach by no longer
  // reading its stream.
  for (const auto& c : {Case{"import, iterating task cancelled", false},
                        Case{"attach, consumer stops reading", true}}) {
    SCOPED_TRACE(c.name);
    // Records from the previous case are cleared so the checks below see only this case's
    // requests.
    service.clearRecords();
    // The attach case needs an existing draft under imp-1.
    service.addImport("imp-1");
    // At this pace the whole file would take 12 s; what the kernels buffered drains in 1 s.
    constexpr qsizetype kSize = 48 << 20;
    const auto path = writeFile("big.wav", QByteArray(kSize, 'b'));
    ScriptedReply slow;
    // 4 << 20 bytes per second: 48 MiB would take 12 s, far longer than the waits below.
    slow.readBytesPerSecond = 4 << 20;
    // The wildcard slows the PUT to whatever storage key the upload is given.
    service.script("PUT", "/storage/*", slow);

    if (c.attach) {
      auto seen = std::make_shared<std::vector<AttachEvent>>();
      testing::RunningTask<void> consumer(
          readInto(client().attachAudio("imp-1", request(path)), seen, 1), executor);
      // The consumer task ends by itself once it has read its one event.
      consumer.wait();
      ASSERT_EQ(seen->size(), 1u);
    } else {
      auto seen = std::make_shared<std::vector<ImportEvent>>();
      testing::RunningTask<void> consumer(readInto(client().createImport(request(path)), seen),
                                          executor);
      // The cancel comes only after the first event, so the upload is already under way when it is
      // stopped.
      ASSERT_TRUE(testing::runEventLoopUntil([&] { return !seen->empty(); }));
      consumer.cancel();
      // Cancelling makes the wait throw CancellationError instead of returning.
      EXPECT_THROW(consumer.wait(5s), CancellationError);
    }

    // Waits until the fake service records a PUT that ended before its whole body arrived.
    ASSERT_TRUE(testing::runEventLoopUntil([&] { return !service.interrupted().empty(); }));
    const auto& put = service.interrupted().back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_TRUE(put.path().startsWith("/storage/"));
    // The interrupted PUT received fewer bytes than the file holds.
    EXPECT_LT(put.bodySize, kSize);
    // This gives any request sent after the stop time to arrive before the checks below.
    testing::runEventLoopFor(300ms);
    for (const auto& [id, blob] : service.blobs()) EXPECT_FALSE(blob.stored) << id;
    // No storage PUT completed, and neither the import nor the attach request was sent.
    for (const auto& r : service.requests()) {
      EXPECT_FALSE(r.method == "PUT" && r.path().startsWith("/storage/")) << "a PUT completed";
      EXPECT_NE(r.path(), "/api/v1/imports");
      EXPECT_FALSE(r.path().endsWith("/attach_audio"));
    }
  }
}

TEST_F(LiveTrevioAPIClientTest, StoppingTheConsumerDuringARetryPauseEndsTheUpload) {
  // The client is rebuilt on a manual clock, so pauses last until the test advances it.
  auto o = options();
  auto pauses = std::make_shared<testing::ManualClock>();  // a pause that lasts until moved on
  o.clock = pauses;
  rebuild(o);
  ScriptedReply lost;
  // Every storage PUT is dropped before any body byte is taken, so each attempt fails.
  lost.dropAfterBodyBytes = 0;
  service.script("PUT", "/storage/*", lost);
  auto stream = client().createImport(request(writeFile("a.wav", randomBytes(1000))));
  testing::RunningTask<Drained<ImportEvent>> consumer(drain(std::move(stream)), executor);
  // The wait for the file is on the same clock: moved on until the first attempt has failed.
  ASSERT_TRUE(testing::runEventLoopUntil([&] {
    const auto& log = eventLog.entries();
    if (!log.empty() && log.back().message.starts_with("putToStorage: attempt 1 failed")) {
      return true;
    }
    if (pauses->sleeperCount() > 0) pauses->advance(Duration::milliseconds(100));
    return false;
  })) << ::testing::PrintToString(lines());
  // Exactly one sleeper means the upload is waiting in its retry pause.
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return pauses->sleeperCount() == 1; }));
  consumer.cancel();
  EXPECT_THROW(consumer.wait(), CancellationError);  // the pause never ends by itself
  // The cancel removed the sleeper, so the pause no longer waits on the clock.
  EXPECT_TRUE(testing::runEventLoopUntil([&] { return pauses->sleeperCount() == 0; }));
  pauses->advance(Duration::seconds(1));  // past the 0.5 s pause
  testing::runEventLoopFor(300ms);
  // One PUT only: no second attempt followed the ended pause.
  EXPECT_EQ(service.requestsTo("PUT", "/storage/key-1").size(), 1u);
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/imports").empty());
}

TEST_F(LiveTrevioAPIClientTest, TheFileWaitAndDeleteAreTheServiceClientsOwn) {
  auto api = client();
  const auto path = writeFile("mix.wav", randomBytes(10));
  // A file that exists already is Ready at once, returned with its own path.
  EXPECT_EQ(run(api.waitForFileReady(path, DAWProfile::Stabilization::atomicRenameStandard())),
            (FileReadyOutcome{FileReadyOutcome::Ready{path}}));
  EXPECT_EQ(lines().front(), "waitForFileReady: begin mix.wav exists=true timeout=30s");
  // Never thrown: a file that never comes is an outcome, after the 30 s.
  EXPECT_EQ(run(api.waitForFileReady(pathOf("never.wav"), {})),
            (FileReadyOutcome{FileReadyOutcome::Vanished{}}));
  // rfind from 0 tests only that the line starts with this text; what follows it may vary.
  EXPECT_EQ(lines().back().rfind("waitForFileReady: VANISHED never.wav after 30.0s", 0), 0u)
      << lines().back();

  service.addImport("imp-3");
  run(api.deleteImport("imp-3"));
  // The second delete meets an import already gone and still returns without error.
  run(api.deleteImport("imp-3"));  // gone already: 404 counts as deleted
  EXPECT_TRUE(service.imports.empty());
  // Any other refusal, here a 500, is thrown as an APIError with its status and body.
  service.script("DELETE", "/api/v1/imports/imp-4", ScriptedReply::raw(500, "down"));
  try {
    run(api.deleteImport("imp-4"));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind(APIError{500, "down"}));
  }
}

}  // namespace
}  // namespace trevio
