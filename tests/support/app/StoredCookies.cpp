/*
 * Builds and alters the on-disk state that cookie-reading tests start from. storeThroughTheEngine
 * goes through the browser engine. addCookies, removeCookies and writeLeavingLog run SQL on the
 * database directly through execute. nameSuperJournal and setSizeBeforeWrite patch the bytes of a
 * rollback journal in place. whatIsAt turns a path into a comparable string, which
 * EveryRefusedNameTaken records when it makes its names and compares again later. HangGuard runs a
 * watcher thread that ends the process unless it is released in time.
 */
#include "tests/support/app/StoredCookies.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/windows/WebProfile.h"
#include "tests/support/app/EventLoop.h"

namespace trevio::testing {
namespace {

using namespace std::chrono_literals;

// What begins every rollback journal, and ends one that names a super-journal.
constexpr std::array<unsigned char, 8> kJournalMagic{0xd9, 0xd5, 0x05, 0xf9,
                                                     0x20, 0xa1, 0x63, 0xd7};

// Most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04. The loop fills the
// bytes from index 3 down while shifting value right.
QByteArray bigEndian(quint32 value) {
  QByteArray bytes(4, '\0');
  for (int i = 3; i >= 0; --i, value >>= 8) bytes[i] = static_cast<char>(value & 0xff);
  return bytes;
}

// The inverse of bigEndian, for any number of bytes. With more than four bytes, the earlier ones
// shift out of the 32-bit value.
quint32 fromBigEndian(const QByteArray& bytes) {
  quint32 value = 0;
  for (const char byte : bytes) value = value << 8 | static_cast<unsigned char>(byte);
  return value;
}

// Runs `statements` over the database at `path`, with `prepare` applied to the connection first.
::testing::AssertionResult execute(const QString& path, const QByteArray& statements,
                                   void (*prepare)(sqlite3*) = nullptr) {
  sqlite3* db = nullptr;
  const QByteArray native = QFile::encodeName(path);
  // SQLITE_OPEN_READWRITE without SQLITE_OPEN_CREATE, so a missing file fails instead of being
  // created. SQLite can hand back a handle even when the open fails, so the message is read from
  // it and it is closed on this path too.
  if (sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db);
    sqlite3_close(db);
    return ::testing::AssertionFailure() << "cannot open " << path.toStdString() << ": " << why;
  }
  if (prepare) prepare(db);
  char* error = nullptr;
  // All the statements run in one sqlite3_exec call. Several statements separated by semicolons
  // run in order, and the call stops at the first error.
  const int status = sqlite3_exec(db, statements.constData(), nullptr, nullptr, &error);
  // The message is copied before sqlite3_free releases it.
  const std::string why = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (status != SQLITE_OK) return ::testing::AssertionFailure() << why;
  return ::testing::AssertionSuccess();
}

QStringList columnsOfCookies(const QString& path) {
  QStringList columns;
  sqlite3* db = nullptr;
  const QByteArray native = QFile::encodeName(path);
  sqlite3_stmt* statement = nullptr;
  // Any failure here leaves the list empty. sqlite3_finalize and sqlite3_close both accept null.
  if (sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('cookies')", -1, &statement,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      columns << QString::fromUtf8(
          reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return columns;
}

// Writes `bytes` over the file at `path` from `offset`, past its end where they reach beyond.
::testing::AssertionResult patch(const QString& path, qint64 offset, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) {
    return ::testing::AssertionFailure() << "cannot open " << path.toStdString();
  }
  if (!file.seek(offset) || file.write(bytes) != bytes.size()) {
    return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

void storeThroughTheEngine(const QString& folder,
                           const QList<std::pair<QNetworkCookie, QUrl>>& cookies) {
  // The profile has no parent and is deleted only after the page's scope has closed, so the page
  // never outlives its profile.
  QWebEngineProfile* profile = makeWebProfile(QStringLiteral("trevio"), nullptr, folder);
  {
    // The engine applies changes only while a page of the profile exists.
    QWebEnginePage page(profile);
    page.load(QUrl(QStringLiteral("about:blank")));
    // Counts cookieAdded signals. The wait below ends once that count reaches the number of
    // cookies set, or after 60 seconds, when the failure message reports how many arrived.
    qsizetype added = 0;
    QObject::connect(profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, &page,
                     [&added] { ++added; });
    for (const auto& [cookie, url] : cookies) profile->cookieStore()->setCookie(cookie, url);
    EXPECT_TRUE(runEventLoopUntil([&] { return added >= cookies.size(); }, 60s))
        << added << " of " << cookies.size() << " cookies stored";
  }
  delete profile;
}

::testing::AssertionResult addCookies(const QString& path, const QByteArray& model, int count) {
  // The last_access_utc column is taken as the sign of the engine's schema. The column list is
  // read from the table itself, so every column is copied, whatever the schema holds.
  const QStringList columns = columnsOfCookies(path);
  if (!columns.contains(QStringLiteral("last_access_utc"))) {
    return ::testing::AssertionFailure() << path.toStdString() << " holds no engine cookies";
  }
  QStringList values;
  for (const QString& column : columns) {
    if (column == QStringLiteral("name")) {
      values << QStringLiteral("'flood' || n.i");
    } else if (column == QStringLiteral("last_access_utc")) {
      // Copy i gets the time oldest - count + i. For example, with count 3 and oldest 1000, the
      // copies get 997, 998 and 999: all are before every existing cookie, and flood0 is earliest.
      values << QStringLiteral("oldest.at - %1 + n.i").arg(count);
    } else {
      values << QStringLiteral("model.") + column;
    }
  }
  // The recursive n yields i from 0 up to count - 1. Joining it with each row named `model` and
  // with the single oldest row gives count copies per model row. Row 0 is always produced, so a
  // count below 1 still yields one copy.
  const QString statements =
      QStringLiteral(
          "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < %1) "
          "INSERT INTO cookies (%2) SELECT %3 FROM n, cookies AS model, "
          "(SELECT MIN(last_access_utc) AS at FROM cookies) AS oldest WHERE model.name = '%4'; "
          "COMMIT;")
          .arg(count)
          .arg(columns.join(QLatin1Char(',')), values.join(QLatin1Char(',')),
               QString::fromUtf8(model));
  return execute(path, statements.toUtf8());
}

::testing::AssertionResult removeCookies(const QString& path, const QByteArray& name) {
  return execute(path, "DELETE FROM cookies WHERE name = '" + name + "'");
}

::testing::AssertionResult writeLeavingLog(const QString& path, const QByteArray& statements) {
  // The journal mode is switched to WAL before BEGIN. wal_autocheckpoint=0 stops the commit from
  // merging the log, and SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, set through the prepare hook before any
  // statement runs, stops the close from merging it.
  auto written = execute(
      path,
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; BEGIN; " + statements + "; COMMIT;",
      [](sqlite3* db) { sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); });
  if (!written) return written;
  // QFile::size gives 0 for a missing file as well, so both an absent log and an empty one fail
  // here.
  if (QFile(path + QStringLiteral("-wal")).size() == 0) {
    return ::testing::AssertionFailure() << "the write left no log";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult nameSuperJournal(const QString& journal,
                                            const QByteArray& superJournal) {
  QFile file(journal);
  if (!file.open(QIODevice::ReadOnly)) {
    return ::testing::AssertionFailure() << "cannot read " << journal.toStdString();
  }
  // The page size is read big-endian from bytes 24 to 27 of the journal header. A shorter file
  // yields fewer bytes and a smaller value, or 0. A value of 0 is caught before the division
  // below.
  const quint32 pageSize = fromBigEndian(file.read(28).mid(24, 4));
  file.close();
  if (pageSize == 0) return ::testing::AssertionFailure() << "no journal header";
  // SQLite writes the number of the page it locks with first.
  constexpr quint32 kLockByte = 0x40000000;
  quint32 sum = 0;
  // Each byte is added as a signed char, so a byte above 0x7f adds its negative value, modulo
  // 2^32.
  for (const char byte : superJournal) sum += static_cast<quint32>(static_cast<int>(byte));
  // The record holds, in order: the lock page number, the name, the name's length, the checksum,
  // and then the magic. For example, with a page size of 4096 the first field is 0x40000000 / 4096
  // + 1 = 262145.
  const QByteArray record =
      bigEndian(kLockByte / pageSize + 1) + superJournal +
      bigEndian(static_cast<quint32>(superJournal.size())) + bigEndian(sum) +
      QByteArray(reinterpret_cast<const char*>(kJournalMagic.data()), kJournalMagic.size());
  // The record is appended at the journal's current end.
  return patch(journal, QFile(journal).size(), record);
}

::testing::AssertionResult setSizeBeforeWrite(const QString& journal, quint32 pages) {
  // Overwrites the four bytes at offset 16 of the journal's first header.
  return patch(journal, 16, bigEndian(pages));
}

std::string whatIsAt(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  // lstat rather than stat, so a link is described as itself and not followed.
  if (::lstat(native.constData(), &info) != 0) return "nothing";
  const std::string inode = " (inode " + std::to_string(info.st_ino) + ")";
  if (S_ISFIFO(info.st_mode)) return "FIFO" + inode;
  if (S_ISLNK(info.st_mode)) {
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(native.constData(), target.data(), target.size());
    // readlink does not add a terminator and returns -1 on failure. A failure is clamped to an
    // empty target.
    return "link to " + std::string(target.data(), std::max<ssize_t>(length, 0)) + inode;
  }
  if (S_ISDIR(info.st_mode)) {
    std::string entries = "folder" + inode + " {";
    // Entries are sorted by name, with hidden and system ones included, and each is described
    // recursively. Two folders therefore compare equal only when everything they hold does.
    for (const QString& name : QDir(path).entryList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
      entries += " " + name.toStdString() + ": " + whatIsAt(path + QLatin1Char('/') + name) + ";";
    }
    return entries + " }";
  }
  QFile file(path);
  // Sockets, devices and files that cannot be opened report only their inode.
  if (!S_ISREG(info.st_mode) || !file.open(QIODevice::ReadOnly)) return "unreadable" + inode;
  QCryptographicHash digest(QCryptographicHash::Sha256);
  digest.addData(&file);
  // Size, digest and inode together: the same bytes written into a new file still show as a
  // change, through the inode.
  return "file of " + std::to_string(info.st_size) + " bytes " +
         digest.result().toHex().toStdString() + inode;
}

EveryRefusedNameTaken::EveryRefusedNameTaken(const QString& path) {
  constexpr int kNames = 100;
  for (int n = 1; n <= kNames; ++n) {
    // n = 1 gives "<path>.refused"; every other n gives "<path>.refused-n".
    const QString name =
        path + QStringLiteral(".refused") + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
    const QByteArray native = QFile::encodeName(name);
    bool taken = false;
    // n % 4 cycles through the kinds: 1 is a file, 2 a FIFO, 3 a folder holding notes.txt, 0 a
    // link to path. So 5, 6, 7 and 8 repeat the cycle.
    switch (n % 4) {
      case 1: {
        QFile file(name);
        // Each file's content includes its own name, so no two of these files share a digest.
        taken = file.open(QIODevice::WriteOnly) && file.write("an earlier journal, " + native) > 0;
        break;
      }
      case 2:
        taken = ::mkfifo(native.constData(), 0600) == 0;
        break;
      case 3:
        taken = QDir().mkdir(name) &&
                QFile(name + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);
        break;
      default:
        taken = QFile::link(path, name);
        break;
    }
    names_ << name;
    // The description recorded straight after creation is what unchanged() compares against later.
    // "not made" marks a failure for made() to find.
    made_.push_back(taken ? whatIsAt(name) : "not made");
  }
}

::testing::AssertionResult EveryRefusedNameTaken::made() const {
  for (qsizetype i = 0; i < names_.size(); ++i) {
    if (made_[std::size_t(i)] == "not made") {
      return ::testing::AssertionFailure() << "cannot make " << names_[i].toStdString();
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult EveryRefusedNameTaken::unchanged() const {
  for (qsizetype i = 0; i < names_.size(); ++i) {
    // The whole description is compared, so a change in kind, inode, bytes, target or folder
    // entries all count.
    const std::string now = whatIsAt(names_[i]);
    if (now != made_[std::size_t(i)]) {
      return ::testing::AssertionFailure()
             << names_[i].toStdString() << " holds " << now << ", not " << made_[std::size_t(i)];
    }
  }
  return ::testing::AssertionSuccess();
}

HangGuard::HangGuard(std::chrono::seconds limit) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "a test";
  // The watcher waits on ended_ for at most `limit`. The wait returns true as soon as done_ is
  // set, and the thread then just returns.
  watch_ = std::thread([this, limit, name = std::move(name)] {
    std::unique_lock lock(mutex_);
    if (ended_.wait_for(lock, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "%s is still running after %lld s: it hangs, and the run ends here\n",
                 name.c_str(), static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // _Exit ends the process at once, without destructors or atexit handlers, so the hung test
    // cannot hold up the exit.
    std::_Exit(EXIT_FAILURE);
  });
}

HangGuard::~HangGuard() {
  {
    const std::lock_guard lock(mutex_);
    // done_ is set under the mutex, so the watcher cannot miss it between checking the predicate
    // and starting to wait.
    done_ = true;
  }
  ended_.notify_one();
  watch_.join();
}

}  // namespace trevio::testing
