/*
 * Tests the import calls createImport, attachAudio and deleteImport against the scripted test
 * service, and the helpers that turn replies into results. Each upload first goes through the same
 * file-readiness wait, then a direct upload that yields a signed blob id, then a POST or PUT whose
 * JSON body the tests read back from the service. The tests check which keys appear in a body, the
 * percent-encoding of ids in the path, the log lines, and how failures map to APIError. The
 * reply-conversion tests need no service and use plain TEST.
 */
#include <gtest/gtest.h>

#include "tests/support/app/LiveAPIFixture.h"

namespace trevio {
namespace {

using testing::ScriptedReply;

struct ImportsTest : testing::LiveAPITest {
  std::vector<double> progress;
  // Records each progress value in order, so a test can check that the last one is 1.0.
  ProgressCallback recordProgress() {
    return [this](double p) { progress.push_back(p); };
  }
  // Sets only the three fields a full import needs; every other ImportFields member is left unset.
  TrevioAPI::ImportFields fields(const std::string& path) const {
    TrevioAPI::ImportFields f;
    f.filePath = path;
    f.clientExportID = "export-1";
    f.daw = "ableton_live";
    return f;
  }
  // Reads the first POST to /api/v1/imports. `at(0)` throws if no such request was sent.
  nlohmann::json importBody() const {
    return service.requestsTo("POST", "/api/v1/imports").at(0).json();
  }
  // Collects only the top-level keys, to show which optional fields were left out.
  static std::set<std::string> keys(const nlohmann::json& object) {
    std::set<std::string> out;
    for (const auto& [k, v] : object.items()) out.insert(k);
    return out;
  }
};

TEST_F(ImportsTest, AFullImportWithNothingOptional) {
  const auto path = writeFile("Mix.wav", QByteArray(2048, 'm'));
  const auto reply = run(api->createImport(fields(path), recordProgress()));

  // "signed-blob-1" is the signed id from the service's first direct upload, so the import points
  // at the blob uploaded just before.
  EXPECT_EQ(service.imports.at(reply.importID).blobSignedID, "signed-blob-1");
  // Only these three keys are sent when nothing optional is set; unset fields are omitted rather
  // than sent as null.
  EXPECT_EQ(keys(importBody()),
            (std::set<std::string>{"blob_signed_id", "client_export_id", "daw"}));
  EXPECT_EQ(reply.editURL,
            service.baseURL().toString().toStdString() + "/imports/" + reply.importID + "/edit");
  EXPECT_EQ(progress.back(), 1.0);
  const auto log = lines();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2],
            "createImport: direct upload for Mix.wav (2048 bytes) bpm=nil key=nil source=nil");
  // The log shows the signed id cut short with an ellipsis, so the full id is never written to the
  // log.
  EXPECT_EQ(log[3], "createImport: POST /api/v1/imports (signed_id signed-blob-…)");
}

TEST_F(ImportsTest, AFullImportCarriesMetadataAndDiagnostics) {
  auto f = fields(writeFile("Mix.wav", QByteArray(2048, 'm')));
  f.intendedFilename = "Night Drive.wav";
  f.sessionPath = "/Users/ada/Night Drive.als";
  f.bpm = 124;
  f.key = "A minor";
  // plugins is set to an explicit JSON null, which the body keeps as "plugins": null. Unset
  // fields, by contrast, are dropped.
  f.plugins = JSONValue{JSONValue::Null{}};
  f.metadataSource = "live";
  f.diagnostics =
      BounceDiagnostics{true, "12.1", true, std::nullopt, 4, true, true, true, false, "live"};
  run(api->createImport(f, {}));

  const auto body = importBody();
  EXPECT_TRUE(body.contains("plugins"));
  EXPECT_TRUE(body["plugins"].is_null());
  EXPECT_EQ(body["bpm"], 124);
  // sessionPath is set but no session title is given, and no session_title key is sent.
  EXPECT_FALSE(body.contains("session_title"));
  // Diagnostics travel as a JSON-encoded string inside the body, not as a nested object.
  ASSERT_TRUE(body["desktop_capture_diagnostics"].is_string());
  const auto diagnostics =
      nlohmann::json::parse(body["desktop_capture_diagnostics"].get<std::string>());
  // The std::nullopt field among the ten diagnostics values is left out, so nine keys remain.
  EXPECT_EQ(diagnostics, (nlohmann::json{{"live_running", true},
                                         {"live_version", "12.1"},
                                         {"bridge_responded", true},
                                         {"installed_script_version", 4},
                                         {"restart_needed", true},
                                         {"captured_bpm", true},
                                         {"captured_key", true},
                                         {"captured_plugins", false},
                                         {"metadata_source", "live"}}));
  EXPECT_EQ(lines()[2],
            "createImport: direct upload for Mix.wav (2048 bytes) bpm=124 key=A minor source=live");
}

TEST_F(ImportsTest, TheUploadFollowsTheFileTheWaitSettledOn) {
  const auto aif = writeFile("song.aif", QByteArray(5000, 'a'));
  // Same switch as in the readiness test: at 0.75 s the aif goes and a 3000-byte wav appears, so
  // the upload must name and size the wav.
  clock->at(0.75, [this] {
    std::remove(pathOf("song.aif").c_str());
    writeFile("song.wav", QByteArray(3000, 'w'));
  });
  run(api->createImport(fields(aif), {}));
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/direct_uploads").at(0).json()["blob"]["filename"],
            "song.wav");
  EXPECT_NE(std::find(lines().begin(), lines().end(),
                      "createImport: direct upload for song.wav (3000 bytes) bpm=nil key=nil "
                      "source=nil"),
            lines().end());
}

TEST_F(ImportsTest, AFileThatNeverSettlesFailsWithoutAnyRequest) {
  // Nothing is ever written to this path, so the wait ends as vanished and becomes APIError -1
  // with the "disappeared" text.
  Error error = failure(api->createImport(fields(pathOf("take 1.aif")), {}));
  EXPECT_EQ(*error.as<APIError>(),
            (APIError{-1, "Bounce file disappeared before it finished writing: take 1.aif"}));

  // An empty file times out instead. Both failures happen before any request, which the check on
  // `requests()` confirms.
  TrevioAPI::AttachAudioFields attach{writeFile("take 2.wav", {}), {}, {}, {}, {}};
  error = failure(api->attachAudio("imp-1", attach, {}));
  EXPECT_EQ(*error.as<APIError>(),
            (APIError{-1, "Timed out waiting for bounce file to finalize: take 2.wav"}));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ImportsTest, AttachingUploadsAndPutsToTheEncodedImportPath) {
  // Slash, space, question mark, hash and percent all have to be percent-encoded to stay within
  // one path segment.
  const std::string id = "imp/7 ?#%";
  service.addImport(id);
  TrevioAPI::AttachAudioFields attach{
      writeFile("Mix.wav", QByteArray(4096, 'm')), 98, {}, JSONValue{JSONValue::Array{}}, "live"};
  const auto reply = run(api->attachAudio(id, attach, recordProgress()));

  EXPECT_TRUE(reply.completed);
  EXPECT_EQ(service.imports.at(id).blobSignedID, "signed-blob-1");
  const auto& put = service.requests().back();
  // The request target is encoded, while the log line below shows the raw id.
  EXPECT_EQ(put.target, "/api/v1/imports/imp%2F7%20%3F%23%25/attach_audio");
  // The unset intendedFilename is left out, while the empty plugins array is sent as [].
  EXPECT_EQ(put.json(), (nlohmann::json{{"blob_signed_id", "signed-blob-1"},
                                        {"bpm", 98},
                                        {"plugins", nlohmann::json::array()},
                                        {"metadata_source", "live"}}));
  const auto log = lines();
  EXPECT_EQ(log[2], "attachAudio: direct upload for Mix.wav (4096 bytes) → import imp/7 ?#%");
  EXPECT_EQ(log[3],
            "attachAudio: PUT /api/v1/imports/imp/7 ?#%/attach_audio (signed_id "
            "signed-blob-…)");
  // attachResult turns song_url into a URL under the service base and passes the server's
  // analytics events through.
  const auto result = TrevioAPI::attachResult(reply);
  EXPECT_EQ(result.songURL->string(), service.baseURL().toString().toStdString() + "/songs/song-7");
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(result.events[0].name, "import_created");
}

TEST_F(ImportsTest, ARefusedAttachIsLoggedAndCarriesTheBodyExactly) {
  service.addImport("imp-9");
  const std::string body =
      R"({"error":"Draft already has audio","code":"already_attached","retryable":false})";
  // The service is scripted to refuse with 422 and a raw JSON body. The APIError and the log must
  // carry that body byte for byte, not a parsed message.
  service.script("PUT", "/api/v1/imports/imp-9/attach_audio",
                 ScriptedReply::raw(422, QByteArray::fromStdString(body)));
  TrevioAPI::AttachAudioFields attach{writeFile("Mix.wav", QByteArray(100, 'm')), {}, {}, {}, {}};
  const Error error = failure(api->attachAudio("imp-9", attach, {}));
  EXPECT_EQ(*error.as<APIError>(), (APIError{422, body}));
  EXPECT_EQ(lines().back(), "attachAudio: 422 " + body);
}

TEST_F(ImportsTest, DeletingTreatsAnUnknownImportAsDeleted) {
  service.addImport("a b/c");
  run(api->deleteImport("a b/c"));
  EXPECT_EQ(service.requests().back().target, "/api/v1/imports/a%20b%2Fc");
  // DELETE is sent without a body, so no Content-Type header.
  EXPECT_FALSE(service.requests().back().header("Content-Type"));
  EXPECT_EQ(service.imports.count("a b/c"), 0u);
  // The id is unknown to the service, which answers 404. That counts as success and nothing is
  // logged.
  run(api->deleteImport("gone"));  // 404
  EXPECT_TRUE(lines().empty());

  // A 500 with an empty body is still an error, and its log line ends with an empty body after the
  // status.
  service.script("DELETE", "/api/v1/imports/x", ScriptedReply::raw(500, {}));
  const Error error = failure(api->deleteImport("x"));
  EXPECT_EQ(*error.as<APIError>(), (APIError{500, ""}));
  EXPECT_EQ(lines(), std::vector<std::string>{"deleteImport: 500 "});
}

// Each id reaches the service as exactly the id it is, in one path segment. Ids that cannot
// be one ("..": DELETE /api/v1) are refused before anything is sent.
TEST_F(ImportsTest, EveryIdStaysOnePathSegmentOrIsRefused) {
  // An empty segment means the id must be refused before anything is sent.
  struct Case {
    std::string id;
    std::optional<std::string> segment;  // none: refused
  };
  // "%2E" is encoded to "%252E", so the service gets a literal percent sign and not a dot. Dots
  // only stay bare when the id is more than "." or "..".
  const Case cases[] = {
      {"...", "..."},      {".a", ".a"},         {"a..", "a.."},     {"%2E", "%252E"},
      {"../x", "..%2Fx"},  {"a/..", "a%2F.."},   {"./", ".%2F"},     {"a b", "a%20b"},
      {".", std::nullopt}, {"..", std::nullopt}, {"", std::nullopt},
  };
  const std::string file = writeFile("Mix.wav", QByteArray(100, 'm'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    service.addImport(c.id);
    // "kept" stays registered on every pass, which proves that a delete removes only the targeted
    // id.
    service.addImport("kept");
    // Request count before this case, used to prove that a refused id sends nothing.
    const std::size_t sent = service.requests().size();
    if (c.segment) {
      run(api->deleteImport(c.id));
      EXPECT_EQ(service.requests().back().method, "DELETE");
      EXPECT_EQ(service.requests().back().target.toStdString(), "/api/v1/imports/" + *c.segment);
      EXPECT_EQ(service.imports.count(c.id), 0u);
      EXPECT_EQ(service.imports.count("kept"), 1u);
      continue;
    }
    const APIError refusal{-1, "invalid id in request path: \"" + c.id + "\""};
    EXPECT_EQ(*failure(api->deleteImport(c.id)).as<APIError>(), refusal);
    // attachAudio refuses the same ids, with the same error, before it waits for the file or
    // uploads.
    EXPECT_EQ(*failure(api->attachAudio(c.id, {file, {}, {}, {}, {}}, {})).as<APIError>(), refusal);
    EXPECT_EQ(service.requests().size(), sent);
    EXPECT_EQ(service.imports.count(c.id), 1u);
  }
}

TEST_F(ImportsTest, ADraftPostsItsBodyAndTheReplyBecomesAResult) {
  // The session title comes from SessionInfo's second field; its empty optional sends no session
  // path.
  DraftRequest draft{"Night Drive.wav", SessionInfo{std::nullopt, "Night Drive"}, "export-2",
                     "logic_pro"};
  // A draft skips the upload: the body from makeCreateDraftBody is posted straight to the imports
  // endpoint, and no blob id is sent.
  const auto reply = run(api->postJSON<TrevioAPI::CreateImportResponse>(
      api->apiURL("/api/v1/imports"), TrevioAPI::makeCreateDraftBody(draft).encode()));
  EXPECT_EQ(importBody(), (nlohmann::json{{"intended_filename", "Night Drive.wav"},
                                          {"session_title", "Night Drive"},
                                          {"client_export_id", "export-2"},
                                          {"daw", "logic_pro"}}));
  EXPECT_TRUE(service.imports.at(reply.importID).draft);
  EXPECT_EQ(TrevioAPI::draftResult(reply).editURL.string(), reply.editURL);
}

TEST(ImportRepliesTest, AnEditAddressThatIsNoURLIsAnError) {
  const TrevioAPI::CreateImportResponse bad{"imp-1", "not a url"};
  // Each pair holds a conversion and the exact APIError text it must throw. ADD_FAILURE reports a
  // conversion that returns normally.
  for (auto [convert, text] :
       {std::pair<std::function<void()>, const char*>{[&] { TrevioAPI::importResult(bad); },
                                                      "invalid edit_url in import response"},
        {[&] { TrevioAPI::draftResult(bad); }, "invalid edit_url in draft response"}}) {
    try {
      convert();
      ADD_FAILURE() << "no error for " << text;
    } catch (const Error& e) {
      EXPECT_EQ(*e.as<APIError>(), (APIError{-1, text}));
    }
  }
  const TrevioAPI::CreateImportResponse good{"imp-1", "https://trevio.example/imports/imp-1/edit"};
  EXPECT_EQ(TrevioAPI::importResult(good).editURL.string(), good.editURL);
}

// decode throws on a missing or null "completed" and on an analytics event without a name.
// attachResult then turns a song_url that is no URL into an empty optional instead of throwing.
TEST(ImportRepliesTest, AttachRepliesAreReadStrictlyAndConvertedLeniently) {
  using R = TrevioAPI::AttachAudioResponse;
  EXPECT_EQ(TrevioAPI::attachResult(R::decode({{"completed", true}})),
            (AttachResult{true, std::nullopt, {}}));
  EXPECT_EQ(TrevioAPI::attachResult(R::decode({{"completed", false}, {"song_url", "not a url"}})),
            (AttachResult{false, std::nullopt, {}}));
  EXPECT_EQ(TrevioAPI::attachResult(
                R::decode({{"completed", true}, {"analytics", {{{"name", "song_opened"}}}}})),
            (AttachResult{true, std::nullopt, {ServerAnalyticsEvent{"song_opened", {}}}}));
  for (const auto& bad : {nlohmann::json::object(), nlohmann::json{{"completed", nullptr}},
                          nlohmann::json{{"completed", true}, {"analytics", {{{"x", 1}}}}}}) {
    EXPECT_THROW(R::decode(bad), Error) << bad.dump();
  }
}

}  // namespace
}  // namespace trevio
