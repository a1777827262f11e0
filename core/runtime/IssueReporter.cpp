#include "core/runtime/IssueReporter.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <utility>

namespace trevio {
namespace {

std::mutex& reporterMutex() {
  static std::mutex m;
  return m;
}

IssueReporter& currentReporter() {
  static IssueReporter reporter = [](const RuntimeIssue& issue) {
    std::cerr << "[trevio] runtime issue: " << issue.message << " (" << issue.file << ":"
              << issue.line << ")\n";
  };
  return reporter;
}

}  // namespace

void reportIssue(std::string_view message, std::source_location where) {
  reportIssue(RuntimeIssue{std::string(message), where.file_name(), where.line(), where.column()});
}

void reportIssue(RuntimeIssue issue) {
  IssueReporter reporter;
  {
    std::lock_guard lock(reporterMutex());
    reporter = currentReporter();
  }
  if (reporter) reporter(issue);
}

IssueReporter setIssueReporter(IssueReporter reporter) {
  std::lock_guard lock(reporterMutex());
  return std::exchange(currentReporter(), std::move(reporter));
}

IssueCollector::IssueCollector() : shared_(std::make_shared<Shared>()) {
  previous_ = setIssueReporter([shared = shared_](const RuntimeIssue& issue) {
    std::lock_guard lock(shared->mutex);
    shared->issues.push_back(issue);
  });
}

IssueCollector::~IssueCollector() {
  setIssueReporter(std::move(previous_));
}

std::vector<RuntimeIssue> IssueCollector::issues() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->issues;
}

std::vector<std::string> IssueCollector::messages() const {
  std::vector<std::string> out;
  for (const auto& i : issues()) out.push_back(i.message);
  return out;
}

}  // namespace trevio
