// The live authentication, history, updater and capture-log clients, and their composition.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QNetworkCookie>

#include "app/api/LiveClients.h"
#include "app/api/SharedCookieJar.h"
#include "core/runtime/ManualExecutor.h"
#include "tests/support/app/LiveAPIFixture.h"

namespace trevio {
namespace {

using testing::ScriptedReply;

// ---- Authentication ----

struct LiveAuthClientTest : testing::LiveAPITest {
  // Builds a new client on each call; the session state lives in the cookie stores, not in the
  // client.
  AuthClient client() { return liveAuthClient(*api, executor); }
  void signInWebViews() {
    // The test service's sessionCookie is set to the same name and value in SetUp, so only this
    // cookie is accepted.
    QNetworkCookie session("_trevio_session", "s3cr3t");
    session.setDomain("127.0.0.1");
    session.setPath("/");
    session.setHttpOnly(true);
    // The cookie goes only into the web views' store; the check below still has to send it on the
    // API's requests.
    webStore->setCookie(session);
  }
  void SetUp() override {
    LiveAPITest::SetUp();
    service.sessionCookie = "_trevio_session=s3cr3t";
    service.projects = {{{"id", "p1"}, {"name", "Night"}, {"slug", "night"}},
                        {{"id", "p2"}, {"name", "Day"}, {"slug", "day"}}};
  }
};

TEST_F(LiveAuthClientTest, TheWebViewsSessionCookieSignsIn) {
  // Before sign-in, the check returns no user and the /me request has no Cookie header.
  EXPECT_EQ(run(client().check()), std::nullopt);
  EXPECT_FALSE(service.requestsTo("GET", "/api/v1/me").at(0).header("Cookie"));

  signInWebViews();
  // Without an email in the service's user, the signed-in user has an empty email rather than a
  // failed check.
  service.user.erase("email");
  EXPECT_EQ(run(client().check()), (SignedInUser{"user-1", "Ada Lovelace", std::nullopt, 2}));
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/me").size(), 2u);
}

// Only a refused session means signed out; any other failure is thrown with its reason, so a
// sign-in can say why it did not end signed in.
TEST_F(LiveAuthClientTest, ARefusedSessionIsSignedOutAndAnyOtherFailureSaysWhy) {
  signInWebViews();
  // 401 and 403 are the refusals that read as signed out, with no error.
  for (const int status : {401, 403}) {
    service.script("GET", "/api/v1/me", ScriptedReply::json(status, {{"error", "no"}}));
    EXPECT_EQ(run(client().check()), std::nullopt) << status;
  }
  ScriptedReply dropped;
  dropped.dropAfterBodyBytes = 0;
  // The first reply has no "projects", the second has a numeric user id, the third is HTML and the
  // fourth is a 500. Each is an error with a non-empty description, not a signed-out result.
  const ScriptedReply replies[] = {
      ScriptedReply::json(200, {{"user", {{"id", "u"}, {"name", "N"}}}}),  // no "projects"
      ScriptedReply::json(200, {{"user", {{"id", 7}, {"name", "N"}}}, {"projects", {}}}),
      ScriptedReply::raw(200, "<html>"),
      ScriptedReply::raw(500, "down"),
  };
  for (const auto& reply : replies) {
    service.script("GET", "/api/v1/me", reply);
    EXPECT_FALSE(failure(client().check()).localizedDescription().empty())
        << reply.body.toStdString();
  }
  service.script("GET", "/api/v1/me", ScriptedReply::raw(500, "down"));
  EXPECT_EQ(failure(client().check()).localizedDescription(), "HTTP 500: down");
  // No reply at all (every time: the network layer repeats a request on a reused connection).
  service.script("GET", "/api/v1/me", dropped, -1);
  EXPECT_TRUE(failure(client().check()).as<Error::URLLoading>());
}

TEST_F(LiveAuthClientTest, SigningOutClearsTheSessionEverywhere) {
  signInWebViews();
  ASSERT_TRUE(run(client().check()));
  run(client().signOut());
  // Sign-out must empty both the web views' store and the API's own cookie jar. If one of them
  // kept the cookie, the next check would still send it.
  EXPECT_TRUE(webStore->cookies().isEmpty());
  EXPECT_TRUE(api->cookieJar().cookies().isEmpty());
  EXPECT_EQ(run(client().check()), std::nullopt);
  EXPECT_FALSE(service.requestsTo("GET", "/api/v1/me").back().header("Cookie"));
}

// ---- History ----

const Date kNoon{1'714'564'800.0};

struct LiveHistoryClientTest : testing::LiveAPITest {
  // Both the history and the client read `now` through their DateGenerators, so changing it moves
  // every timestamp written later.
  Date now = kNoon;
  std::unique_ptr<ExportHistory> history;
  HistoryClient client;

  void SetUp() override {
    LiveAPITest::SetUp();
    history = std::make_unique<ExportHistory>(eventLog, pathOf("history"),
                                              DateGenerator{[this] { return now; }});
    client = liveHistoryClient(*history, executor, DateGenerator{[this] { return now; }});
  }
  UUID record(std::string path, std::optional<std::uint64_t> inode) {
    return run(client.record(HistoryRecord{std::move(path), inode, {}, {}, {}, {}}));
  }
  // Keeps only "recorded" lines, so the count shows how many entries were really created rather
  // than matched.
  std::vector<std::string> recordedLines() const {
    std::vector<std::string> out;
    for (const auto& entry : eventLog.entries()) {
      if (entry.message.starts_with("ExportHistory: recorded ")) out.push_back(entry.message);
    }
    return out;
  }
  // Reads the history file back from disk, to prove that each change was saved and not only held
  // in memory.
  std::vector<ExportHistory::Entry> onDisk() const { return testing::entriesOnDisk(*history); }
};

TEST_F(LiveHistoryClientTest, ANewBounceIsEnteredSavedAndLogged) {
  const auto path = writeFile("Mix.wav", QByteArray(1234, 'm'));
  const HistoryRecord r{path,
                        42,
                        SessionInfo{"/Users/ada/Set.als", "Set"},
                        "Night Drive.wav",
                        AbletonSessionMetadata{124, std::nullopt, JSONValue{JSONValue::Array{}}},
                        std::string(R"({"ignored":true})")};
  // The last HistoryRecord member, a JSON string, has no counterpart in the expected entry and is
  // not stored.
  const UUID id = run(client.record(r));

  ExportHistory::Entry expected;
  expected.id = id;
  expected.path = expected.originalPath = path;
  expected.inode = 42;
  expected.sessionPath = "/Users/ada/Set.als";
  expected.sessionTitle = "Set";
  expected.intendedFilename = "Night Drive.wav";
  expected.fileSize = 1234;
  expected.detectedAt = expected.updatedAt = kNoon;
  expected.bpm = 124;
  expected.plugins = JSONValue{JSONValue::Array{}};
  // The source is "live" when session metadata is given; the second record below, without
  // metadata, has none.
  expected.metadataSource = "live";
  EXPECT_EQ(history->entries(), std::vector<ExportHistory::Entry>{expected});
  EXPECT_EQ(onDisk(), history->entries());
  ASSERT_EQ(eventLog.entries().size(), 1u);
  EXPECT_EQ(eventLog.entries()[0].category, EventLog::Category::ableton);
  // A single log line, in the ableton category, naming the path and the inode.
  EXPECT_EQ(eventLog.entries()[0].message, "ExportHistory: recorded " + path + " (inode=42)");

  // No file, no inode: an entry all the same, without a size.
  const UUID missing = record(pathOf("gone.wav"), std::nullopt);
  EXPECT_EQ(history->entries().back().id, missing);
  EXPECT_EQ(history->entries().back().fileSize, std::nullopt);
  EXPECT_EQ(history->entries().back().metadataSource, std::nullopt);
  EXPECT_EQ(history->entries().back().uploadState, ExportHistory::UploadState::pending);
  EXPECT_EQ(recordedLines().back(), "ExportHistory: recorded " + pathOf("gone.wav") + " (inode=?)");
}

TEST_F(LiveHistoryClientTest, TheSameFileIsEnteredOnceByCanonicalPathAndInode) {
  // These two spellings of the same name differ in bytes, so they only match if the path is
  // canonicalized first.
  const std::string composed = "/Music/Caf\u00e9 Mix.wav";     // é precomposed (NFC)
  const std::string decomposed = "/Music/Cafe\u0301 Mix.wav";  // e + combining accent (NFD)

  const UUID first = record(composed, 7);
  EXPECT_EQ(record(composed, 7), first);
  // The NFD spelling with the same inode returns the first id; only one entry and one "recorded"
  // line exist.
  EXPECT_EQ(record(decomposed, 7), first);
  EXPECT_EQ(history->entries().size(), 1u);
  EXPECT_EQ(recordedLines().size(), 1u);

  struct Case {
    const char* what;
    std::string path;
    std::optional<std::uint64_t> inode;
  };
  // An inode on one side only is no match, whichever side has it.
  for (const auto& c : {Case{"no inode", composed, {}}, Case{"another inode", composed, 8},
                        Case{"another name", "/Music/Cafe Mix.wav", 7}}) {
    // Each of these creates a new entry, so the count rises from 1 to 4: no inode, inode 8, and
    // another name.
    EXPECT_NE(record(c.path, c.inode), first) << c.what;
  }
  EXPECT_EQ(history->entries().size(), 4u);
  // Without an inode on either side, the path alone matches.
  EXPECT_EQ(record(decomposed, std::nullopt), history->entries()[1].id);
  EXPECT_EQ(history->entries().size(), 4u);
  EXPECT_EQ(recordedLines().size(), 4u);
}

TEST_F(LiveHistoryClientTest, TheNewestMatchingEntryWinsAndMovedEntriesMatchTheirNewPath) {
  ExportHistory::Entry older;
  older.id = UUID::random();
  older.path = older.originalPath = "/b/take.wav";
  older.inode = 5;
  auto newer = older;
  newer.id = UUID::random();
  history->append(older);
  history->append(newer);
  // Both entries match the path and inode; the one appended later wins.
  EXPECT_EQ(record("/b/take.wav", 5), newer.id);

  // setPath changes only `path`; older's originalPath stays /b/take.wav. The next record at the
  // renamed path still finds older.
  run(client.setPath(older.id, "/b/renamed.wav"));
  EXPECT_EQ(history->entries()[0].path, "/b/renamed.wav");
  EXPECT_EQ(eventLog.entries().back().message,
            "ExportHistory: " + older.id.uuidString() + " path → /b/renamed.wav");
  EXPECT_EQ(record("/b/renamed.wav", 5), older.id);
  // The original path of a moved entry is no match.
  history->updatePath(newer.id, "/b/elsewhere.wav");
  // newer has moved away and older was renamed, so nothing matches at /b/take.wav and a third
  // entry is created.
  EXPECT_NE(record("/b/take.wav", 5), newer.id);
  EXPECT_EQ(history->entries().size(), 3u);
}

TEST_F(LiveHistoryClientTest, UploadStatesAreStoredUnderTheirOwnNames) {
  const UUID id = record(pathOf("a.wav"), 1);
  const std::pair<UploadState, const char*> states[] = {
      {UploadState::uploading, "uploading"},
      {UploadState::uploaded, "uploaded"},
      {UploadState::dismissed, "dismissed"},
      {UploadState::failed, "failed"},
  };
  for (const auto& [state, name] : states) {
    // Each step moves the clock on 60 s, so updatedAt must follow every change while detectedAt
    // stays at noon.
    now = Date{now.secondsSince1970 + 60};
    run(client.setUploadState(id, state));
    ASSERT_EQ(onDisk().size(), 1u);
    EXPECT_EQ(rawValue(onDisk()[0].uploadState), name);
    EXPECT_EQ(onDisk()[0].updatedAt, now);
    EXPECT_EQ(onDisk()[0].detectedAt, kNoon);
  }
  // An id that no entry has changes nothing and raises no error; the last state, "failed", stays.
  run(client.setUploadState(UUID::random(), UploadState::uploaded));  // nobody's: no change
  EXPECT_EQ(rawValue(history->entries()[0].uploadState), "failed");
}

TEST_F(LiveHistoryClientTest, ACallFromAnotherExecutorRunsOnTheMainLoopAndResumesWhereItWas) {
  auto elsewhere = std::make_shared<ManualExecutor>();
  auto answer = std::make_shared<std::optional<UUID>>();
  // The coroutine runs on the ManualExecutor, which runs only when runUntilIdle is called.
  spawn(
      [](HistoryClient c, std::string path, std::shared_ptr<std::optional<UUID>> out) -> Task<> {
        *out = co_await c.record(HistoryRecord{path, 3, {}, {}, {}, {}});
      }(client, pathOf("b.wav"), answer),
      TaskContext{elsewhere, CancelToken::make()});
  elsewhere->runUntilIdle();
  // Running the other executor alone records nothing, because the record itself is done on the
  // main event loop.
  EXPECT_TRUE(history->entries().empty());  // not recorded off the main loop

  ASSERT_TRUE(testing::runEventLoopUntil([&] { return !history->entries().empty(); }));
  // The entry exists, yet the answer stays empty until the other executor runs again, because the
  // caller resumes there.
  EXPECT_FALSE(*answer);  // the caller resumes on its own executor
  elsewhere->runUntilIdle();
  EXPECT_EQ(*answer, history->entries()[0].id);
}

// ---- Updater, capture log and the composition ----

struct CountingUpdater : UpdaterController {
  // Counts calls, so the test can see that the registry's UpdaterClient reaches this object.
  int checks = 0;
  void checkForUpdates() override { ++checks; }
};

using LiveCompositionTest = testing::LiveAPITest;

TEST_F(LiveCompositionTest, TheFiveLiveValuesGoIntoTheRegistryOverTheSameObjects) {
  ExportHistory history(eventLog, pathOf("history"));
  BounceDiagnosticsProbe probe([] { return std::optional<std::int64_t>(); });
  CountingUpdater updater;
  DependencyRegistry registry;
  // writeInto puts five overrides into the registry; the checks below call each one to see that it
  // reaches the same history, updater and API.
  LiveClients::make(*api, history, probe, updater, executor).writeInto(registry);
  EXPECT_TRUE(registry.hasOverride<AuthClient>());
  EXPECT_TRUE(registry.hasOverride<TrevioAPIClient>());
  EXPECT_TRUE(registry.hasOverride<HistoryClient>());
  EXPECT_TRUE(registry.hasOverride<CaptureLog>());
  EXPECT_TRUE(registry.hasOverride<UpdaterClient>());

  registry.get<CaptureLog>().log("upload: panel opened for mix.wav");
  // log returns before the line is written; the line appears only after the main event loop runs.
  EXPECT_TRUE(eventLog.entries().empty());  // returns at once; the line follows on the main loop
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return !eventLog.entries().empty(); }));
  EXPECT_EQ(eventLog.entries()[0].category, EventLog::Category::ableton);
  // Capture-log lines go into the event log with a "[capture] " prefix, in the ableton category.
  EXPECT_EQ(eventLog.entries()[0].message, "[capture] upload: panel opened for mix.wav");

  run(registry.get<UpdaterClient>().checkForUpdates());
  EXPECT_EQ(updater.checks, 1);
  run(registry.get<HistoryClient>().record(HistoryRecord{pathOf("a.wav"), 1, {}, {}, {}, {}}));
  EXPECT_EQ(history.entries().size(), 1u);
  // With no web-view cookie set, the check still makes one /me request through the shared API, and
  // the call is expected to find a user.
  EXPECT_TRUE(run(registry.get<AuthClient>().check()));
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/me").size(), 1u);
}

}  // namespace
}  // namespace trevio
