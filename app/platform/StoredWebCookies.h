#pragma once

#include <QDateTime>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <string>

namespace trevio {

// The cookies a browser profile keeps on disk, as its engine left them in its cookie database
// (the "Cookies" file in the profile's storage folder).
struct StoredWebCookies {
  QList<QNetworkCookie> cookies;
  // Why the database could not be read, or why files beside it were set aside (the cookies are
  // then those of the database without them); empty when all was read, or there is none yet.
  std::string problem;
};

// Reads the lasting cookies of the profile stored in `storageFolder` that are still valid at
// `now`, as the engine restores them, least recently used first. Cookies the engine keeps
// encrypted, or only for pages embedded in another site, are left out: no request of ours could
// send them.
//
// Call it before anything in the process has made a profile over that folder. The engine's own
// SQLite lives in this process too, and a file's locks belong to the process: when this read
// closed the file, it would drop the locks the engine holds on it. Like any SQLite client, the
// read rolls back a write the engine did not finish, so the database is sound for the engine
// too; a write-ahead log it reads and leaves for the engine to merge.
//
// Blocking, and bounded. SQLite opens what it finds beside the database (a rollback journal, a
// write-ahead log, the log's index) and what a journal names, so all are examined first: each
// must be a regular file, all together within a size no engine writes, and a journal must not
// reach beyond them (by naming a super-journal, or by a roll-back that would grow the database
// past that size). The engine, which opens the same files after this read, would wait as long on
// a FIFO, so a file beside the database that is refused is set aside as "<name>.refused" (or
// "<name>.refused-2" on, where that is taken: nothing is replaced), and the database is then read
// as it stands without it, as the engine will load it. Where a refused file could not be set
// aside, nothing is read.
StoredWebCookies readStoredWebCookies(const QString& storageFolder,
                                      const QDateTime& now = QDateTime::currentDateTimeUtc());

}  // namespace trevio
