#include "app/platform/StoredWebCookies.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <QFile>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace trevio {
namespace {

// The engine counts time in microseconds since 1601-01-01 UTC.
constexpr std::int64_t kEngineEpochOffsetSeconds = 11'644'473'600;
// How long a read waits for another process (a copy of the application that is still ending)
// to let go of the database.
constexpr int kBusyTimeoutMs = 1000;
// The engine keeps at most 3,300 cookies of at most 4 KiB each, well within this with their
// index: a larger database was not left by it, and is not worth holding up the start for.
constexpr qint64 kDatabaseLimit = qint64{32} << 20;

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Newer engines keep the database in a "Network" folder of the profile.
QString databasePath(const QString& storageFolder) {
  const QString moved = storageFolder + QStringLiteral("/Network/Cookies");
  return QFile::exists(moved) ? moved : storageFolder + QStringLiteral("/Cookies");
}

QDateTime engineTime(std::int64_t microseconds) {
  return QDateTime::fromMSecsSinceEpoch(microseconds / 1000 - kEngineEpochOffsetSeconds * 1000,
                                        Qt::UTC);
}

QNetworkCookie::SameSite sameSite(std::int64_t stored) {
  switch (stored) {
    case 0:
      return QNetworkCookie::SameSite::None;
    case 1:
      return QNetworkCookie::SameSite::Lax;
    case 2:
      return QNetworkCookie::SameSite::Strict;
    default:
      return QNetworkCookie::SameSite::Default;
  }
}

// One row of the cookie table, read by column name: the table gains columns over versions.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      columns_[sqlite3_column_name(statement, i)] = i;
    }
  }
  bool has(const char* name) const { return columns_.contains(name); }
  QByteArray bytes(const char* name) const {
    const auto found = columns_.find(name);
    if (found == columns_.end()) return {};
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, found->second));
    return QByteArray(data, sqlite3_column_bytes(statement_, found->second));
  }
  std::int64_t number(const char* name, std::int64_t fallback = 0) const {
    const auto found = columns_.find(name);
    return found == columns_.end() ? fallback : sqlite3_column_int64(statement_, found->second);
  }

 private:
  sqlite3_stmt* statement_;
  std::map<std::string, int, std::less<>> columns_;
};

std::string sqliteProblem(sqlite3* db, const std::string& what) {
  return what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

StoredWebCookies readStoredWebCookies(const QString& storageFolder, const QDateTime& now) {
  StoredWebCookies result;
  const QString path = databasePath(storageFolder);
  const QByteArray nativePath = QFile::encodeName(path);
  struct stat info {};
  if (::lstat(nativePath.constData(), &info) != 0) return result;  // nothing stored yet
  if (!S_ISREG(info.st_mode)) {
    result.problem = path.toStdString() + " is not a regular file";
    return result;
  }
  if (info.st_size > kDatabaseLimit) {
    result.problem =
        path.toStdString() + " is larger than " + std::to_string(kDatabaseLimit >> 20) + " MiB";
    return result;
  }

  // Writable, as the engine's own connection is: a write the engine did not finish (the process
  // killed) left a journal that must be rolled back before anyone can read the file, and a
  // read-only connection cannot.
  sqlite3* opened = nullptr;
  const int status = sqlite3_open_v2(nativePath.constData(), &opened,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  const std::unique_ptr<sqlite3, CloseDatabase> db(opened);
  if (status != SQLITE_OK) {
    result.problem = sqliteProblem(db.get(), "cannot open " + path.toStdString());
    return result;
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT * FROM cookies", -1, &prepared, nullptr) != SQLITE_OK) {
    result.problem = sqliteProblem(db.get(), "cannot read " + path.toStdString());
    return result;
  }
  const std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
  const Row row(statement.get());
  for (const char* column : {"host_key", "name", "value", "path", "expires_utc"}) {
    if (!row.has(column)) {
      result.problem = path.toStdString() + " has no column " + column;
      return result;
    }
  }

  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    // The engine keeps session cookies on disk for crash recovery only and drops them when it
    // loads the database.
    if (row.number("is_persistent", 1) == 0 || row.number("has_expires", 1) == 0) continue;
    if (!row.bytes("top_frame_site_key").isEmpty()) continue;
    const QByteArray value = row.bytes("value");
    if (value.isEmpty() && !row.bytes("encrypted_value").isEmpty()) continue;
    QNetworkCookie cookie(row.bytes("name"), value);
    cookie.setDomain(QString::fromUtf8(row.bytes("host_key")));
    cookie.setPath(QString::fromUtf8(row.bytes("path")));
    cookie.setSecure(row.number("is_secure") != 0);
    cookie.setHttpOnly(row.number("is_httponly") != 0);
    cookie.setSameSitePolicy(sameSite(row.number("samesite", -1)));
    const QDateTime expires = engineTime(row.number("expires_utc"));
    if (expires <= now) continue;
    cookie.setExpirationDate(expires);
    result.cookies.append(cookie);
  }
  if (step != SQLITE_DONE) {
    result.problem = sqliteProblem(db.get(), "cannot read " + path.toStdString());
    result.cookies.clear();
  }
  return result;
}

}  // namespace trevio
