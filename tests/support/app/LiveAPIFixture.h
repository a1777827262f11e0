#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app/api/EventLog.h"
#include "app/api/ExportHistory.h"
#include "app/api/TrevioAPI.h"
#include "app/platform/QtMainExecutor.h"
#include "app/platform/WebCookieStore.h"
#include "core/models/Error.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/FakeWebService.h"
#include "tests/support/app/RecordingSystemLog.h"
#include "tests/support/app/SteppingClock.h"

namespace trevio::testing {

// Bytes that do not compress and are the same on every run.
QByteArray randomBytes(qsizetype size, quint32 seed = 42);

// The entries of a history's file once its pending saves are written; none when it cannot be
// read.
std::vector<ExportHistory::Entry> entriesOnDisk(ExportHistory& history);

// A web-service client talking to a fresh fake service over loopback, with a recording event
// log, a temporary folder for bounce files and a stepping clock for waits and retry pauses.
// Every test ends with the fake having seen no request that breaks its rules.
class LiveAPITest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TrevioAPI::Options options() const;
  // Replaces the client, e.g. with other options.
  void rebuild(TrevioAPI::Options options);

  template <class T>
  T run(Task<T> task) {
    return runToEnd(std::move(task), executor);
  }

  // Runs a task that must fail with an Error and answers it.
  template <class T>
  Error failure(Task<T> task) {
    try {
      run(std::move(task));
    } catch (const Error& error) {
      return error;
    }
    ADD_FAILURE() << "the task did not fail with an Error";
    return Error(Error::Other{"test", 0, "no error"});
  }

  // The event log's messages, oldest first.
  std::vector<std::string> lines() const;
  // Writes a file into the temporary folder and answers its path.
  std::string writeFile(const std::string& name, const QByteArray& content) const;
  std::string pathOf(const std::string& name) const;

  std::shared_ptr<QtMainExecutor> executor = std::make_shared<QtMainExecutor>();
  FakeWebService service;
  std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
  EventLog eventLog{systemLog};
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  std::shared_ptr<InMemoryWebCookieStore> webStore = std::make_shared<InMemoryWebCookieStore>();
  QTemporaryDir dir;
  std::unique_ptr<TrevioAPI> api;
};

}  // namespace trevio::testing
