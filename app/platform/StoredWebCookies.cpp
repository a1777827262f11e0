#include "app/platform/StoredWebCookies.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/SetAside.h"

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

// What SQLite opens beside a database wherever it finds them: the rollback journal of an
// unfinished write, the write-ahead log and the log's index.
constexpr std::array<const char*, 3> kCompanions{"-journal", "-wal", "-shm"};
// What begins every rollback journal, and ends one that names a super-journal.
constexpr std::array<unsigned char, 8> kJournalMagic{0xd9, 0xd5, 0x05, 0xf9,
                                                     0x20, 0xa1, 0x63, 0xd7};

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

std::string limitText() {
  return std::to_string(kDatabaseLimit >> 20) + " MiB";
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// "a and b", "a, b and c".
std::string listed(std::vector<std::string> parts) {
  const std::string last = parts.back();
  parts.pop_back();
  return parts.empty() ? last : joined(parts, ", ") + " and " + last;
}

std::string lastPart(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// Said only of what no engine leaves; a file refused for its size is one an engine does leave.
constexpr char kNotRegular[] =
    "it is not a regular file, and no browser engine leaves anything else there";

std::uint32_t bigEndian(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// What in the journal at `journal` would take a roll-back beyond the database: the size its
// header gives the database before the write, to which SQLite cuts or extends the file, and a
// super-journal named at its end, which SQLite reads whole with every journal it names. Said of
// the journal, which the caller names.
std::string journalProblem(const std::string& database, const std::string& journal) {
  const OpenFile file{::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  const int fd = file.fd;
  if (fd < 0) {
    return errno == ENOENT ? ""
                           : std::string("it could not be examined (") + std::strerror(errno) + ")";
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return kNotRegular;
  const auto at = [&](auto& bytes, off_t offset) {
    const auto size = static_cast<off_t>(bytes.size());
    return info.st_size >= offset + size && ::pread(fd, bytes.data(), bytes.size(), offset) == size;
  };
  std::array<unsigned char, 28> header{};
  if (at(header, 0) && std::equal(kJournalMagic.begin(), kJournalMagic.end(), header.begin())) {
    const auto pages = std::uint64_t{bigEndian(&header[16])};
    if (pages * bigEndian(&header[24]) > std::uint64_t{kDatabaseLimit}) {
      return "rolling it back would make " + lastPart(database) + " larger than " + limitText();
    }
  }
  std::array<unsigned char, 16> end{};
  if (info.st_size >= 16 && at(end, info.st_size - 16) && bigEndian(end.data()) != 0 &&
      std::equal(kJournalMagic.begin(), kJournalMagic.end(), end.begin() + 8)) {
    return "it names a super-journal, which no browser engine writes";
  }
  return {};
}

// A file refused beside the database, as the look found it, and why it was refused.
struct Refused {
  std::string path;
  struct stat seen;
  std::string reason;
};

// What one look at the files SQLite would open beside the database found: which must not be
// opened, each for its own reason (not a regular file, all together beyond the bound, or a
// journal that reaches beyond them), and so must be set aside.
struct Examination {
  std::vector<Refused> refused;
  // What could not even be examined, which setting files aside does not answer.
  std::vector<std::string> unexamined;
};

Examination examineCompanions(const std::string& database, qint64 databaseSize) {
  Examination found;
  // What the bound refuses besides: all but an empty regular file, which adds nothing to the size
  // and in which SQLite finds nothing (an empty journal is no journal to it).
  std::vector<Refused> sized;
  std::vector<std::string> sizedNames{lastPart(database)};
  std::optional<Refused> journal;
  qint64 total = databaseSize;
  for (const char* suffix : kCompanions) {
    const std::string companion = database + suffix;
    struct stat info {};
    if (::lstat(companion.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        found.unexamined.push_back("cannot examine " + companion + ": " + std::strerror(errno));
      }
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      found.refused.push_back({companion, info, kNotRegular});
      continue;
    }
    if (std::string_view(suffix) == kCompanions[0]) journal = Refused{companion, info, {}};
    if (info.st_size == 0) continue;
    sized.push_back({companion, info, {}});
    sizedNames.push_back(lastPart(companion));
    total += info.st_size;
  }
  if (total > kDatabaseLimit) {
    const std::string reason = listed(sizedNames) + " together are larger than " + limitText();
    for (auto& file : sized) {
      file.reason = reason;
      found.refused.push_back(std::move(file));
    }
  } else if (journal) {
    journal->reason = journalProblem(database, journal->path);
    if (!journal->reason.empty()) found.refused.push_back(std::move(*journal));
  }
  return found;
}

// What became of the files refused beside the database: what was said of them, and why the
// database may not be read (empty where it may).
struct Companions {
  std::string setAside;
  std::string problem;
};

// The engine opens the same files after this read, and would wait as long on a FIFO, so what is
// refused is set aside under another name, or where it cannot be and holds no data, removed. The
// files are then examined again rather than trusted to be gone: another process may have left
// more meanwhile. Once nothing is refused, the database is read as it stands, which is what the
// engine will load.
Companions putAwayRefusedCompanions(const std::string& database, qint64 databaseSize) {
  constexpr int kRounds = 3;
  const auto refusedFor = [](const Refused& file) {
    return file.path + " refused: " + file.reason;
  };
  std::vector<std::string> said;
  std::vector<std::string> problems;
  for (int round = 1; problems.empty(); ++round) {
    const Examination found = examineCompanions(database, databaseSize);
    problems = found.unexamined;
    if (found.refused.empty()) break;
    if (round > kRounds) {
      std::vector<std::string> stay;
      for (const auto& file : found.refused) stay.push_back(refusedFor(file));
      problems.push_back(joined(stay, "; ") +
                         "; left in place, as refused files kept appearing beside the database");
      break;
    }
    for (const auto& file : found.refused) {
      SetAside moved = setAside(file.path);
      if (moved.problem.empty()) {
        said.push_back(file.path + " set aside as " + moved.name + ": " + file.reason);
        continue;
      }
      said.push_back(refusedFor(file));
      if (!holdsNoData(file.seen.st_mode)) {
        problems.push_back(std::move(moved.problem));
        continue;
      }
      Removal removal = removeHoldingNoData(file.path, file.seen);
      auto& told = removal.outcome == Removal::Outcome::failed ? problems : said;
      told.push_back(std::move(moved.problem));
      told.push_back(std::move(removal.said));
    }
  }
  return {joined(said, "; "), joined(problems, "; ")};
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
    result.problem = path.toStdString() + " is larger than " + limitText();
    return result;
  }
  Companions companions = putAwayRefusedCompanions(nativePath.toStdString(), info.st_size);
  result.setAside = std::move(companions.setAside);
  if (!companions.problem.empty()) {
    result.problem = std::move(companions.problem);
    result.engineMustNotOpen = true;
    return result;
  }
  const auto unread = [&](std::string why) {
    result.problem = std::move(why);
    result.cookies.clear();
    return result;
  };

  // Writable, as the engine's own connection is: a write the engine did not finish (the process
  // killed) left a journal that must be rolled back before anyone can read the file, and a
  // read-only connection cannot.
  sqlite3* opened = nullptr;
  const int status = sqlite3_open_v2(nativePath.constData(), &opened,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  const std::unique_ptr<sqlite3, CloseDatabase> db(opened);
  if (status != SQLITE_OK) {
    return unread(sqliteProblem(db.get(), "cannot open " + path.toStdString()));
  }
  // A write-ahead log is read, not merged into the database: that is the engine's to do, and a
  // merge would take the file to whatever size the log's last write gives it.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  const auto select = [&](const char* query) {
    sqlite3_stmt* prepared = nullptr;
    sqlite3_prepare_v2(db.get(), query, -1, &prepared, nullptr);
    return std::unique_ptr<sqlite3_stmt, FinalizeStatement>(prepared);
  };
  auto statement = select("SELECT * FROM cookies");
  // Least recently used first, as the store keeps them, where the engine's version says.
  if (statement && Row(statement.get()).has("last_access_utc")) {
    statement = select("SELECT * FROM cookies ORDER BY last_access_utc");
  }
  if (!statement) return unread(sqliteProblem(db.get(), "cannot read " + path.toStdString()));
  const Row row(statement.get());
  for (const char* column : {"host_key", "name", "value", "path", "expires_utc"}) {
    if (!row.has(column)) return unread(path.toStdString() + " has no column " + column);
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
    return unread(sqliteProblem(db.get(), "cannot read " + path.toStdString()));
  }
  return result;
}

}  // namespace trevio
