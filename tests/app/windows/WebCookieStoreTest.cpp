// The web views' cookies as the API client reads them: the browser engine's own store, in
// memory and over a profile folder on disk that outlives the process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/QtMainExecutor.h"
#include "app/platform/StoredWebCookies.h"
#include "app/platform/WebEngineCookieStore.h"
#include "app/windows/WebProfile.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/InterruptedWrite.h"
#include "tests/support/app/LockedFolder.h"
#include "tests/support/app/QtPrinting.h"
#include "tests/support/app/RenamesMeanwhile.h"
#include "tests/support/app/StoredCookies.h"
#include "tests/support/app/TestAgain.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::HangGuard;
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

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the file at `path` still holds `before`, without reading one that has grown.
::testing::AssertionResult holds(const QString& path, const QByteArray& before) {
  const qint64 size = QFileInfo(path).size();
  if (size != before.size() || contents(path) != before) {
    return ::testing::AssertionFailure() << path.toStdString() << " was changed (" << size
                                         << " bytes, " << before.size() << " before)";
  }
  return ::testing::AssertionSuccess();
}

// Whatever is at `path`, a link included.
bool present(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// What the log says before what was set aside or removed beside a database then read.
const std::string kReadBesideLine =
    "Web session: read the cookies stored by the last run, without the files refused beside their "
    "database — ";
// Why a file beside the database that is not a regular one is refused.
const QString kNotRegular =
    QStringLiteral("it is not a regular file, and no browser engine leaves anything else there");

// Far beyond what any of these tests takes, on a loaded machine and under the sanitizers too.
constexpr std::chrono::seconds kHangLimit(300);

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
  static void lastRun() {
    testing::storeThroughTheEngine(givenFolder(),
                                   {{cookie("_trevio_session", "s3cr3t", tomorrow()), kService},
                                    {cookie("theme", "dark"), kService}});
  }
  // The folder of `root` holds what the last run's engine stored.
  static ::testing::AssertionResult lastRunIn(const QTemporaryDir& root) {
    return testing::runTestAgain(QStringLiteral("last run"), over(root.path()));
  }
  // What the engine stores over the profile in `folder` in this run reaches `store`, and the
  // engine then lets go of it.
  void storeVolumeOver(const QString& folder, StoredWebCookies stored, QStringList expected) {
    QWebEngineProfile* disk = diskProfile(folder);
    {
      QWebEnginePage page(disk);
      page.load(QUrl(QStringLiteral("about:blank")));
      auto store = storeOf(*disk, std::move(stored));
      disk->cookieStore()->setCookie(cookie("volume", "11", tomorrow()), kService);
      expected.append(QStringLiteral("volume=11"));
      expected.sort();
      EXPECT_TRUE(runEventLoopUntil([&] { return read(*store) == expected; }))
          << read(*store).join(QLatin1Char(' ')).toStdString();
    }
    delete disk;
  }
  // Leaves in `made`, beside the database the last run left there, a copy holding a write the
  // engine did not finish and the journal that undoes it, for withUnfinishedWrite. The test must
  // begin with `if (testing::playsInterruptedWrite()) return;`.
  static ::testing::AssertionResult unfinishedWriteIn(const QTemporaryDir& made) {
    const QString unfinished = made.filePath(QStringLiteral("unfinished"));
    if (!QFile::copy(made.filePath(QStringLiteral("Cookies")), unfinished)) {
      return ::testing::AssertionFailure() << "cannot copy the database";
    }
    return testing::interruptWrite(unfinished, "UPDATE cookies SET value = 'half-written'");
  }
  // Puts the unfinished write of `made` (unfinishedWriteIn) and its journal in place of `db`.
  static bool withUnfinishedWrite(const QTemporaryDir& made, const QString& db) {
    const QString unfinished = made.filePath(QStringLiteral("unfinished"));
    return QFile::remove(db) && QFile::copy(unfinished, db) &&
           QFile::copy(unfinished + QStringLiteral("-journal"), db + QStringLiteral("-journal"));
  }
  // A folder of `made` for one case, named after it, holding a copy of the database the last run
  // left in `made`; none where it could not be made.
  static QString caseFolder(const QTemporaryDir& made, const QString& what) {
    const QString folder = made.filePath(what);
    const bool copied =
        QDir().mkpath(folder) &&
        QFile::copy(made.filePath(QStringLiteral("Cookies")), folder + QStringLiteral("/Cookies"));
    return copied ? folder : QString();
  }
  // The database in the folder of the case `what` (caseFolder); none where it could not be made.
  static QString caseDatabase(const QTemporaryDir& made, const QString& what) {
    const QString folder = caseFolder(made, what);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Cookies");
  }
  // What the engine loads from the profile in `folder`, once that is `expected` or it has had the
  // usual time: deleting all it holds, it announces each one, those it loaded from disk too.
  // Before any other profile over the folder in this process, which may still hold the database.
  QStringList heldByTheEngine(const QString& folder, const QStringList& expected) {
    QWebEngineProfile* disk = diskProfile(folder);
    QStringList removed;
    {
      QWebEnginePage page(disk);
      page.load(QUrl(QStringLiteral("about:blank")));
      QObject::connect(disk->cookieStore(), &QWebEngineCookieStore::cookieRemoved, &page,
                       [&removed](const QNetworkCookie& c) { removed << names({c}); });
      disk->cookieStore()->deleteAllCookies();
      runEventLoopUntil([&] {
        removed.sort();
        return removed == expected;
      });
    }
    delete disk;
    return removed;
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
  storeVolumeOver(root.path(), std::move(stored), {QStringLiteral("_trevio_session=s3cr3t")});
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

// A database in write-ahead-log mode within the bound is read with what its log holds, and the
// read leaves the log as it found it: merging it into the database is the engine's to do.
TEST_F(WebCookieStoreTest, AStoreInWriteAheadLogModeIsReadWithItsLog) {
  if (testing::testPart() == "last run") return lastRun();
  if (testing::testPart() == "later start") return laterStart();
  QTemporaryDir root;
  ASSERT_TRUE(lastRunIn(root));
  const QString database = root.filePath(QStringLiteral("Cookies"));
  ASSERT_TRUE(testing::writeLeavingLog(
      database, "UPDATE cookies SET value = 'logged' WHERE name = '_trevio_session'"));
  const QByteArray before = contents(database);
  const QByteArray log = contents(database + QStringLiteral("-wal"));

  StoredWebCookies stored = readStoredWebCookies(root.path());
  EXPECT_EQ(stored.problem, "");
  EXPECT_EQ(names(stored.cookies), QStringList{"_trevio_session=logged"});
  EXPECT_TRUE(holds(database, before));
  EXPECT_TRUE(holds(database + QStringLiteral("-wal"), log));

  storeVolumeOver(root.path(), std::move(stored), {QStringLiteral("_trevio_session=logged")});
  EXPECT_TRUE(testing::runTestAgain(QStringLiteral("later start"),
                                    over(root.path(), {"_trevio_session=logged", "volume=11"})));
  EXPECT_TRUE(logged.empty());
}

// Beside its database SQLite opens a rollback journal, a write-ahead log and the log's index
// wherever it finds them, and a super-journal that a journal names. Each is examined with the
// database before anything is opened, and one that no engine leaves there (or that takes them all
// beyond the bound) is refused, said once with its reason, and set aside, so that neither this
// read nor the engine after it meets it; the others stay as they are (an empty journal too, which
// SQLite takes for none). The database is then read as it stands, the engine loads the same, and
// the two agree: a write whose journal was set aside stays as far as it went. The log says what
// was set aside and why, and that the session was read.
TEST_F(WebCookieStoreTest, FilesBesideTheStoreThatNoEngineLeavesAreSaidAndSetAside) {
  if (testing::playsInterruptedWrite()) return;
  if (testing::testPart() == "last run") return lastRun();
  QTemporaryDir made;
  ASSERT_TRUE(lastRunIn(made));
  // A write the engine did not finish, whose journal some cases alter.
  ASSERT_TRUE(unfinishedWriteIn(made));
  const auto withJournal = [&](const QString& db) { return withUnfinishedWrite(made, db); };
  const auto fifo = [](const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
  };

  const struct {
    const char* what;
    std::function<bool(const QString& db)> make;
    QString refused;
    QString reason;
    QStringList cookies;
  } cases[] = {
      {"a FIFO as the journal",
       [&](const QString& db) { return fifo(db + "-journal"); },
       "Cookies-journal",
       kNotRegular,
       {"_trevio_session=s3cr3t"}},
      {"a FIFO as the log",
       [&](const QString& db) { return fifo(db + "-wal"); },
       "Cookies-wal",
       kNotRegular,
       {"_trevio_session=s3cr3t"}},
      {"a link as the journal",
       [&](const QString& db) {
         return QFile::link(made.filePath(QStringLiteral("unfinished-journal")), db + "-journal");
       },
       "Cookies-journal",
       kNotRegular,
       {"_trevio_session=s3cr3t"}},
      {"a folder as the log's index",
       [](const QString& db) { return QDir().mkdir(db + "-shm"); },
       "Cookies-shm",
       kNotRegular,
       {"_trevio_session=s3cr3t"}},
      {"a log that takes the files beyond the bound",
       [](const QString& db) {
         QFile log(db + "-wal");
         return log.open(QIODevice::WriteOnly) && log.resize(qint64{32} << 20);
       },
       "Cookies-wal",
       "Cookies and Cookies-wal together are larger than 32 MiB",
       {"_trevio_session=s3cr3t"}},
      {"a log that takes the files beyond the bound, beside an empty journal",
       [](const QString& db) {
         QFile journal(db + "-journal");
         QFile log(db + "-wal");
         return journal.open(QIODevice::WriteOnly) && log.open(QIODevice::WriteOnly) &&
                log.resize(qint64{32} << 20);
       },
       "Cookies-wal",
       "Cookies and Cookies-wal together are larger than 32 MiB",
       {"_trevio_session=s3cr3t"}},
      {"a journal naming a super-journal",
       [&](const QString& db) {
         const QString super = db + QStringLiteral("-mj0A1B2C3D");
         return withJournal(db) && fifo(super) &&
                testing::nameSuperJournal(db + "-journal", QFile::encodeName(super));
       },
       "Cookies-journal",
       "it names a super-journal, which no browser engine writes",
       {"_trevio_session=half-written"}},
      {"a journal whose roll-back makes the database larger than the bound",
       [&](const QString& db) {
         return withJournal(db) && testing::setSizeBeforeWrite(db + "-journal", 1 << 20);
       },
       "Cookies-journal",
       "rolling it back would make Cookies larger than 32 MiB",
       {"_trevio_session=half-written"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HangGuard guard(kHangLimit);
    const QString db = caseDatabase(made, QString::fromUtf8(c.what));
    ASSERT_TRUE(!db.isEmpty() && c.make(db));
    const QDir root = QFileInfo(db).dir();
    const QByteArray before = contents(db);
    std::map<QString, std::string> others;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      const QString name = QStringLiteral("Cookies") + QString::fromLatin1(suffix);
      if (name != c.refused) others[name] = testing::whatIsAt(root.filePath(name));
    }
    logged.clear();

    StoredWebCookies stored = readStoredWebCookies(root.path());
    EXPECT_EQ(names(stored.cookies), c.cookies);
    ASSERT_FALSE(present(root.filePath(c.refused)));
    EXPECT_TRUE(present(root.filePath(c.refused + QStringLiteral(".refused"))));
    for (const auto& [name, was] : others) {
      EXPECT_EQ(testing::whatIsAt(root.filePath(name)), was) << name.toStdString();
    }
    EXPECT_TRUE(holds(db, before));
    const QString said = root.filePath(c.refused) + QStringLiteral(" set aside as ") + c.refused +
                         QStringLiteral(".refused: ") + c.reason;
    EXPECT_EQ(stored.setAside, said.toStdString());
    EXPECT_EQ(stored.problem, "");
    EXPECT_FALSE(stored.engineMustNotOpen);
    EXPECT_EQ(heldByTheEngine(root.path(), c.cookies), c.cookies);
    storeVolumeOver(root.path(), std::move(stored), c.cookies);
    EXPECT_EQ(logged, (std::vector<std::string>{kReadBesideLine + said.toStdString()}));
  }
}

// The log names each file refused beside the database with its own reason and what became of it.
// That no browser engine leaves a file is said only of what none leaves: an engine does leave a
// log and its index, and those set aside for the size of all the files together are said to be.
TEST_F(WebCookieStoreTest, EachFileRefusedIsSaidWithItsOwnReason) {
  if (testing::playsInterruptedWrite()) return;
  if (testing::testPart() == "last run") return lastRun();
  QTemporaryDir made;
  ASSERT_TRUE(lastRunIn(made) && unfinishedWriteIn(made));
  using Make = std::function<bool(const QString& db)>;
  const Make withJournal = [&](const QString& db) { return withUnfinishedWrite(made, db); };
  const Make fifoAsTheJournal = [](const QString& db) {
    return ::mkfifo(QFile::encodeName(db + QStringLiteral("-journal")).constData(), 0600) == 0;
  };
  const Make logBeyondTheBound = [](const QString& db) {
    QFile log(db + QStringLiteral("-wal"));
    return log.open(QIODevice::WriteOnly) && log.resize(qint64{32} << 20);
  };

  const std::string& read = kReadBesideLine;
  const std::string unread = "Web session: couldn't read the cookies stored by the last run — ";
  const std::string notRegular = kNotRegular.toStdString();
  const struct {
    const char* what;
    std::vector<Make> make;
    QString everyNameTakenFor;  // the file that finds every name to be set aside under taken
    std::string line;           // %1: the database's path
  } cases[] = {
      {"a FIFO as the journal",
       {fifoAsTheJournal},
       "",
       read + "%1-journal set aside as Cookies-journal.refused: " + notRegular},
      {"a log and its index far beyond the bound",
       {[](const QString& db) {
         return testing::writeLeavingLog(
                    db,
                    "CREATE TABLE ballast(b); INSERT INTO ballast VALUES (zeroblob(40 << 20))") &&
                QFile::exists(db + QStringLiteral("-shm"));
       }},
       "",
       read +
           "%1-wal set aside as Cookies-wal.refused: Cookies, Cookies-wal and Cookies-shm together "
           "are larger than 32 MiB; %1-shm set aside as Cookies-shm.refused: Cookies, Cookies-wal "
           "and Cookies-shm together are larger than 32 MiB"},
      {"a journal naming a super-journal",
       {withJournal,
        [](const QString& db) {
          return testing::nameSuperJournal(db + QStringLiteral("-journal"),
                                           QFile::encodeName(db + QStringLiteral("-mj0A1B2C3D")));
        }},
       "",
       read + "%1-journal set aside as Cookies-journal.refused: it names a super-journal, which no "
              "browser engine writes"},
      {"a journal whose roll-back makes the database larger than the bound",
       {withJournal,
        [](const QString& db) {
          return testing::setSizeBeforeWrite(db + QStringLiteral("-journal"), 1 << 20);
        }},
       "",
       read + "%1-journal set aside as Cookies-journal.refused: rolling it back would make Cookies "
              "larger than 32 MiB"},
      {"a FIFO as the journal, every name taken, beside a log beyond the bound",
       {fifoAsTheJournal, logBeyondTheBound},
       "Cookies-journal",
       read + "%1-journal refused: " + notRegular +
           "; could not set Cookies-journal aside: Cookies-journal.refused to "
           "Cookies-journal.refused-100 are all taken; removed Cookies-journal instead: a FIFO "
           "holds no data of its own; %1-wal set aside as Cookies-wal.refused: Cookies and "
           "Cookies-wal together are larger than 32 MiB"},
      {"a log beyond the bound, every name taken",
       {logBeyondTheBound},
       "Cookies-wal",
       unread +
           "%1-wal refused: Cookies and Cookies-wal together are larger than 32 MiB; could not set "
           "Cookies-wal aside: Cookies-wal.refused to Cookies-wal.refused-100 are all taken; this "
           "run keeps its web session in memory only, so a sign-in will not be kept after "
           "Quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HangGuard guard(kHangLimit);
    const QString db = caseDatabase(made, QString::fromUtf8(c.what));
    ASSERT_FALSE(db.isEmpty());
    for (const auto& make : c.make) ASSERT_TRUE(make(db));
    std::optional<testing::EveryRefusedNameTaken> taken;
    if (!c.everyNameTakenFor.isEmpty()) {
      taken.emplace(QFileInfo(db).dir().filePath(c.everyNameTakenFor));
      ASSERT_TRUE(taken->made());
    }
    logged.clear();

    storeOf(*profile, readStoredWebCookies(QFileInfo(db).path()));
    EXPECT_EQ(logged,
              (std::vector<std::string>{QString::fromStdString(c.line).arg(db).toStdString()}));
  }
}

// A refused file is set aside under the first of its names that nothing holds, whatever holds
// the others: the journal an earlier start set aside (perhaps the only copy of that write), or a
// person's folder, link or FIFO, stays as it was, and so does the file moved. The read then goes
// on. Where a file that holds data finds no free name, or the folder takes no new name, the file
// stays, nothing is read, and the engine must not open the database either. The same where the
// file system cannot rename without replacing.
TEST_F(WebCookieStoreTest, AFileIsSetAsideUnderAFreeNameAndNothingThereIsReplaced) {
  if (testing::testPart() == "last run") return lastRun();
  QTemporaryDir made;
  ASSERT_TRUE(lastRunIn(made));
  const auto file = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("the journal of an earlier write") > 0;
  };
  const auto folder = [&](const QString& path) {
    return QDir().mkdir(path) && file(path + QStringLiteral("/notes.txt"));
  };
  const auto link = [](const QString& path) {
    return QFile::link(QStringLiteral("/elsewhere/Cookies-journal"), path);
  };
  const auto fifo = [](const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
  };
  const auto beyondTheBound = [](const QString& path) {
    QFile log(path);
    return log.open(QIODevice::WriteOnly) && log.resize(qint64{32} << 20);
  };
  using Make = std::function<bool(const QString& path)>;

  const struct {
    const char* what;
    QString refused;
    Make make;
    QString reason;
    std::vector<Make> taken;
    bool folderLocked;
    QString setAsideAs;  // empty: nowhere
    QString failure;     // why it stays; %2: why the folder took no new name
  } cases[] = {
      {"a FIFO, beside the journal an earlier start set aside",
       "Cookies-journal",
       fifo,
       kNotRegular,
       {file},
       false,
       "Cookies-journal.refused-2",
       ""},
      {"a folder, beside a folder and a file",
       "Cookies-shm",
       folder,
       kNotRegular,
       {folder, file},
       false,
       "Cookies-shm.refused-3",
       ""},
      {"a link, beside a link and a FIFO",
       "Cookies-journal",
       link,
       kNotRegular,
       {link, fifo},
       false,
       "Cookies-journal.refused-3",
       ""},
      {"a log beyond the bound, beside a file",
       "Cookies-wal",
       beyondTheBound,
       "Cookies and Cookies-wal together are larger than 32 MiB",
       {file},
       false,
       "Cookies-wal.refused-2",
       ""},
      {"a log beyond the bound, every name taken", "Cookies-wal", beyondTheBound,
       "Cookies and Cookies-wal together are larger than 32 MiB", std::vector<Make>(100, file),
       false, "",
       "could not set Cookies-wal aside: Cookies-wal.refused to Cookies-wal.refused-100 are all "
       "taken"},
      {"a folder, every name taken", "Cookies-shm", folder, kNotRegular,
       std::vector<Make>(100, fifo), false, "",
       "could not set Cookies-shm aside: Cookies-shm.refused to Cookies-shm.refused-100 are all "
       "taken"},
      {"a FIFO, in a folder that takes no new name",
       "Cookies-journal",
       fifo,
       kNotRegular,
       {},
       true,
       "",
       "could not set Cookies-journal aside: %2; could not remove Cookies-journal: %2"},
  };
  // An immutable folder for root, a read-only one for anyone else.
  const QString refusedByTheFolder =
      QString::fromUtf8(std::strerror(::geteuid() == 0 ? EPERM : EACCES));
  for (const bool noReplace : {true, false}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + (noReplace ? "" : ", where renames replace");
      SCOPED_TRACE(what);
      const HangGuard guard(kHangLimit);
      const QDir root(caseFolder(made, QString::fromStdString(what)));
      ASSERT_TRUE(root.exists(QStringLiteral("Cookies")));
      const QString refused = root.filePath(c.refused);
      ASSERT_TRUE(c.make(refused));
      QStringList taken;
      for (std::size_t i = 0; i < c.taken.size(); ++i) {
        taken << refused + QStringLiteral(".refused") +
                     (i == 0 ? QString() : QStringLiteral("-%1").arg(i + 1));
        ASSERT_TRUE(c.taken[i](taken.back()));
      }
      std::vector<std::string> earlier;
      for (const auto& name : taken) earlier.push_back(testing::whatIsAt(name));
      const std::string moving = testing::whatIsAt(refused);
      logged.clear();

      std::optional<testing::LockedFolder> locked;
      if (c.folderLocked) locked.emplace(QFile::encodeName(root.path()).toStdString());
      testing::RenamesMeanwhile renames(root.path());
      if (!noReplace) renames.withoutNoReplace();
      StoredWebCookies stored = readStoredWebCookies(root.path());
      locked.reset();

      for (qsizetype i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(testing::whatIsAt(taken[i]), earlier[i]) << taken[i].toStdString();
      }
      if (c.setAsideAs.isEmpty()) {
        EXPECT_EQ(testing::whatIsAt(refused), moving);
        EXPECT_EQ(names(stored.cookies), QStringList{});
        EXPECT_EQ(stored.setAside,
                  (refused + QStringLiteral(" refused: ") + c.reason).toStdString());
        EXPECT_EQ(
            stored.problem,
            QString(c.failure).replace(QStringLiteral("%2"), refusedByTheFolder).toStdString());
        EXPECT_TRUE(stored.engineMustNotOpen);
        continue;
      }
      ASSERT_FALSE(present(refused));
      EXPECT_EQ(testing::whatIsAt(root.filePath(c.setAsideAs)), moving);
      EXPECT_EQ(stored.setAside, (refused + QStringLiteral(" set aside as ") + c.setAsideAs +
                                  QStringLiteral(": ") + c.reason)
                                     .toStdString());
      EXPECT_EQ(stored.problem, "");
      EXPECT_FALSE(stored.engineMustNotOpen);
      EXPECT_EQ(names(stored.cookies), QStringList{"_trevio_session=s3cr3t"});
      storeVolumeOver(root.path(), std::move(stored), {QStringLiteral("_trevio_session=s3cr3t")});
    }
  }
}

// A FIFO, a socket or a symbolic link beside the database holds no data of its own. Where it
// cannot be set aside (every name taken, or a file system that can neither rename without
// replacing nor link), it is removed, a link itself and never what it points to, and the database
// read, as the engine then loads it too. Nothing else in the folder changes, and the log says so
// once.
TEST_F(WebCookieStoreTest, AFileHoldingNoDataThatCannotBeSetAsideIsRemoved) {
  if (testing::testPart() == "last run") return lastRun();
  QTemporaryDir made;
  ASSERT_TRUE(lastRunIn(made));
  // What the links point to.
  const QString aFile = made.filePath(QStringLiteral("notes.txt"));
  QFile notes(aFile);
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("a person's notes") > 0);
  notes.close();
  const QString aFIFO = made.filePath(QStringLiteral("fifo"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(aFIFO).constData(), 0600), 0);
  using Make = std::function<bool(const QString& path)>;
  const Make fifo = [](const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
  };
  // Bound at a short path and moved: a socket's address holds 108 bytes at most.
  const Make socket = [&](const QString& path) {
    const QByteArray at = QFile::encodeName(made.filePath(QStringLiteral("s")));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, at.constData(), std::size_t(at.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return bound && ::rename(at.constData(), QFile::encodeName(path).constData()) == 0;
  };
  const auto linkTo = [](const QString& target) -> Make {
    return [target](const QString& path) { return QFile::link(target, path); };
  };

  const struct {
    const char* what;
    QString companion;
    Make make;
    QString kind;
  } kinds[] = {
      {"a FIFO", "Cookies-journal", fifo, "a FIFO"},
      {"a socket", "Cookies-wal", socket, "a socket"},
      {"a link to a FIFO", "Cookies-journal", linkTo(aFIFO), "a symbolic link"},
      {"a link to a person's file", "Cookies-shm", linkTo(aFile), "a symbolic link"},
  };
  const struct {
    const char* what;
    bool everyNameTaken;
    QString why;  // %1: the companion's name
  } ways[] = {
      {"every name taken", true, "%1.refused to %1.refused-100 are all taken"},
      {"on a file system that can neither rename without replacing nor link", false,
       QString::fromUtf8(std::strerror(EPERM))},
  };
  const auto entries = [](const QDir& folder) {
    return folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDir::Name);
  };
  const QStringList session{QStringLiteral("_trevio_session=s3cr3t")};
  for (const auto& way : ways) {
    for (const auto& k : kinds) {
      const QString what = QString::fromUtf8(k.what) + ", " + QString::fromUtf8(way.what);
      SCOPED_TRACE(what.toStdString());
      const HangGuard guard(kHangLimit);
      const QString db = caseDatabase(made, what);
      const QDir root = QFileInfo(db).dir();
      const QString refused = root.filePath(k.companion);
      ASSERT_TRUE(!db.isEmpty() && k.make(refused));
      std::optional<testing::EveryRefusedNameTaken> taken;
      if (way.everyNameTaken) {
        taken.emplace(refused);
        ASSERT_TRUE(taken->made());
      }
      QStringList others = entries(root);
      others.removeOne(k.companion);
      const std::string pointedTo = testing::whatIsAt(aFile) + testing::whatIsAt(aFIFO);
      logged.clear();

      StoredWebCookies stored;
      {
        testing::RenamesMeanwhile renames(root.path());
        if (!way.everyNameTaken) {
          renames.withoutNoReplace();
          renames.withoutLinks();
        }
        stored = readStoredWebCookies(root.path());
      }
      const std::string said =
          (refused + QStringLiteral(" refused: ") + kNotRegular +
           QStringLiteral("; could not set ") + k.companion + QStringLiteral(" aside: ") +
           QString(way.why).arg(k.companion) + QStringLiteral("; removed ") + k.companion +
           QStringLiteral(" instead: ") + k.kind + QStringLiteral(" holds no data of its own"))
              .toStdString();
      EXPECT_EQ(stored.setAside, said);
      EXPECT_EQ(stored.problem, "");
      EXPECT_FALSE(stored.engineMustNotOpen);
      EXPECT_EQ(names(stored.cookies), session);
      EXPECT_EQ(entries(root), others);
      if (taken) EXPECT_TRUE(taken->unchanged());
      EXPECT_EQ(testing::whatIsAt(aFile) + testing::whatIsAt(aFIFO), pointedTo);
      EXPECT_EQ(heldByTheEngine(root.path(), session), session);
      storeVolumeOver(root.path(), std::move(stored), session);
      EXPECT_EQ(logged, (std::vector<std::string>{kReadBesideLine + said}));
    }
  }
}

// A removal claims the entry it found, and removes it only if that is still the one: a file that
// takes the name between the look and the removal is never removed, whatever it is, and is
// examined in turn (an empty journal is harmless; another FIFO is removed; a folder stays, and
// then nothing is read). Where it cannot be put back, it stays in the folder made for the
// removal, and the log says where.
TEST_F(WebCookieStoreTest, AFileThatTakesTheNameOfOneBeingRemovedStays) {
  if (testing::testPart() == "last run") return lastRun();
  QTemporaryDir made;
  ASSERT_TRUE(lastRunIn(made));
  using Make = std::function<bool(const QString& path)>;
  const Make fifo = [](const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
  };
  const Make emptyFile = [](const QString& path) { return QFile(path).open(QIODevice::WriteOnly); };
  const Make folder = [](const QString& path) {
    return QDir().mkdir(path) &&
           QFile(path + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);
  };
  const Make aPersonsFile = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("a person's notes") > 0;
  };
  // %1: the database's path, %2: why the journal could not be set aside, %3: the folder made for
  // the removal.
  const QString refused = QStringLiteral("%1-journal refused: ") + kNotRegular;
  const QString firstLook = refused +
                            "; could not set Cookies-journal aside: %2; did not remove "
                            "Cookies-journal: another file took its name meanwhile; ";
  enum class End { atItsName, removed, inTheFolderMadeForIt };
  const struct {
    const char* what;
    Make make;
    bool withoutLinks;  // on a file system that can neither rename without replacing nor link
    QString setAside;
    QString problem;
    End end;
  } cases[] = {
      {"an empty file", emptyFile, false, firstLook.chopped(2), "", End::atItsName},
      {"another FIFO", fifo, false,
       firstLook + refused +
           "; could not set Cookies-journal aside: %2; removed Cookies-journal instead: a FIFO "
           "holds no data of its own",
       "", End::removed},
      {"a folder", folder, false, firstLook + refused, "could not set Cookies-journal aside: %2",
       End::atItsName},
      {"a person's file, where it cannot be put back", aPersonsFile, true, refused,
       "could not set Cookies-journal aside: %2; did not remove Cookies-journal: another file took "
       "its name meanwhile, and it could not be put back (%2): it is now %3/Cookies-journal",
       End::inTheFolderMadeForIt},
  };
  const QStringList session{QStringLiteral("_trevio_session=s3cr3t")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HangGuard guard(kHangLimit);
    const QString db = caseDatabase(made, QString::fromUtf8(c.what));
    const QDir root = QFileInfo(db).dir();
    const QString journal = db + QStringLiteral("-journal");
    ASSERT_TRUE(!db.isEmpty() && fifo(journal));
    const testing::EveryRefusedNameTaken taken(journal);
    ASSERT_TRUE(taken.made());

    std::string tookTheName;
    StoredWebCookies stored;
    {
      testing::RenamesMeanwhile renames(root.path());
      if (c.withoutLinks) {
        renames.withoutNoReplace();
        renames.withoutLinks();
      }
      renames.beforeEach([&](const std::string& from, const std::string& to) {
        if (!tookTheName.empty() || to.find(".removing-") == std::string::npos) return;
        // Made before the FIFO goes, so that it is not given the FIFO's inode.
        const QString name = QFile::decodeName(QByteArray::fromStdString(from));
        const std::string made = from + ".new";
        EXPECT_TRUE(c.make(QFile::decodeName(QByteArray::fromStdString(made))));
        EXPECT_EQ(::unlink(from.c_str()), 0);
        EXPECT_EQ(::rename(made.c_str(), from.c_str()), 0);
        tookTheName = testing::whatIsAt(name);
      });
      stored = readStoredWebCookies(root.path());
    }
    ASSERT_FALSE(tookTheName.empty()) << "no removal was begun";
    const QStringList madeForIt = root.entryList({QStringLiteral("*.removing-*")},
                                                 QDir::AllEntries | QDir::Hidden | QDir::System);
    ASSERT_EQ(madeForIt.size(), c.end == End::inTheFolderMadeForIt ? 1 : 0)
        << madeForIt.join(' ').toStdString();
    const auto filled = [&](const QString& text) {
      return QString(text)
          .replace(QStringLiteral("%2"),
                   c.withoutLinks ? QString::fromUtf8(std::strerror(EPERM))
                                  : QStringLiteral("Cookies-journal.refused to "
                                                   "Cookies-journal.refused-100 are all taken"))
          .replace(QStringLiteral("%3"), madeForIt.value(0))
          .replace(QStringLiteral("%1"), db)
          .toStdString();
    };
    EXPECT_EQ(stored.setAside, filled(c.setAside));
    EXPECT_EQ(stored.problem, filled(c.problem));
    EXPECT_EQ(stored.engineMustNotOpen, !c.problem.isEmpty());
    EXPECT_TRUE(taken.unchanged());
    switch (c.end) {
      case End::atItsName:
        EXPECT_EQ(testing::whatIsAt(journal), tookTheName);
        break;
      case End::removed:
        EXPECT_EQ(testing::whatIsAt(journal), "nothing");
        break;
      case End::inTheFolderMadeForIt:
        EXPECT_EQ(testing::whatIsAt(journal), "nothing");
        EXPECT_EQ(testing::whatIsAt(root.filePath(madeForIt.value(0)) +
                                    QStringLiteral("/Cookies-journal")),
                  tookTheName);
        break;
    }
    if (!c.problem.isEmpty()) continue;
    EXPECT_EQ(names(stored.cookies), session);
    EXPECT_EQ(heldByTheEngine(root.path(), session), session);
  }
}

// Another process may leave files beside the database while the refused ones are set aside, so
// they are examined again, and set aside in turn, before the database is read. They are set aside
// a few times at most: where refused files are still there after that, nothing is read, and the
// engine must not open the database either.
TEST_F(WebCookieStoreTest, FilesLeftBesideTheStoreWhileOthersAreSetAsideAreExaminedToo) {
  if (testing::testPart() == "last run") return lastRun();
  QTemporaryDir made;
  ASSERT_TRUE(lastRunIn(made));
  const auto fifo = [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; };
  const auto setAsideAs = [](const QString& name) {
    return "%1-journal set aside as " + name + ": " + kNotRegular;
  };

  const struct {
    const char* what;
    // What the other process does as the journal is set aside, the n-th time.
    std::function<void(const std::string& journal, int n)> meanwhile;
    QString setAside;  // %1: the database's path
    QString problem;
    QStringList cookies;
  } cases[] = {
      {"another FIFO as the journal",
       [&](const std::string& journal, int n) {
         if (n == 1) fifo(journal);
       },
       setAsideAs("Cookies-journal.refused") + "; " + setAsideAs("Cookies-journal.refused-2"),
       "",
       {"_trevio_session=s3cr3t"}},
      {"a log that takes the files beyond the bound",
       [](const std::string& journal, int) {
         QFile log(QFile::decodeName(QByteArray::fromStdString(journal).chopped(8) + "-wal"));
         EXPECT_TRUE(log.open(QIODevice::WriteOnly) && log.resize(qint64{32} << 20));
       },
       setAsideAs("Cookies-journal.refused") +
           "; %1-wal set aside as Cookies-wal.refused: Cookies and Cookies-wal together are larger "
           "than 32 MiB",
       "",
       {"_trevio_session=s3cr3t"}},
      {"a FIFO as the journal again and again",
       [&](const std::string& journal, int) { fifo(journal); },
       setAsideAs("Cookies-journal.refused") + "; " + setAsideAs("Cookies-journal.refused-2") +
           "; " + setAsideAs("Cookies-journal.refused-3"),
       "%1-journal refused: " + kNotRegular +
           "; left in place, as refused files kept appearing beside the database",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QDir root(caseFolder(made, QString::fromUtf8(c.what)));
    const QString db = root.filePath(QStringLiteral("Cookies"));
    ASSERT_TRUE(root.exists(QStringLiteral("Cookies")) &&
                fifo(QFile::encodeName(db + QStringLiteral("-journal")).toStdString()));

    const HangGuard guard(kHangLimit);
    int journalsSetAside = 0;
    StoredWebCookies stored;
    {
      testing::RenamesMeanwhile renames(root.path());
      renames.afterEach([&](const std::string& from) {
        if (from.ends_with("-journal")) c.meanwhile(from, ++journalsSetAside);
      });
      stored = readStoredWebCookies(root.path());
    }
    EXPECT_EQ(stored.setAside, c.setAside.arg(db).toStdString());
    EXPECT_EQ(stored.problem, c.problem.arg(db).toStdString());
    EXPECT_EQ(stored.engineMustNotOpen, !c.problem.isEmpty());
    EXPECT_EQ(names(stored.cookies), c.cookies);
    if (c.cookies.isEmpty()) continue;  // the other process still has a FIFO there
    for (const char* companion : {"-journal", "-wal", "-shm"}) {
      EXPECT_FALSE(present(db + QString::fromLatin1(companion))) << companion;
    }
    storeVolumeOver(root.path(), std::move(stored), c.cookies);
  }
}

// A profile holding far more cookies for one host than the engine keeps: the read gives them all,
// least recently used first, and as the engine trims them once it has loaded them, announcing
// each cookie it drops, the store follows in a time that grows with their number, not with its
// square.
TEST_F(WebCookieStoreTest, AStoreOfManyCookiesForOneHostFollowsTheEngineAsItTrimsThem) {
  if (testing::testPart() == "last run") return lastRun();
  const HangGuard guard(kHangLimit);
  QTemporaryDir root;
  ASSERT_TRUE(testing::runTestAgain(QStringLiteral("last run"), over(root.path())));
  ASSERT_TRUE(
      testing::addCookies(root.filePath(QStringLiteral("Cookies")), "_trevio_session", 100'000));

  StoredWebCookies stored = readStoredWebCookies(root.path());
  EXPECT_EQ(stored.problem, "");
  ASSERT_EQ(stored.cookies.size(), 100'001);
  EXPECT_EQ(stored.cookies.front().name(), "flood0");
  EXPECT_EQ(stored.cookies.back().name(), "_trevio_session");

  QWebEngineProfile* disk = diskProfile(root.path());
  {
    auto store = storeOf(*disk, std::move(stored));
    QWebEnginePage page(disk);
    page.load(QUrl(QStringLiteral("about:blank")));
    QElapsedTimer timer;
    timer.start();
    disk->cookieStore()->setCookie(cookie("volume", "11", tomorrow()), kService);
    QList<QNetworkCookie> kept;
    // Each look copies what the store holds, so it looks now and then.
    QElapsedTimer sinceLook;
    EXPECT_TRUE(runEventLoopUntil(
        [&] {
          if (sinceLook.isValid() && sinceLook.elapsed() < 100) return false;
          sinceLook.start();
          kept = runToEnd(store->allCookies(), executor);
          return kept.size() <= 180;
        },
        120s))
        << kept.size() << " cookies after " << timer.elapsed() << " ms";
    ASSERT_GE(kept.size(), 2);
    EXPECT_EQ(kept.back().name(), "volume");
    EXPECT_EQ(kept[kept.size() - 2].name(), "_trevio_session");
    std::cerr << "The engine's trim followed in " << timer.elapsed() << " ms\n";
  }
  delete disk;
}

}  // namespace
}  // namespace trevio
