/*
 * Checks the origins compiled into APIConfig and how the socket, sign-in and endpoint addresses
 * are derived from any base URL.
 */
#include "app/api/APIConfig.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

namespace trevio {
namespace {

TEST(APIConfigTest, CompiledInOrigins) {
  EXPECT_EQ(APIConfig::development().baseURL.toString(), "http://localhost:3000");
  const QUrl production = APIConfig::production().baseURL;
  EXPECT_EQ(production.scheme(), "https");
  EXPECT_FALSE(production.host().isEmpty());
  // A port of -1 means no port is written, so the production origin uses the default port of its
  // scheme.
  EXPECT_EQ(production.port(), -1);
  EXPECT_TRUE(production.path().isEmpty());
  EXPECT_EQ(APIConfig::current(), APIConfig::production());
  EXPECT_EQ(APIConfig::callbackURL().toString(), "trevio://signed-in");
}

TEST(APIConfigTest, PresenceSocketAddress) {
  struct Case {
    const char* base;
    const char* cable;
  };
  // http gives ws, https gives wss, and any other scheme gives ws. Host, port and query stay while
  // the path becomes /cable, so :8443/app/v2?region=eu gives :8443/cable?region=eu.
  const Case cases[] = {
      {"http://localhost:3000", "ws://localhost:3000/cable"},
      {"https://trevio.example", "wss://trevio.example/cable"},
      {"https://trevio.example:8443/app/v2?region=eu", "wss://trevio.example:8443/cable?region=eu"},
      {"ftp://files.example", "ws://files.example/cable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(APIConfig{QUrl(c.base)}.cableURL().toString(), c.cable) << c.base;
  }
}

TEST(APIConfigTest, SignInAddressReturnsToTheCallback) {
  // The base's own query, old=1, is replaced, which leaves return_to as the only item.
  const QUrl url = APIConfig{QUrl("https://trevio.example?old=1")}.signInURL();
  EXPECT_EQ(url.toString(), "https://trevio.example/login?return_to=trevio://signed-in");
  const QUrlQuery query(url);
  EXPECT_EQ(query.queryItems().size(), 1);
  EXPECT_EQ(query.queryItemValue("return_to", QUrl::FullyDecoded), "trevio://signed-in");
}

TEST(APIConfigTest, EndpointsFollowTheOrigin) {
  EXPECT_EQ(APIConfig::development().endpoint("/api/v1/me").toString(),
            "http://localhost:3000/api/v1/me");
  // The result is compared in encoded form, so the escaped slash in a%2Fb must come through
  // without being decoded into a path separator.
  EXPECT_EQ(APIConfig{QUrl("http://127.0.0.1:4000")}
                .endpoint("/api/v1/imports/a%2Fb")
                .toEncoded()
                .toStdString(),
            "http://127.0.0.1:4000/api/v1/imports/a%2Fb");
}

}  // namespace
}  // namespace trevio
