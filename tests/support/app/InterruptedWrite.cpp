/*
 * Builds an SQLite database left by a process killed in the middle of a write, and checks its
 * integrity afterwards. interruptWrite starts this same executable with the test's arguments and
 * an environment that names the database, the statements and the part kPart. In that child,
 * playsInterruptedWrite sees testPart() match kPart and installs a file system that kills the
 * process when the rollback journal is deleted. The parent then accepts only a crash that leaves a
 * non-empty journal.
 */
#include "tests/support/app/InterruptedWrite.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <string_view>

#include "tests/support/app/TestAgain.h"

namespace trevio::testing {
namespace {

constexpr char kPart[] = "interrupted write";
constexpr char kDatabaseVariable[] = "TREVIO_TEST_INTERRUPTED_DATABASE";
constexpr char kStatementsVariable[] = "TREVIO_TEST_INTERRUPTED_STATEMENTS";

// Set in playsInterruptedWrite before the dying file system is registered; deleteOrDie forwards
// every other deletion to it.
sqlite3_vfs* baseFileSystem = nullptr;

// SQLite removes a rollback journal last, once the database file holds the whole write and is
// flushed: dying there leaves what a kill at the worst moment leaves.
int deleteOrDie(sqlite3_vfs*, const char* name, int syncFolder) {
  // Only a journal deletion kills; other files are deleted normally.
  if (std::string_view(name).ends_with("-journal")) ::kill(::getpid(), SIGKILL);
  return baseFileSystem->xDelete(baseFileSystem, name, syncFolder);
}

}  // namespace

::testing::AssertionResult interruptWrite(const QString& path, const QByteArray& statements) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kDatabaseVariable), path);
  environment.insert(QString::fromLatin1(kStatementsVariable), QString::fromUtf8(statements));
  QProcess process;
  process.setProcessEnvironment(asPart(QString::fromLatin1(kPart), environment));
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QCoreApplication::applicationFilePath(), thisTestArguments());
  // After 60 seconds the child is killed and reaped, so the QProcess is never destroyed while
  // still running.
  if (!process.waitForFinished(60'000)) {
    process.kill();
    process.waitForFinished();
    return ::testing::AssertionFailure() << "the interrupted write did not end";
  }
  // A normal exit means the journal deletion never came; the merged output shows why.
  if (process.exitStatus() != QProcess::CrashExit) {
    return ::testing::AssertionFailure() << "the writing process was not killed:\n"
                                         << process.readAll().toStdString();
  }
  const QFile journal(path + QStringLiteral("-journal"));
  // A hot journal must be present and non-empty for the next client to roll back.
  if (!journal.exists() || journal.size() == 0) {
    return ::testing::AssertionFailure() << "the writing process left no journal";
  }
  return ::testing::AssertionSuccess();
}

bool playsInterruptedWrite() {
  if (testPart() != QLatin1String(kPart)) return false;
  baseFileSystem = sqlite3_vfs_find(nullptr);
  // Static, because SQLite keeps the pointer after registration. It is a copy of the default file
  // system, so only deletion behaves differently.
  static sqlite3_vfs dying = *baseFileSystem;
  dying.zName = "dies-before-the-journal-goes";
  dying.xDelete = deleteOrDie;
  // Not made the default; only the open that names it uses it.
  sqlite3_vfs_register(&dying, 0);

  const QByteArray path = qgetenv(kDatabaseVariable);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, dying.zName) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path.toStdString() << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return true;
  }
  // DELETE mode makes the commit remove the journal by deletion, which is where deleteOrDie fires.
  const QByteArray statements =
      "PRAGMA journal_mode=DELETE; BEGIN; " + qgetenv(kStatementsVariable) + "; COMMIT;";
  char* error = nullptr;
  sqlite3_exec(db, statements.constData(), nullptr, nullptr, &error);
  // Reaching this line means the process survived its commit.
  ADD_FAILURE() << "the write ended without removing its journal: " << (error ? error : "no error");
  sqlite3_free(error);
  sqlite3_close(db);
  return true;
}

// On a failed open or prepare, the answer is SQLite's error message; otherwise it is every result
// row, joined by newlines.
QString integrityOf(const QString& path) {
  sqlite3* db = nullptr;
  const QByteArray native = QFile::encodeName(path);
  QString answer;
  if (sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    answer = QString::fromUtf8(sqlite3_errmsg(db));
  } else {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK) {
      answer = QString::fromUtf8(sqlite3_errmsg(db));
    }
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      if (!answer.isEmpty()) answer += QLatin1Char('\n');
      answer += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

}  // namespace trevio::testing
