/*
 * Tests the parsing of the daemon's local HTTP requests and the responder built on it.
 * LocalHTTPRequest::parse turns raw bytes into a method, target, body, lower-cased headers and the
 * set of header names seen more than once. contentLength and splitPathAndQuery read values from
 * that result. DaemonResponder then decides from a parsed request whether a ring token is accepted
 * and which fixed reply bytes are sent. Each test is a table of cases compared field by field.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>

#include "app/daemon/DaemonResponder.h"
#include "app/daemon/LocalHTTPRequest.h"
#include "tests/support/app/QtPrinting.h"

namespace trevio {
namespace {

using Headers = std::map<QString, QString>;
using Items = std::map<QString, QString>;

// Builds an expected request in field order: method, target, body, headers keyed by lower-case
// name, and the names that were repeated.
LocalHTTPRequest request(QString method, QString path, QByteArray body, Headers headers,
                         std::set<QString> repeatedHeaders = {}) {
  return {std::move(method), std::move(path), std::move(body), std::move(headers),
          std::move(repeatedHeaders)};
}

TEST(LocalHTTPRequestTest, ParsesHeadsLiterally) {
  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<LocalHTTPRequest> expected;
  };
  // The request line is split into tokens on runs of spaces. Fewer than two tokens fail, the
  // version and any extra tokens are ignored, and the method keeps its case. Header lines split
  // only at CRLF and at their first colon, both sides are trimmed of Unicode spaces, and a later
  // repeat overwrites the value while its name is noted. Without a blank line the whole input is
  // head; otherwise every byte after the first blank line is body, even invalid UTF-8.
  const Case cases[] = {
      {"plain GET", "GET /x HTTP/1.1\r\nHost: a\r\n\r\n",
       request("GET", "/x", {}, Headers{{"host", "a"}})},
      {"only a method", "GET\r\n\r\n", std::nullopt},
      {"empty head", "\r\n\r\n", std::nullopt},
      {"head not UTF-8", "GET /\xff HTTP/1.1\r\n\r\n", std::nullopt},
      {"method kept as written", "options /ring?ring=t HTTP/1.1\r\n\r\n",
       request("options", "/ring?ring=t", {}, {})},
      {"runs of spaces, version ignored", "  GET   /x  HTTP/9 extra\r\n\r\n",
       request("GET", "/x", {}, {})},
      {"later header wins, values trimmed, the repetition noted",
       "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length:  7 \r\n\r\n",
       request("POST", "/", {}, Headers{{"content-length", "7"}}, {"content-length"})},
      {"first colon splits, lines without one skipped",
       "GET / HTTP/1.1\r\nX-A: b: c\r\nno colon here\r\n\r\n",
       request("GET", "/", {}, Headers{{"x-a", "b: c"}})},
      {"a lone LF stays in its line", "GET / HTTP/1.1\r\nX-A: v\n\r\n\r\n",
       request("GET", "/", {}, Headers{{"x-a", "v\n"}})},
      {"Unicode spaces trimmed, names lower-cased",
       "GET / HTTP/1.1\r\n\tX-\xc3\x9c : \xc2\xa0wert\xc2\xa0\r\n\r\n",
       request("GET", "/", {}, Headers{{QString::fromUtf8("x-\xc3\xbc"), "wert"}})},
      {"no blank line: all head", "GET /only HTTP/1.1", request("GET", "/only", {}, {})},
      {"body is everything after the first blank line", "POST /n HTTP/1.1\r\n\r\nab\r\n\r\ncd\xff",
       request("POST", "/n", "ab\r\n\r\ncd\xff", {})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalHTTPRequest::parse(c.bytes), c.expected) << c.name;
  }
}

TEST(LocalHTTPRequestTest, ContentLengthIsAStrictDecimalOrZero) {
  struct Case {
    std::optional<QString> header;
    std::int64_t expected;
  };
  // Only an optional sign followed by decimal digits within the signed 64-bit range counts, and a
  // negative value comes back as given. Other text, values one past either limit, and an absent
  // header all give 0. There is no trimming, so " " and "1 2" give 0.
  const Case cases[] = {
      {"12", 12},
      {"+5", 5},
      {"-3", -3},
      {"0", 0},
      {"5a", 0},
      {"1 2", 0},
      {" ", 0},
      {"", 0},
      {"+", 0},
      {"0x10", 0},
      {"1234567890123456789012345", 0},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", 0},
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    LocalHTTPRequest post = request("POST", "/", {}, {});
    if (c.header) post.headers["content-length"] = *c.header;
    EXPECT_EQ(post.contentLength(), c.expected) << c.header.value_or("(absent)").toStdString();
  }
}

TEST(LocalHTTPRequestTest, SplitsPathAndQueryItems) {
  struct Case {
    QString target;
    QString path;
    Items items;
  };
  // The path is everything before the first "?", even when that is empty. Pairs split on "&", and
  // a pair lacking "=", or with an empty name or value, is dropped. A later repeat overrides an
  // earlier one, so "ring=plain" wins over "ring=a%20b". Names are not decoded, so "%61" stays.
  // Values decode when the result is valid UTF-8, as "%C3%BC" does, while "%zz", "%4", a lone
  // "%C3" and "+" stay as written.
  const Case cases[] = {
      {"/p", "/p", {}},
      {"/ring?ring=a%20b&x=1&ring=plain", "/ring", {{"ring", "plain"}, {"x", "1"}}},
      {"/ring?ring=tok%2Fen&x=1", "/ring", {{"ring", "tok/en"}, {"x", "1"}}},
      {"/ring?ring=", "/ring", {}},
      {"/p?a==b", "/p", {{"a", "=b"}}},
      {"/p?=a=b", "/p", {{"a", "b"}}},
      {"/p?a&=b&==", "/p", {}},
      {"/p?a=1&&b=2", "/p", {{"a", "1"}, {"b", "2"}}},
      {"/p?%61=1", "/p", {{"%61", "1"}}},
      {"/p?a=%zz&b=%4", "/p", {{"a", "%zz"}, {"b", "%4"}}},
      {"/p?a=%C3", "/p", {{"a", "%C3"}}},
      {"/p?a=%C3%BC", "/p", {{"a", QString::fromUtf8("\xc3\xbc")}}},
      {"/p?a=b+c", "/p", {{"a", "b+c"}}},
      {"?/x?y=1", "", {{"/x?y", "1"}}},
  };
  for (const auto& c : cases) {
    const auto [path, items] = splitPathAndQuery(c.target);
    EXPECT_EQ(path, c.path) << c.target.toStdString();
    EXPECT_EQ(items, c.items) << c.target.toStdString();
  }
}

TEST(DaemonResponderTest, RingsOnlyOnAnAllowedPreflightAndAnswersWithFixedTexts) {
  // Origins are allowed by exact string, so a trailing slash or a different letter case makes an
  // origin foreign.
  const DaemonResponder responder{{"http://localhost:3000", "https://trevio.kestan.co"}};
  const QByteArray preflightFor = "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: ";
  const QByteArray preflightRest =
      "\r\nAccess-Control-Allow-Methods: GET, OPTIONS\r\nAccess-Control-Allow-Headers: "
      "x-trevio-ring\r\n\r\n";
  const auto preflight = [&](const QByteArray& origin) {
    return preflightFor + origin + preflightRest;
  };
  const auto shortReply = [&](const QByteArray& origin) {
    return preflightFor + origin + "\r\n\r\n";
  };
  const QByteArray notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

  struct Case {
    const char* name;
    QByteArray request;
    std::optional<QString> ring;
    QByteArray reply;
  };
  // A ring value comes only from an OPTIONS request, with the method in capitals, to /ring, with a
  // non-empty ring and one allowed Origin. OPTIONS to /ring or to another path gets the full
  // preflight, other methods to /ring get the short 204, and the rest get the empty 404.
  // Allow-Origin echoes the origin only when it is allowed, and a repeated Origin header counts as
  // none, even when both copies are allowed.
  const Case cases[] = {
      {"allowed preflight",
       "OPTIONS /ring?ring=tok HTTP/1.1\r\nOrigin: https://trevio.kestan.co\r\n\r\n", "tok",
       preflight("https://trevio.kestan.co")},
      {"development origin, header name in capitals, encoded token",
       "OPTIONS /ring?x=1&ring=a%2Fb HTTP/1.1\r\nORIGIN: http://localhost:3000\r\n\r\n", "a/b",
       preflight("http://localhost:3000")},
      {"trailing slash",
       "OPTIONS /ring?ring=tok HTTP/1.1\r\nOrigin: https://trevio.kestan.co/\r\n\r\n", std::nullopt,
       preflight("")},
      {"other case", "OPTIONS /ring?ring=tok HTTP/1.1\r\nOrigin: HTTPS://TREVIO.KESTAN.CO\r\n\r\n",
       std::nullopt, preflight("")},
      {"no origin", "OPTIONS /ring?ring=tok HTTP/1.1\r\n\r\n", std::nullopt, preflight("")},
      {"empty ring", "OPTIONS /ring?ring= HTTP/1.1\r\nOrigin: https://trevio.kestan.co\r\n\r\n",
       std::nullopt, preflight("https://trevio.kestan.co")},
      {"other path", "OPTIONS /other?ring=tok HTTP/1.1\r\nOrigin: https://trevio.kestan.co\r\n\r\n",
       std::nullopt, preflight("https://trevio.kestan.co")},
      {"GET of /ring", "GET /ring?ring=tok HTTP/1.1\r\nOrigin: https://trevio.kestan.co\r\n\r\n",
       std::nullopt, shortReply("https://trevio.kestan.co")},
      {"POST of /ring from elsewhere",
       "POST /ring HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n", std::nullopt, shortReply("")},
      {"lower-case options",
       "options /ring?ring=tok HTTP/1.1\r\nOrigin: https://trevio.kestan.co\r\n\r\n", std::nullopt,
       shortReply("https://trevio.kestan.co")},
      {"anything else", "GET /x HTTP/1.1\r\n\r\n", std::nullopt, notFound},
      {"two origins, both allowed",
       "OPTIONS /ring?ring=tok HTTP/1.1\r\nOrigin: https://trevio.kestan.co\r\n"
       "Origin: https://trevio.kestan.co\r\n\r\n",
       std::nullopt, preflight("")},
      {"an allowed origin after a foreign one",
       "GET /ring?ring=tok HTTP/1.1\r\nOrigin: https://evil.example\r\n"
       "origin: http://localhost:3000\r\n\r\n",
       std::nullopt, shortReply("")},
  };
  for (const auto& c : cases) {
    // The ASSERT stops the whole test at the first head that fails to parse, since every case here
    // is meant to parse.
    const auto request = LocalHTTPRequest::parse(c.request);
    ASSERT_TRUE(request) << c.name;
    EXPECT_EQ(responder.ringValue(*request), c.ring) << c.name;
    EXPECT_EQ(responder.responseText(*request), c.reply) << c.name;
  }
}

}  // namespace
}  // namespace trevio
