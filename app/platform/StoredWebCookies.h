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
  // What was refused beside the database, each file with its own reason and what became of it:
  // set aside under another name, or removed; empty where nothing was refused.
  std::string setAside;
  // Why the stored cookies were not read; empty where they were, or where none are stored yet.
  std::string problem;
  // Whether a refused file may still be beside the database: the engine would meet it there as
  // this read would have (and wait for ever on a FIFO), so no profile may open the database in
  // this run.
  bool engineMustNotOpen = false;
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
// must be a regular file, all together within a size no engine writes (an empty file adds nothing
// and SQLite ignores an empty journal, so one is left in place), and a journal must not reach
// beyond them (by naming a super-journal, or by a roll-back that would grow the database past
// that size). The engine, which opens the same files after this read, would wait as long on a
// FIFO, so a file beside the database that is refused is set aside as "<name>.refused" (or
// "<name>.refused-2" on, where that is taken: nothing is replaced); one that holds no data (a
// FIFO, a socket, a device, a symbolic link) and cannot be set aside is removed. The database is
// then read as it stands without them, as the engine will load it. Where a refused file stays,
// nothing is read, and the engine must not open the database either.
StoredWebCookies readStoredWebCookies(const QString& storageFolder,
                                      const QDateTime& now = QDateTime::currentDateTimeUtc());

}  // namespace trevio
