#include <gtest/gtest.h>

#include <QNetworkCookie>

#include "app/api/SharedCookieJar.h"
#include "tests/support/app/LiveAPIFixture.h"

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

using CookiesTest = testing::LiveAPITest;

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
