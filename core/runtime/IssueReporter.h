#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace trevio {

// A runtime issue: a programming mistake noticed while running (an unimplemented client
// endpoint, an unexpected action in a test store). Reporting never throws and never stops
// the process; under the test runner the installed reporter fails the running test.
struct RuntimeIssue {
  std::string message;
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
};

using IssueReporter = std::function<void(const RuntimeIssue&)>;

void reportIssue(std::string_view message,
                 std::source_location where = std::source_location::current());
void reportIssue(RuntimeIssue issue);

// Replaces the process-wide reporter; returns the previous one. The default prints a
// diagnostic to standard error.
IssueReporter setIssueReporter(IssueReporter reporter);

// Hands every issue reported while it is alive to `listener` too, on the reporting thread, after
// the reporter (the application's event log listens this way; the reporter keeps standard error).
class IssueListener {
 public:
  explicit IssueListener(IssueReporter listener);
  ~IssueListener();
  IssueListener(const IssueListener&) = delete;
  IssueListener& operator=(const IssueListener&) = delete;

 private:
  std::uint64_t id_;
};

// Collects the issues reported while it is alive instead of passing them on, so a test can
// assert that a report happened (and which) without failing.
class IssueCollector {
 public:
  IssueCollector();
  ~IssueCollector();
  IssueCollector(const IssueCollector&) = delete;
  IssueCollector& operator=(const IssueCollector&) = delete;

  std::vector<RuntimeIssue> issues() const;
  std::vector<std::string> messages() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<RuntimeIssue> issues;
  };
  std::shared_ptr<Shared> shared_;
  IssueReporter previous_;
};

}  // namespace trevio
