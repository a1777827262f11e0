// The web views' cookies as the API client reads them: the browser engine's own store, in
// memory and over a profile folder on disk that outlives the process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/QtMainExecutor.h"
#include "app/platform/StoredWebCookies.h"
#include "app/platform/WebEngineCookieStore.h"
#include "app/windows/WebProfile.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/InterruptedWrite.h"
#include "tests/support/app/QtPrinting.h"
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
  std::unique_ptr<WebEngineCookieStore> storeOf(QWebEngineProfile& p,
                                                StoredWebCookies stored = {}) {
    return std::make_unique<WebEngineCookieStore>(
        p, std::move(stored), [this](std::string line) { logged.push_back(std::move(line)); });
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

  // The parts a test plays in processes of their own, over the profile folder it is given.
  static QString givenFolder() { return qEnvironmentVariable("TREVIO_TEST_PROFILE"); }
  static QProcessEnvironment over(const QString& folder, const QStringList& expected = {}) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TREVIO_TEST_PROFILE"), folder);
    environment.insert(QStringLiteral("TREVIO_TEST_EXPECTED"), expected.join(QLatin1Char(' ')));
    return environment;
  }
  // The user signs in (a session for a day) and picks a theme (for this run only); the engine
  // writes them out as the process ends.
  void lastRun() {
    QWebEngineProfile* disk = diskProfile(givenFolder());
    {
      QWebEnginePage page(disk);
      page.load(QUrl(QStringLiteral("about:blank")));
      auto store = storeOf(*disk);
      disk->cookieStore()->setCookie(cookie("_trevio_session", "s3cr3t", tomorrow()), kService);
      disk->cookieStore()->setCookie(cookie("theme", "dark"), kService);
      ASSERT_TRUE(runEventLoopUntil([&] { return read(*store).size() == 2; }));
    }
    delete disk;
  }
  // A later start finds what the engine left once it has let go of its database: it is read
  // from another process, whose locks the engine's SQLite sees.
  static void laterStart() {
    const QStringList expected =
        qEnvironmentVariable("TREVIO_TEST_EXPECTED").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    StoredWebCookies stored;
    EXPECT_TRUE(runEventLoopUntil(
        [&] {
          stored = readStoredWebCookies(givenFolder());
          return stored.problem.empty() && names(stored.cookies) == expected;
        },
        60s))
        << stored.problem << " " << names(stored.cookies).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(testing::integrityOf(givenFolder() + QStringLiteral("/Cookies")), "ok");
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
  if (testing::testPart() == "last run") return lastRun();
  if (testing::testPart() == "later start") return laterStart();
  QTemporaryDir root;
  ASSERT_TRUE(testing::runTestAgain(QStringLiteral("last run"), over(root.path())));
  ASSERT_TRUE(onDisk(root.path(), "_trevio_session"));
  EXPECT_TRUE(readStoredWebCookies(root.path(), tomorrow().addDays(1)).cookies.isEmpty());

  StoredWebCookies stored = readStoredWebCookies(root.path());
  QWebEngineProfile* disk = diskProfile(root.path());
  {
    auto store = storeOf(*disk, std::move(stored));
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
  EXPECT_TRUE(testing::runTestAgain(QStringLiteral("later start"), over(root.path())));
  EXPECT_TRUE(logged.empty());
}

// The application was killed while the engine wrote its cookies: the database holds half of
// the write and the journal that undoes it. The next start reads the session the last finished
// write kept, rolling the rest back as any SQLite client would, and the engine then goes on
// over a sound file.
TEST_F(WebCookieStoreTest, AWriteTheEngineDidNotFinishIsRolledBackAndTheSessionBeforeItRead) {
  if (testing::playsInterruptedWrite()) return;
  if (testing::testPart() == "last run") return lastRun();
  if (testing::testPart() == "later start") return laterStart();
  QTemporaryDir root;
  const QString database = root.filePath(QStringLiteral("Cookies"));
  ASSERT_TRUE(testing::runTestAgain(QStringLiteral("last run"), over(root.path())));
  ASSERT_TRUE(testing::interruptWrite(
      database,
      "UPDATE cookies SET value = 'half-written' WHERE name = '_trevio_session';"
      "DELETE FROM cookies WHERE name = 'theme'"));

  StoredWebCookies stored = readStoredWebCookies(root.path());
  EXPECT_EQ(stored.problem, "");
  EXPECT_EQ(names(stored.cookies), QStringList{"_trevio_session=s3cr3t"});
  EXPECT_FALSE(QFile::exists(database + QStringLiteral("-journal")));
  EXPECT_EQ(testing::integrityOf(database), "ok");

  // What the engine stores now is there at the next start, beside the session.
  QWebEngineProfile* disk = diskProfile(root.path());
  {
    QWebEnginePage page(disk);
    page.load(QUrl(QStringLiteral("about:blank")));
    auto store = storeOf(*disk, std::move(stored));
    disk->cookieStore()->setCookie(cookie("volume", "11", tomorrow()), kService);
    ASSERT_TRUE(runEventLoopUntil([&] { return read(*store).size() == 2; }));
  }
  delete disk;
  EXPECT_TRUE(testing::runTestAgain(QStringLiteral("later start"),
                                    over(root.path(), {"_trevio_session=s3cr3t", "volume=11"})));
  EXPECT_TRUE(logged.empty());
}

// A database that cannot be read is said, and the store goes on with what the engine announces.
// Nothing but a regular file of a size the engine writes is opened: the start waits for the read.
TEST_F(WebCookieStoreTest, AStoreThatCannotBeReadIsSaid) {
  const auto file = [](const QString& path, qint64 size) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(4096, 'x')) == 4096 && f.resize(size);
  };
  const struct {
    const char* what;
    std::function<bool(const QString& database)> make;
    QString problem;  // %1: the database's path
  } cases[] = {
      {"damaged", [&](const QString& db) { return file(db, 4096); },
       "cannot read %1: file is not a database"},
      {"larger than any the engine writes",
       [&](const QString& db) { return file(db, (qint64{32} << 20) + 1); },
       "%1 is larger than 32 MiB"},
      {"a FIFO", [](const QString& db) { return ::mkfifo(QFile::encodeName(db), 0600) == 0; },
       "%1 is not a regular file"},
      {"a link",
       [&](const QString& db) {
         return file(db + QStringLiteral(".real"), 4096) &&
                QFile::link(db + QStringLiteral(".real"), db);
       },
       "%1 is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir root;
    const QString database = root.filePath(QStringLiteral("Cookies"));
    ASSERT_TRUE(c.make(database));
    logged.clear();
    QWebEngineProfile* disk = diskProfile(root.path());
    {
      auto store = storeOf(*disk, readStoredWebCookies(root.path()));
      EXPECT_EQ(read(*store), QStringList{});
    }
    delete disk;
    const std::string prefix = "Web session: couldn't read the cookies stored by the last run — ";
    EXPECT_EQ(logged, (std::vector<std::string>{prefix + c.problem.arg(database).toStdString()}));
  }
}

}  // namespace
}  // namespace trevio
