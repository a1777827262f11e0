#pragma once

// The cookie database of a browser profile on disk, as the tests of its read make it: what the
// engine stores, and what other programs, a person or a damaged disk leave beside it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trevio::testing {

// Stores `cookies` (each with the address of the page that sets it) through the browser engine
// in the profile kept on disk in `folder`, and ends the profile; the engine writes them out as
// the process ends. For a process of its own (TestAgain.h): the engine's locks on the database
// belong to the process.
void storeThroughTheEngine(const QString& folder,
                           const QList<std::pair<QNetworkCookie, QUrl>>& cookies);

// Adds `count` copies of the cookie named `model` to the engine's database at `path`, named
// "flood0" on, used before every cookie already there (flood0 first). One transaction.
::testing::AssertionResult addCookies(const QString& path, const QByteArray& model, int count);

// Removes the cookies named `name` from the engine's database at `path`.
::testing::AssertionResult removeCookies(const QString& path, const QByteArray& name);

// Makes the write of `statements` to the database at `path` in write-ahead-log mode, and leaves
// the log beside it unmerged, as a program of that mode leaves it between its writes.
::testing::AssertionResult writeLeavingLog(const QString& path, const QByteArray& statements);

// Ends the rollback journal at `journal` with the name of a super-journal, as SQLite ends the
// journals of a write that spans several databases.
::testing::AssertionResult nameSuperJournal(const QString& journal, const QByteArray& superJournal);

// Sets the size, in pages, that the journal at `journal` says its database had before the write.
::testing::AssertionResult setSizeBeforeWrite(const QString& journal, quint32 pages);

// What is at `path`, to compare whole: its kind and inode, and a file's bytes (by their digest),
// a link's target or a folder's entries; "nothing" where nothing is.
std::string whatIsAt(const QString& path);

// Every name a file at `path` could be set aside under ("<path>.refused", "<path>.refused-2" …
// "<path>.refused-100") taken, by files, FIFOs, folders and links in turn, as earlier starts and a
// person may leave them.
class EveryRefusedNameTaken {
 public:
  explicit EveryRefusedNameTaken(const QString& path);

  // Whether all were made.
  ::testing::AssertionResult made() const;
  // Whether each name still holds what was made there, the same file with the same bytes.
  ::testing::AssertionResult unchanged() const;

 private:
  QStringList names_;
  std::vector<std::string> made_;
};

// Ends the process, naming the running test, when the test is still running after `limit`: a
// test of something that used to hang fails instead of holding up the whole run.
class HangGuard {
 public:
  explicit HangGuard(std::chrono::seconds limit);
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watch_;
};

}  // namespace trevio::testing
