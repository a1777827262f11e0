/*
 * Tests the request path shared by every call of the API client, against the fake service. Replies
 * with a status from 200 to 299 are decoded strictly into records. Any other status becomes an
 * APIError carrying the status and, when it is readable text, the body, and adds one log line with
 * the decoded path. The tests also cover the headers sent with GET and POST, the inactivity
 * timeout, a port with nothing listening, and cancellation from the main thread or from another
 * thread after the client is gone.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <thread>

#include "tests/support/app/LiveAPIFixture.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedReply;

struct RequestFrameTest : testing::LiveAPITest {
  // The address of the request most tests here make; each test scripts or fills the fake service's
  // reply to it.
  QUrl me() const { return api->apiURL("/api/v1/me"); }
};

TEST_F(RequestFrameTest, GetCarriesTheCommonHeadersAndDecodesTheReply) {
  // The extra key in the project is ignored when decoding.
  service.projects = {{{"id", "p1"}, {"name", "Album"}, {"slug", "album"}, {"extra", true}}};
  const auto reply = run(api->getJSON<TrevioAPI::MeResponse>(me()));
  EXPECT_EQ(reply.user, (TrevioAPI::User{"user-1", "Ada Lovelace", "ada@example.com", {}, {}}));
  EXPECT_EQ(reply.projects, (std::vector<TrevioAPI::ProjectSummary>{{"p1", "Album", "album"}}));

  const auto requests = service.requestsTo("GET", "/api/v1/me");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Trevio-App-Version"), QByteArray("0"));
  EXPECT_EQ(requests[0].header("Accept"), QByteArray("application/json"));
  // No Authorization or Content-Type header is sent on a GET without a body.
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_FALSE(requests[0].header("Content-Type"));
  // A successful request adds nothing to the log.
  EXPECT_TRUE(lines().empty());
}

TEST_F(RequestFrameTest, OnlyTwoHundredsAreAccepted) {
  struct Case {
    int status;
    bool accepted;
  };
  // 200, 201 and 299 are inside the accepted range; 300, 401, 404 and 500 are outside it.
  for (const Case c : {Case{200, true}, Case{201, true}, Case{299, true}, Case{300, false},
                       Case{401, false}, Case{404, false}, Case{500, false}}) {
    // The log is cleared for each case, so each refusal must produce exactly one line.
    eventLog.setEntries({});
    // The same JSON is sent with every status, so a refused reply's body is this JSON as the
    // service wrote it.
    service.script("GET", "/api/v1/me",
                   ScriptedReply::json(
                       c.status, {{"user", service.user}, {"projects", nlohmann::json::array()}}));
    if (c.accepted) {
      EXPECT_NO_THROW(run(api->getJSON<TrevioAPI::MeResponse>(me()))) << c.status;
      EXPECT_TRUE(lines().empty());
      continue;
    }
    const Error error = failure(api->getJSON<TrevioAPI::MeResponse>(me()));
    ASSERT_TRUE(error.as<APIError>()) << c.status;
    EXPECT_EQ(error.as<APIError>()->status, c.status);
    // The keys are in alphabetical order because the JSON library sorts object keys when writing.
    const std::string body =
        R"({"projects":[],"user":{"email":"ada@example.com","id":"user-1","name":"Ada Lovelace"}})";
    EXPECT_EQ(error.as<APIError>()->body, body);
    // The log line is "API <path> → <status> <body>".
    EXPECT_EQ(lines(), std::vector<std::string>{"API /api/v1/me → " + std::to_string(c.status) +
                                                " " + body});
  }
}

TEST_F(RequestFrameTest, RefusedBodiesThatAreNotTextOrEmpty) {
  // A body that can't be read as text comes back as no body, and the description then has no
  // colon.
  service.script("GET", "/api/v1/me", ScriptedReply::raw(500, QByteArray("\xff\xfe oops", 7)));
  Error error = failure(api->getJSON<TrevioAPI::MeResponse>(me()));
  EXPECT_EQ(*error.as<APIError>(), (APIError{500, std::nullopt}));
  EXPECT_EQ(error.localizedDescription(), "HTTP 500");

  // An empty body is kept as empty text, so the description ends in ": ".
  service.script("GET", "/api/v1/me", ScriptedReply::raw(404, {}));
  error = failure(api->getJSON<TrevioAPI::MeResponse>(me()));
  EXPECT_EQ(*error.as<APIError>(), (APIError{404, ""}));
  EXPECT_EQ(error.localizedDescription(), "HTTP 404: ");
  // Both refusals are logged, each with a trailing space where its body would go.
  EXPECT_EQ(lines(), (std::vector<std::string>{"API /api/v1/me → 500 ", "API /api/v1/me → 404 "}));
}

TEST_F(RequestFrameTest, TheLogLineShowsTheDecodedPath) {
  // pathSegment encodes the space in "my set", and the log line below shows it decoded.
  const auto url = api->apiURL("/api/v1/projects/" + TrevioAPI::pathSegment("my set") + "/songs");
  const Error error = failure(api->getJSON<TrevioAPI::SongsResponse>(url));
  EXPECT_EQ(error.as<APIError>()->status, 404);
  EXPECT_EQ(lines(), std::vector<std::string>{
                         R"(API /api/v1/projects/my set/songs → 404 {"error":"no such project"})"});
}

TEST_F(RequestFrameTest, ReplyRecordsAreReadStrictly) {
  struct Case {
    nlohmann::json reply;
    bool decodes;
  };
  // A missing name, an id given as a number, missing projects or projects set to null all fail. An
  // email that is null or absent decodes as empty.
  const Case cases[] = {
      {{{"user", {{"id", "u"}, {"name", "N"}}}, {"projects", nlohmann::json::array()}}, true},
      {{{"user", {{"id", "u"}, {"name", "N"}, {"email", nullptr}}},
        {"projects", nlohmann::json::array()}},
       true},
      {{{"user", {{"id", "u"}}}, {"projects", nlohmann::json::array()}}, false},
      {{{"user", {{"id", 7}, {"name", "N"}}}, {"projects", nlohmann::json::array()}}, false},
      {{{"user", {{"id", "u"}, {"name", "N"}}}}, false},
      {{{"user", {{"id", "u"}, {"name", "N"}}}, {"projects", nullptr}}, false},
  };
  for (const auto& c : cases) {
    service.script("GET", "/api/v1/me", ScriptedReply::json(200, c.reply));
    if (c.decodes) {
      const auto reply = run(api->getJSON<TrevioAPI::MeResponse>(me()));
      EXPECT_EQ(reply.user.email, std::nullopt);
    } else {
      const Error error = failure(api->getJSON<TrevioAPI::MeResponse>(me()));
      EXPECT_EQ(error.domain(), "NSCocoaErrorDomain") << c.reply.dump();
    }
  }
  // A 204 with no body is accepted but has nothing to decode, so it fails with the same code as
  // other decode failures.
  service.script("GET", "/api/v1/me", ScriptedReply::raw(204, {}));
  EXPECT_EQ(failure(api->getJSON<TrevioAPI::MeResponse>(me())).code(), 4864);
  // Decode failures on accepted statuses are not logged.
  EXPECT_TRUE(lines().empty());
}

TEST_F(RequestFrameTest, ASilentServerTimesOutAfterTheInactivityLimit) {
  auto o = options();
  o.inactivityTimeout = 300ms;
  rebuild(o);
  ScriptedReply silent;
  silent.neverReply = true;
  service.script("GET", "/api/v1/me", silent);
  // The elapsed time must reach the 300 ms limit before the timeout error appears.
  const auto start = std::chrono::steady_clock::now();
  const Error error = failure(api->getJSON<TrevioAPI::MeResponse>(me()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(*error.as<Error::URLLoading>(),
            (Error::URLLoading{urlErrorCode::timedOut, "The request timed out."}));
  EXPECT_TRUE(lines().empty());
}

TEST_F(RequestFrameTest, AClosedPortCannotBeConnected) {
  QTcpServer closed;
  // Port 0 lets the system pick a free port; closing the server right away leaves nothing
  // listening on it.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const auto port = closed.serverPort();
  closed.close();
  const QUrl url(QString("http://127.0.0.1:%1/api/v1/me").arg(port));
  const Error error = failure(api->getJSON<TrevioAPI::MeResponse>(url));
  EXPECT_EQ(error.as<Error::URLLoading>()->code, urlErrorCode::cannotConnectToHost);
}

// The cancel comes from the main thread, or from another one after the client has gone: it then
// touches nothing of what went with it.
TEST_F(RequestFrameTest, CancellingTheTaskAbortsTheRequest) {
  ScriptedReply silent;
  silent.neverReply = true;
  service.script("GET", "/api/v1/me", silent);
  // The first round cancels on the main thread. The second destroys the client, then cancels from
  // another thread.
  for (const bool fromAnotherThreadAfterTheClient : {false, true}) {
    SCOPED_TRACE(fromAnotherThreadAfterTheClient ? "after the client" : "main thread");
    // The second round reset the client, so it is rebuilt if another round follows.
    if (!api) rebuild(options());
    const std::size_t before = service.requests().size();
    testing::RunningTask<TrevioAPI::MeResponse> running(api->getJSON<TrevioAPI::MeResponse>(me()),
                                                        executor);
    // The cancel comes only after the request has reached the service, so an in-flight request is
    // aborted.
    ASSERT_TRUE(testing::runEventLoopUntil([&] { return service.requests().size() > before; }));
    if (fromAnotherThreadAfterTheClient) {
      api.reset();
      std::thread([&running] { running.cancel(); }).join();
    } else {
      running.cancel();
    }
    EXPECT_THROW(running.wait(10s), CancellationError);  // the silent server holds it 60 s
  }
}

TEST_F(RequestFrameTest, PostSendsCompactJSONWithItsContentType) {
  const auto body = nlohmann::json{
      {"intended_filename", "Mix.wav"}, {"client_export_id", "e1"}, {"daw", "ableton_live"}};
  const auto reply =
      run(api->postJSON<TrevioAPI::CreateImportResponse>(api->apiURL("/api/v1/imports"), body));
  EXPECT_EQ(reply.importID.rfind("imp-", 0), 0u);
  const auto requests = service.requestsTo("POST", "/api/v1/imports");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/json"));
  // The body is the default compact dump of the same JSON, byte for byte.
  EXPECT_EQ(requests[0].body.toStdString(), body.dump());
}

}  // namespace
}  // namespace trevio
