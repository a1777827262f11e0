// The web views' cookies as the API client reads them: the browser engine's own store, in
// memory and over a profile folder on disk that outlives the process.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/QtMainExecutor.h"
#include "app/platform/StoredWebCookies.h"
#include "app/platform/WebEngineCookieStore.h"
#include "app/windows/WebProfile.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/TestAgain.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopUntil;
using testing::runToEnd;

const QUrl kService("https://trevio.kestan.co/");

QNetworkCookie cookie(const QByteArray& name, const QByteArray& value,
                      std::optional<QDateTime> expires = std::nullopt) {
  QNetworkCookie c(name, value);
  c.setDomain("trevio.kestan.co");
  c.setPath("/");
  if (expires) c.setExpirationDate(*expires);
  return c;
}

QStringList names(const QList<QNetworkCookie>& cookies) {
  QStringList out;
  for (const auto& c : cookies) out << QString::fromUtf8(c.name() + "=" + c.value());
  out.sort();
  return out;
}

QDateTime tomorrow() {
  return QDateTime::currentDateTimeUtc().addDays(1);
}

struct WebCookieStoreTest : ::testing::Test {
  std::shared_ptr<QtMainExecutor> executor = std::make_shared<QtMainExecutor>();
  QWebEngineProfile* profile = makeWebProfile({}, nullptr);
  QWebEngineCookieStore& engine = *profile->cookieStore();
  std::vector<std::string> logged;

  void TearDown() override {
    delete profile;
    executor->drain();
  }
  QStringList read(WebEngineCookieStore& store) {
    return names(runToEnd(store.allCookies(), executor));
  }
  std::unique_ptr<WebEngineCookieStore> storeOf(QWebEngineProfile& p) {
    return std::make_unique<WebEngineCookieStore>(
        p, executor, [this](std::string line) { logged.push_back(std::move(line)); });
  }
  // The profile the application keeps on disk, in `folder`.
  static QWebEngineProfile* diskProfile(const QString& folder) {
    return makeWebProfile(QStringLiteral("trevio"), nullptr, folder);
  }
  // Whether the engine's cookie database in `folder` holds `text` yet.
  static bool onDisk(const QString& folder, const QByteArray& text) {
    QFile file(folder + QStringLiteral("/Cookies"));
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
  }
};

// While the engine runs, the store follows what it announces; what is deleted through the
// store is gone from the engine too, for a new reader.
TEST_F(WebCookieStoreTest, FollowsTheEngineAndDeletesInIt) {
  QWebEnginePage page(profile);  // a window of the profile, as when the sign-in is shown
  page.load(QUrl(QStringLiteral("about:blank")));
  auto store = storeOf(*profile);
  EXPECT_EQ(read(*store), QStringList{});
  engine.setCookie(cookie("_trevio_session", "abc"), kService);
  engine.setCookie(cookie("theme", "dark"), kService);
  ASSERT_TRUE(runEventLoopUntil([&] { return read(*store).size() == 2; }));

  // Deleted as read: the engine keeps a domain cookie under ".trevio.kestan.co".
  for (const auto& c : runToEnd(store->allCookies(), executor)) {
    if (c.name() == "theme") runToEnd(store->deleteCookie(c), executor);
  }
  EXPECT_EQ(read(*store), QStringList{"_trevio_session=abc"});
  runToEnd(store->removeAllCookieData(), executor);
  EXPECT_EQ(read(*store), QStringList{});
  EXPECT_FALSE(store->holdsEnginePage());
  // Nothing comes back from the engine either.
  engine.setCookie(cookie("probe", "1"), kService);
  ASSERT_TRUE(runEventLoopUntil([&] { return read(*store) == QStringList{"probe=1"}; }));
}

// The session the engine stored in the last run is what the first read of the next run sees:
// the engine announces cookies it loads from disk to nobody, so the store must find them there.
// A session-only cookie ends with its run; an expired one is not sent.
TEST_F(WebCookieStoreTest, AFreshProcessReadsTheLastingCookiesTheEngineStoredInTheLastRun) {
  if (testing::testPart() == "last run") {
    // Set while a page of the profile is open, and written out as the process ends.
    QWebEngineProfile* disk = diskProfile(qEnvironmentVariable("TREVIO_TEST_PROFILE"));
    {
      QWebEnginePage page(disk);
      page.load(QUrl(QStringLiteral("about:blank")));
      auto store = storeOf(*disk);
      disk->cookieStore()->setCookie(cookie("_trevio_session", "s3cr3t", tomorrow()), kService);
      disk->cookieStore()->setCookie(cookie("theme", "dark"), kService);
      ASSERT_TRUE(runEventLoopUntil([&] { return read(*store).size() == 2; }));
    }
    delete disk;
    return;
  }
  QTemporaryDir root;
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("TREVIO_TEST_PROFILE"), root.path());
  ASSERT_TRUE(testing::runTestAgain(QStringLiteral("last run"), environment));
  ASSERT_TRUE(onDisk(root.path(), "_trevio_session"));
  EXPECT_TRUE(readStoredWebCookies(root.path(), tomorrow().addDays(1)).cookies.isEmpty());

  QWebEngineProfile* disk = diskProfile(root.path());
  {
    auto store = storeOf(*disk);
    EXPECT_EQ(read(*store), QStringList{"_trevio_session=s3cr3t"});
    EXPECT_FALSE(store->holdsEnginePage());
    const auto cookies = runToEnd(store->allCookies(), executor);
    ASSERT_EQ(cookies.size(), 1);
    EXPECT_EQ(cookies[0].domain(), ".trevio.kestan.co");
    EXPECT_EQ(cookies[0].path(), "/");
    EXPECT_FALSE(cookies[0].isSessionCookie());

    // Signing out with no window shown in this run: the next run finds nothing.
    runToEnd(store->removeAllCookieData(), executor);
    EXPECT_EQ(read(*store), QStringList{});
    EXPECT_FALSE(store->holdsEnginePage());
  }
  delete disk;
  EXPECT_TRUE(
      runEventLoopUntil([&] { return readStoredWebCookies(root.path()).cookies.isEmpty(); }, 60s));
  EXPECT_TRUE(logged.empty());
}

// A database that cannot be read is said, and the store goes on with what the engine announces.
TEST_F(WebCookieStoreTest, AStoreThatCannotBeReadIsSaid) {
  QTemporaryDir root;
  QFile damaged(root.filePath(QStringLiteral("Cookies")));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write(QByteArray(4096, 'x'));
  damaged.close();
  QWebEngineProfile* disk = diskProfile(root.path());
  {
    auto store = storeOf(*disk);
    EXPECT_EQ(read(*store), QStringList{});
  }
  delete disk;
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("Web session: couldn't read the cookies stored by the last run — ", 0),
            0u)
      << logged[0];
}

}  // namespace
}  // namespace trevio
