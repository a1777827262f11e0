/*
 * Tests the daemon's picker and note routes by sending raw HTTP/1.1 requests over TLS through
 * exchange and comparing the reply bytes in full. SetUp starts the listener with the test identity
 * and seeds the fake service with two projects, one holding a song and one empty, so the picker
 * must list both. The cases cover exact path and method matching, sign-in state, body validation,
 * how service failures map to local status codes, and Origin checks. serviceCalls counts every
 * request the fake service saw, which shows that the rejected requests never left the daemon.
 */
#include <gtest/gtest.h>

#include "tests/app/daemon/DaemonTestSupport.h"

namespace trevio {
namespace {

using testing::ScriptedReply;

// The error replies are expected in exactly this form: a status line and a zero Content-Length.
QByteArray empty(const char* statusLine) {
  return QByteArray("HTTP/1.1 ") + statusLine + "\r\nContent-Length: 0\r\n\r\n";
}

// QByteArray::size counts bytes, so the length stays right for the multibyte UTF-8 name in the
// picker.
QByteArray json(const char* statusLine, const QByteArray& body) {
  return QByteArray("HTTP/1.1 ") + statusLine +
         "\r\nContent-Type: application/json\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Each header in `headers` must end in CRLF; the final CRLF closes the header block. There is no
// Content-Length, so the request has no body.
QByteArray get(const QByteArray& target, const QByteArray& headers = "") {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

QByteArray post(const QByteArray& target, const QByteArray& body, const QByteArray& headers = "") {
  return "POST " + target + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\n" + headers + "\r\n" + body;
}

// The picker and session-note routes over TLS, with the application's web-service client
// talking to the fake service.
class NotesRoutesTest : public testing::DaemonServerTest {
 protected:
  void SetUp() override {
    DaemonServerTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(listenWithTestIdentity());
    // One name contains a slash, which the picker reply escapes as \/, and the other contains a
    // two-byte UTF-8 letter.
    service.projects = {{{"id", "p1"}, {"name", "A/B Album"}, {"slug", "p1"}},
                        {{"id", "p2"}, {"name", "Caf\xc3\xa9"}, {"slug", "p2"}}};
    service.songsByProject["p1"] = {
        {{"id", "s1"}, {"title", "Intro"}, {"slug", "s1"}, {"updated_at", "2024-05-01"}}};
    // An empty song list must still give a project entry with "songs":[].
    service.songsByProject["p2"] = nlohmann::json::array();
  }

  std::size_t serviceCalls() const { return service.requests().size(); }

  // Projects keep the service's order with only id and name, and songs keep only id and title;
  // slug and updated_at are left out.
  const QByteArray picker =
      "{\"projects\":[{\"id\":\"p1\",\"name\":\"A\\/B Album\",\"songs\":[{\"id\":\"s1\","
      "\"title\":\"Intro\"}]},{\"id\":\"p2\",\"name\":\"Caf\xc3\xa9\",\"songs\":[]}]}";
};

TEST_F(NotesRoutesTest, OnlyTheTwoRoutesReachTheWebService) {
  // The expected preflight reply has an empty Allow-Origin value and no Content-Length.
  const QByteArray preflight =
      "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: \r\nAccess-Control-Allow-Methods: "
      "GET, OPTIONS\r\nAccess-Control-Allow-Headers: x-trevio-ring\r\n\r\n";
  struct Case {
    QByteArray request;
    QByteArray reply;
  };
  // A query string is ignored, and a target starting with ?/ still reaches the picker. Otherwise
  // the path and method must match exactly: a trailing slash, other letter case, a lowercase
  // method, HEAD, PUT, or POST to the picker all give 404.
  const Case cases[] = {
      {get("/ableton-notes/picker"), json("200 OK", picker)},
      {get("/ableton-notes/picker?refresh=1"), json("200 OK", picker)},
      {get("?/ableton-notes/picker"), json("200 OK", picker)},
      {get("/ableton-notes/picker/"), empty("404 Not Found")},
      {get("/Ableton-Notes/picker"), empty("404 Not Found")},
      {"get /ableton-notes/picker HTTP/1.1\r\n\r\n", empty("404 Not Found")},
      {"HEAD /ableton-notes/picker HTTP/1.1\r\n\r\n", empty("404 Not Found")},
      {"PUT /ableton-notes HTTP/1.1\r\n\r\n", empty("404 Not Found")},
      {"OPTIONS /ableton-notes HTTP/1.1\r\n\r\n", preflight},
      {get("/ableton-notes"), empty("404 Not Found")},
      {post("/ableton-notes/picker", "{}"), empty("404 Not Found")},
  };
  // Each picker asks the service for the project list and then for the songs of p1 and of p2.
  for (const auto& c : cases) {
    EXPECT_EQ(exchange(c.request), c.reply) << c.request.toStdString();
  }
  // Three pickers of three requests each; nothing else reached the service.
  EXPECT_EQ(serviceCalls(), 9u);
}

TEST_F(NotesRoutesTest, SignedOutBothRoutesAnswer401WithoutAskingTheService) {
  // The server's callback reads signedIn at request time, so no rebuild is needed.
  signedIn = false;
  EXPECT_EQ(exchange(get("/ableton-notes/picker")), empty("401 Unauthorized"));
  EXPECT_EQ(exchange(post("/ableton-notes", "")), empty("401 Unauthorized"));
  // Sign-in is checked before the body, so even text that is not JSON gets 401.
  EXPECT_EQ(exchange(post("/ableton-notes", "{not json")), empty("401 Unauthorized"));
  EXPECT_EQ(serviceCalls(), 0u);
}

TEST_F(NotesRoutesTest, ANoteBodyMustBeAJSONObjectOrArrayAndIsForwardedAsSent) {
  struct Case {
    QByteArray body;
    bool forwarded;
  };
  // Strings, numbers, null, empty and truncated input give 400. Exactly three bodies are
  // forwarded, which is the count checked at the end.
  const Case cases[] = {
      {"", false},     {"\"text\"", false},
      {"42", false},   {"{", false},
      {"[]", true},    {"{}", true},
      {"null", false}, {"{ \"title\" : \"Verse\",\n \"bpm\": 120 }", true},
  };
  for (const auto& c : cases) {
    const QByteArray reply = exchange(post("/ableton-notes", c.body));
    if (c.forwarded) {
      EXPECT_TRUE(reply.startsWith("HTTP/1.1 201 Created\r\n")) << c.body.toStdString();
      // The body reaches the service byte for byte, spaces and newline included.
      EXPECT_EQ(service.requests().back().body, c.body);
    } else {
      EXPECT_EQ(reply, empty("400 Bad Request")) << c.body.toStdString();
    }
  }
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/ableton_session_notes").size(), 3u);
}

TEST_F(NotesRoutesTest, ACreatedNoteIsAnsweredWithItsIdAndPage) {
  const QByteArray reply = exchange(post("/ableton-notes", R"({"title":"Verse"})"));
  // The service's base URL with each slash written as \/, the way the reply's JSON writer emits
  // it.
  const QByteArray body = "{\"id\":\"note-1\",\"url\":\"" +
                          service.baseURL().toString().toUtf8().replace("/", "\\/") +
                          "\\/ableton_session_notes\"}";
  EXPECT_EQ(reply, json("201 Created", body));
}

TEST_F(NotesRoutesTest, ServiceFailuresMapTo401Or502) {
  struct Case {
    const char* name;
    std::function<void()> script;
    QByteArray pickerReply;
    QByteArray noteReply;
  };
  // Each case's scripts are taken up by its own two exchanges, except the last one's, which are
  // scripted with -1 and stay in effect.
  const Case cases[] = {
      {"session refused",
       [&] {
         service.script("GET", "/api/v1/projects", ScriptedReply::raw(401, "{}"));
         service.script("POST", "/api/v1/ableton_session_notes", ScriptedReply::raw(401, "{}"));
       },
       empty("401 Unauthorized"), empty("401 Unauthorized")},
      {"refused on a later request of the picker",
       [&] {
         // A 401 on only the third picker request, the songs of p2, still gives 401. A 403 on the
         // note is not treated like 401 and maps to 502.
         service.script("GET", "/api/v1/projects/p2/songs", ScriptedReply::raw(401, "{}"));
         service.script("POST", "/api/v1/ableton_session_notes", ScriptedReply::raw(403, "{}"));
       },
       empty("401 Unauthorized"), empty("502 Bad Gateway")},
      {"server error",
       [&] {
         service.script("GET", "/api/v1/projects", ScriptedReply::raw(500, "boom"));
         service.script("POST", "/api/v1/ableton_session_notes", ScriptedReply::raw(500, "boom"));
       },
       empty("502 Bad Gateway"), empty("502 Bad Gateway")},
      {"unreadable reply",
       [&] {
         service.script("GET", "/api/v1/projects", ScriptedReply::raw(200, "<html>"));
         // A created reply whose id is a number counts as unreadable and gives 502.
         service.script("POST", "/api/v1/ableton_session_notes",
                        ScriptedReply::json(201, {{"id", 7}}));
       },
       empty("502 Bad Gateway"), empty("502 Bad Gateway")},
      {"connection dropped (the last case: it stays scripted)",
       [&] {
         ScriptedReply drop;
         // The connection drops before any body byte is sent.
         drop.dropAfterBodyBytes = 0;
         // Every attempt: the network layer tries a dropped request again by itself.
         service.script("GET", "/api/v1/projects", drop, -1);
         service.script("POST", "/api/v1/ableton_session_notes", drop, -1);
       },
       empty("502 Bad Gateway"), empty("502 Bad Gateway")},
  };
  for (const auto& c : cases) {
    c.script();
    EXPECT_EQ(exchange(get("/ableton-notes/picker")), c.pickerReply) << c.name;
    EXPECT_EQ(exchange(post("/ableton-notes", "{}")), c.noteReply) << c.name;
  }
}

TEST_F(NotesRoutesTest, APageOfAnotherOriginMayNotUseTheSession) {
  // A form on any web site can post text to this port; the browser names that site.
  const QByteArray foreign = "Origin: https://evil.example\r\nContent-Type: text/plain\r\n";
  // A different origin is refused with 403 before the service is asked.
  EXPECT_EQ(exchange(post("/ableton-notes", "{}", foreign)), empty("403 Forbidden"));
  // An Origin of null is refused as well.
  EXPECT_EQ(exchange(get("/ableton-notes/picker", "Origin: null\r\n")), empty("403 Forbidden"));
  // Which of two origins is the page's cannot be told, even when the last is allowed.
  const QByteArray twoOrigins =
      "Origin: https://evil.example\r\nOrigin: https://trevio.kestan.co\r\n";
  EXPECT_EQ(exchange(post("/ableton-notes", "{}", twoOrigins)), empty("403 Forbidden"));
  // Even two identical allowed origins are refused, so more than one Origin header is never
  // accepted.
  EXPECT_EQ(exchange(get("/ableton-notes/picker",
                         "Origin: https://trevio.kestan.co\r\n"
                         "Origin: https://trevio.kestan.co\r\n")),
            empty("403 Forbidden"));
  EXPECT_EQ(serviceCalls(), 0u);

  // A single Origin header naming the allowed site passes, and the note is created.
  EXPECT_TRUE(exchange(post("/ableton-notes", "{}", "Origin: https://trevio.kestan.co\r\n"))
                  .startsWith("HTTP/1.1 201 Created\r\n"));
}

}  // namespace
}  // namespace trevio
