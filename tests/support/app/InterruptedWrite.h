#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

namespace trevio::testing {

// An SQLite database as a process killed in the middle of a write leaves it: the changes are in
// the file, and the journal that undoes them is still beside it, "hot", for the next client to
// roll back.

// Makes such a write of `statements` to the database at `path`, in a new process: the current
// test run again (TestAgain.h), killed the moment its write would have removed the journal.
// The test must begin with `if (testing::playsInterruptedWrite()) return;`.
::testing::AssertionResult interruptWrite(const QString& path, const QByteArray& statements);

// In the process interruptWrite starts, makes the write and is killed; elsewhere false at once.
// True only when the write did not go as planned, and the part then fails.
bool playsInterruptedWrite();

// What SQLite's integrity check says of the database at `path` ("ok" when sound), or why it
// could not check. Opens, checks and closes it again.
QString integrityOf(const QString& path);

}  // namespace trevio::testing
