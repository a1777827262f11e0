// The web views' cookies as the API client reads them: the browser engine's own store.
#include <gtest/gtest.h>

#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <memory>

#include "app/platform/QtMainExecutor.h"
#include "app/platform/WebEngineCookieStore.h"
#include "app/windows/WebProfile.h"
#include "tests/support/app/EventLoop.h"

namespace trevio {
namespace {

using testing::runToEnd;

QNetworkCookie cookie(const QByteArray& name, const QByteArray& value) {
  QNetworkCookie c(name, value);
  c.setDomain("trevio.kestan.co");
  c.setPath("/");
  return c;
}

QStringList names(const QList<QNetworkCookie>& cookies) {
  QStringList out;
  for (const auto& c : cookies) out << QString::fromUtf8(c.name() + "=" + c.value());
  out.sort();
  return out;
}

struct WebCookieStoreTest : ::testing::Test {
  std::shared_ptr<QtMainExecutor> executor = std::make_shared<QtMainExecutor>();
  QWebEngineProfile* profile = makeWebProfile({}, nullptr);
  QWebEngineCookieStore& engine = *profile->cookieStore();

  void TearDown() override {
    delete profile;
    executor->drain();
  }
  QStringList read(WebEngineCookieStore& store) {
    return names(runToEnd(store.allCookies(), executor));
  }
};

TEST_F(WebCookieStoreTest, TheFirstReadSeesTheCookiesStoredBefore) {
  engine.setCookie(cookie("_trevio_session", "abc"), QUrl("https://trevio.kestan.co/"));
  WebEngineCookieStore store(*profile, executor);
  EXPECT_EQ(read(store), QStringList{"_trevio_session=abc"});
}

TEST_F(WebCookieStoreTest, FollowsTheEngineAndDeletesInIt) {
  WebEngineCookieStore store(*profile, executor, Duration::milliseconds(100));
  EXPECT_EQ(read(store), QStringList{});  // an empty store answers after the wait
  engine.setCookie(cookie("_trevio_session", "abc"), QUrl("https://trevio.kestan.co/"));
  engine.setCookie(cookie("theme", "dark"), QUrl("https://trevio.kestan.co/"));
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return read(store).size() == 2; }));

  // Deleted as read: the engine keeps a domain cookie under ".trevio.kestan.co".
  for (const auto& c : runToEnd(store.allCookies(), executor)) {
    if (c.name() == "theme") runToEnd(store.deleteCookie(c), executor);
  }
  EXPECT_EQ(read(store), QStringList{"_trevio_session=abc"});
  runToEnd(store.removeAllCookieData(), executor);
  EXPECT_EQ(read(store), QStringList{});
  // A fresh reader of the same engine finds nothing left either.
  WebEngineCookieStore again(*profile, executor, Duration::milliseconds(200));
  EXPECT_EQ(read(again), QStringList{});
}

}  // namespace
}  // namespace trevio
