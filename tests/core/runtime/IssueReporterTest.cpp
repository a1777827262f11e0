// A runtime issue goes to the reporter (standard error in the application, a failure in tests)
// and also to whoever listens, from whichever thread reports it.
#include "core/runtime/IssueReporter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trevio {
namespace {

TEST(IssueReporterTest, ListenersHearEveryIssueBesideTheReporterWhileTheyLive) {
  IssueCollector reporter;
  std::mutex mutex;
  std::vector<std::string> heard;
  {
    IssueListener listener([&](const RuntimeIssue& issue) {
      std::lock_guard lock(mutex);
      heard.push_back(issue.message);
    });
    reportIssue("on the main thread");
    std::thread([] { reportIssue("on a worker"); }).join();
  }
  reportIssue("after the listener");
  EXPECT_EQ(heard, (std::vector<std::string>{"on the main thread", "on a worker"}));
  EXPECT_EQ(reporter.messages(),
            (std::vector<std::string>{"on the main thread", "on a worker", "after the listener"}));
}

}  // namespace
}  // namespace trevio
