#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkCookie>
#include <algorithm>
#include <chrono>
#include <functional>

#include "app/api/SharedCookieJar.h"
#include "tests/support/app/LiveAPIFixture.h"
#include "tests/support/app/StoredCookies.h"

namespace trevio {
namespace {

using testing::ScriptedReply;

QNetworkCookie cookie(const char* name, const char* value, bool httpOnly, bool secure) {
  QNetworkCookie c(name, value);
  c.setDomain("127.0.0.1");
  c.setPath("/");
  c.setHttpOnly(httpOnly);
  c.setSecure(secure);
  return c;
}

// A web store that hands out the cookies it was given, as they are: a browser profile can hold
// many, and ones that no browser would send.
class GivenWebCookies : public WebCookieStore {
 public:
  explicit GivenWebCookies(QList<QNetworkCookie> cookies) : cookies(std::move(cookies)) {}
  Task<QList<QNetworkCookie>> allCookies() override { co_return cookies; }
  Task<> deleteCookie(QNetworkCookie) override { co_return; }
  Task<> removeAllCookieData() override { co_return; }

  QList<QNetworkCookie> cookies;
};

QStringList contents(const QList<QNetworkCookie>& cookies) {
  QStringList out;
  for (const auto& c : cookies) {
    out << QString::fromUtf8(c.name() + "=" + c.value()) + "@" + c.domain() + c.path();
  }
  return out;
}

// Many at once stores what one at a time stores: later ones replace earlier ones with their
// name, domain and path wherever they stand, and an expired one only removes.
TEST(SharedCookieJarTest, InsertingManyAtOnceStoresWhatInsertingEachInTurnStores) {
  const auto make = [](const char* name, const char* value, const char* domain = "a.test",
                       const char* path = "/", int expiresInDays = 1) {
    QNetworkCookie c(name, value);
    c.setDomain(domain);
    c.setPath(path);
    if (expiresInDays != 0) {
      c.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(expiresInDays));
    }
    return c;
  };
  const QList<QNetworkCookie> before{make("session", "old"), make("theme", "dark"),
                                     make("session", "other-path", "a.test", "/x"),
                                     make("gone", "soon"), make("kept", "1", "b.test")};
  const QList<QNetworkCookie> inserted{
      make("session", "new"),
      make("fresh", "1"),
      make("fresh", "2"),
      make("gone", "", "a.test", "/", -1),
      make("never", "", "a.test", "/", -1),
      make("theme", "light", "a.test", "/", 0),  // for this run only
      make("session", "newest")};

  SharedCookieJar eachInTurn;
  SharedCookieJar atOnce;
  for (const auto& c : before) {
    eachInTurn.insertCookie(c);
    atOnce.insertCookie(c);
  }
  for (const auto& c : inserted) eachInTurn.insertCookie(c);
  atOnce.insertCookies(inserted);
  EXPECT_EQ(contents(atOnce.cookies()), contents(eachInTurn.cookies()));
  EXPECT_EQ(contents(atOnce.cookies()),
            (QStringList{"session=other-path@a.test/x", "kept=1@b.test/", "fresh=2@a.test/",
                         "theme=light@a.test/", "session=newest@a.test/"}));
}

// The jar holds no more than a browser holds, its own cookies counted: those servers set in
// their answers go before the cookies inserted, which count as used last.
TEST(SharedCookieJarTest, TheJarKeepsWhatABrowserKeepsItsOwnCookiesCounted) {
  const auto make = [](const QString& name, const QString& domain) {
    QNetworkCookie c(name.toUtf8(), "v");
    c.setDomain(domain);
    c.setPath(QStringLiteral("/"));
    return c;
  };
  SharedCookieJar jar;
  for (int i = 0; i < 200; ++i) jar.insertCookie(make(QStringLiteral("own%1").arg(i), "a.test"));
  jar.insertCookie(make(QStringLiteral("other"), QStringLiteral("b.test")));
  jar.insertCookies({make(QStringLiteral("synced"), QStringLiteral(".a.test"))});
  const QList<QNetworkCookie> kept = jar.cookies();
  ASSERT_EQ(kept.size(), 181);
  EXPECT_EQ(kept.front().name(), "own21");
  EXPECT_EQ(kept[kept.size() - 2].name(), "other");
  EXPECT_EQ(kept.back().name(), "synced");
}

using CookiesTest = testing::LiveAPITest;

// What no browser would keep never reaches a request: bytes that would end the cookie header
// and start lines of their own, or a cookie too large to go with every request. Said once,
// without its value; the rest is copied as ever.
TEST_F(CookiesTest, CookiesNoBrowserWouldSendAreNotCopiedAndSaidOnce) {
  const QByteArray large(4096 - 5, 'v');  // with the name "large", exactly as much as is kept
  const struct {
    QByteArray name;
    QByteArray value;
    bool copied;
  } cases[] = {
      {"_trevio_session", "s3cr3t", true},
      {"large", large, true},
      {"larger", large, false},
      {"crlf", "a\r\nX-Injected: yes", false},
      {"line\nbreak", "v", false},
      {"nul", QByteArray("a\0b", 3), false},
      {"tab", "a\tb", false},
      {"del", "a\x7f", false},
  };
  QList<QNetworkCookie> given;
  for (const auto& c : cases) given.append(cookie(c.name.constData(), "", false, false));
  for (qsizetype i = 0; i < given.size(); ++i) given[i].setValue(cases[i].value);
  auto o = options();
  o.webDataStore = std::make_shared<GivenWebCookies>(given);
  rebuild(o);

  EXPECT_EQ(run(api->syncCookies()), 2);
  EXPECT_EQ(run(api->syncCookies()), 2);
  QStringList copied;
  for (const auto& c : api->cookieJar().cookies()) copied << QString::fromUtf8(c.name());
  EXPECT_EQ(copied, (QStringList{"_trevio_session", "large"}));
  const std::string said =
      "Cookie sync: 6 not copied: a browser keeps no cookie with a control character or over "
      "4096 bytes (the first: name=larger domain=127.0.0.1 path=/)";
  const auto logged = lines();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), said), 1);
  for (const auto& line : logged) {
    EXPECT_EQ(line.find("X-Injected"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }

  run(api->getJSON<TrevioAPI::MeResponse>(api->apiURL("/api/v1/me")));
  const auto request = service.requestsTo("GET", "/api/v1/me").at(0);
  EXPECT_FALSE(request.header("X-Injected"));
  const QByteArray sent = request.header("Cookie").value_or("");
  EXPECT_TRUE(sent.contains("_trevio_session=s3cr3t")) << sent.toStdString();
  EXPECT_TRUE(sent.contains("large=" + large));
  EXPECT_FALSE(sent.contains("larger"));
}

// The sync takes a time that grows with the number of cookies the profile holds, not with its
// square: the event loop, and with it the local server and a quit, wait for it.
TEST_F(CookiesTest, ACopyOfManyCookiesTakesNoLongerThanTheirCount) {
  QList<QNetworkCookie> given;
  given.reserve(100'000);
  for (int i = 0; i < 100'000; ++i) {
    QNetworkCookie c = cookie(("c" + QByteArray::number(i)).constData(), "v", false, false);
    c.setDomain(QStringLiteral("h%1.test").arg(i % 1'000));
    given.append(c);
  }
  auto o = options();
  o.webDataStore = std::make_shared<GivenWebCookies>(given);
  rebuild(o);

  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(run(api->syncCookies()), 3'300);
  EXPECT_EQ(run(api->syncCookies()), 3'300);  // every one replaces its copy
  // One at a time, each insertion searched the whole jar: minutes for these, several times more
  // under the sanitizers, which also slow the one pass down.
#if __has_feature(address_sanitizer)
  EXPECT_LT(timer.elapsed(), 60'000);
#else
  EXPECT_LT(timer.elapsed(), 20'000);
#endif
  EXPECT_EQ(api->cookieJar().cookies().size(), 3'300);
}

// Of a profile's cookies the API's jar keeps what a browser keeps: at most 180 for one host and
// 3,300 in all, those used last. Every request walks the whole jar, and Qt sorts the cookies one
// request matches in a time that grows with the square of their number. What is left out is said
// once, until the number changes.
TEST_F(CookiesTest, OfManyCookiesTheJarKeepsWhatABrowserKeepsAndSaysWhatItLeftOut) {
  const testing::HangGuard guard(std::chrono::seconds(300));
  const auto numbered = [](int count, const std::function<QString(int)>& host) {
    QList<QNetworkCookie> cookies;
    cookies.reserve(count);
    for (int i = 0; i < count; ++i) {
      QNetworkCookie c(QByteArray("flood") + QByteArray::number(i), "v");
      c.setDomain(host(i));
      c.setPath(QStringLiteral("/"));
      cookies.append(c);
    }
    return cookies;
  };
  QNetworkCookie session = cookie("_trevio_session", "s3cr3t", true, false);
  session.setDomain(QStringLiteral(".127.0.0.1"));  // as the engine keeps a domain cookie
  const struct {
    const char* what;
    QList<QNetworkCookie> given;  // least recently used first
    int copied;
    std::string said;
  } cases[] = {
      {"many for the service's host",
       numbered(100'000, [](int) { return QStringLiteral("127.0.0.1"); }) << session, 180,
       "Cookie sync: 99821 not copied: a browser keeps at most 180 cookies for one host and 3300 "
       "in all, those used last (the first: name=flood0 domain=127.0.0.1 path=/)"},
      {"many hosts",
       numbered(4'000, [](int i) { return QStringLiteral("h%1.test").arg(i % 40); }) << session,
       3'300,
       "Cookie sync: 701 not copied: a browser keeps at most 180 cookies for one host and 3300 "
       "in all, those used last (the first: name=flood0 domain=h0.test path=/)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = std::make_shared<GivenWebCookies>(c.given);
    auto o = options();
    o.webDataStore = store;
    rebuild(o);
    // Every cookie copied is logged: more than the event log keeps.
    std::vector<std::string> said;
    eventLog.onEntry = [&said](const EventLog::Entry& entry) {
      if (entry.message.find(" not copied: a browser keeps at most") != std::string::npos) {
        said.push_back(entry.message);
      }
    };

    EXPECT_EQ(run(api->syncCookies()), c.copied);
    EXPECT_EQ(run(api->syncCookies()), c.copied);
    const auto kept = api->cookieJar().cookies();
    EXPECT_EQ(kept.size(), c.copied);
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(kept.back().name(), "_trevio_session");
    EXPECT_EQ(kept.front().name(), c.given[c.given.size() - c.copied].name());
    EXPECT_EQ(said, std::vector<std::string>{c.said});

    // A request sends the cookies of its host at once.
    QElapsedTimer timer;
    timer.start();
    run(api->getJSON<TrevioAPI::MeResponse>(api->apiURL("/api/v1/me")));
    EXPECT_LT(timer.elapsed(), 5'000);
    const QByteArray sent =
        service.requestsTo("GET", "/api/v1/me").back().header("Cookie").value_or("");
    EXPECT_TRUE(sent.contains("_trevio_session=s3cr3t")) << sent.left(200).toStdString();

    // A new number is said anew.
    store->cookies.prepend(QNetworkCookie("older", "v"));
    store->cookies.front().setDomain(c.given.front().domain());
    run(api->syncCookies());
    EXPECT_EQ(said.size(), 2u);
    eventLog.onEntry = nullptr;
  }
}

TEST_F(CookiesTest, SyncCopiesEveryWebCookieAndNeverLogsAValue) {
  webStore->setCookie(cookie("_trevio_session", "s3cr3t-value", true, false));
  webStore->setCookie(cookie("remember_me", "also-secret", false, true));
  webStore->setCookie(cookie("theme", "dark-secret", false, false));

  EXPECT_EQ(run(api->syncCookies()), 3);
  EXPECT_EQ(api->cookieJar().cookies().size(), 3);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Cookie sync: _trevio_session=…  domain=127.0.0.1 path=/ httpOnly=true "
                         "secure=false",
                         "Cookie sync: remember_me=…  domain=127.0.0.1 path=/ httpOnly=false "
                         "secure=true",
                         "Cookie sync: theme=…  domain=127.0.0.1 path=/ httpOnly=false "
                         "secure=false"}));
  for (const auto& line : lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;

  // The session cookie now authenticates API requests (the secure one stays off plain HTTP).
  run(api->getJSON<TrevioAPI::MeResponse>(api->apiURL("/api/v1/me")));
  const auto sent = service.requestsTo("GET", "/api/v1/me").at(0).header("Cookie");
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->indexOf("_trevio_session=s3cr3t-value"), -1);
  EXPECT_EQ(sent->indexOf("remember_me"), -1);
}

TEST_F(CookiesTest, AnEmptyWebStoreCopiesNothing) {
  EXPECT_EQ(run(api->syncCookies()), 0);
  EXPECT_TRUE(lines().empty());
}

TEST_F(CookiesTest, ClearingTheSessionEmptiesBothStores) {
  webStore->setCookie(cookie("_trevio_session", "v", true, false));
  run(api->syncCookies());
  run(api->clearSession());
  EXPECT_TRUE(webStore->cookies().isEmpty());
  EXPECT_TRUE(api->cookieJar().cookies().isEmpty());
  run(api->clearSession());  // both already empty
  run(api->getJSON<TrevioAPI::MeResponse>(api->apiURL("/api/v1/me")));
  EXPECT_FALSE(service.requestsTo("GET", "/api/v1/me").at(0).header("Cookie"));
}

TEST_F(CookiesTest, TheCertificateComesFromItsOwnOriginWhateverTheConfiguration) {
  auto o = options();
  api = std::make_unique<TrevioAPI>(eventLog, APIConfig::development(), o);
  const auto bundle = run(api->fetchDaemonCert());
  EXPECT_EQ(bundle, (TrevioAPI::DaemonCertBundle{"MIIKcQIBAzCC", "2031-01-01T00:00:00Z"}));
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/daemon-cert").size(), 1u);

  service.script("GET", "/api/v1/daemon-cert",
                 ScriptedReply::json(200, {{"pkcs12_b64", "MIIKcQIBAzCC"}}));
  EXPECT_EQ(failure(api->fetchDaemonCert()).code(), 4864);
}

// At launch the certificate is asked for before any account check has copied the web session
// into the API's cookies: it carries the session the browser profile kept all the same.
TEST_F(CookiesTest, TheCertificateRequestCarriesTheWebSessionBeforeAnyCheck) {
  service.sessionCookie = "_trevio_session=s3cr3t";
  webStore->setCookie(cookie("_trevio_session", "s3cr3t", true, false));
  EXPECT_EQ(run(api->fetchDaemonCert()).pkcs12B64, "MIIKcQIBAzCC");
}

}  // namespace
}  // namespace trevio
