/*
 * Sends each runtime issue to one replaceable process-wide reporter and then to every registered
 * listener, with one mutex guarding the reporter, the listener map and the id counter. reportIssue
 * copies the reporter and the listeners while holding the lock and calls them after releasing it.
 * A callback can therefore report again, or add or remove a listener, without deadlocking.
 * IssueCollector installs a reporter that stores issues instead and puts the previous reporter
 * back when it is destroyed.
 */
#include "core/runtime/IssueReporter.h"

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace trevio {
namespace {

std::mutex& reporterMutex() {
  static std::mutex m;
  return m;
}

IssueReporter& currentReporter() {
  // A function-local static, so it is built on first use.
  static IssueReporter reporter = [](const RuntimeIssue& issue) {
    std::cerr << "[trevio] runtime issue: " << issue.message << " (" << issue.file << ":"
              << issue.line << ")\n";
  };
  return reporter;
}

std::map<std::uint64_t, IssueReporter>& listeners() {
  static std::map<std::uint64_t, IssueReporter> listeners;
  return listeners;
}

// Read and advanced only under reporterMutex(); ids start at 1 and are never reused, so each
// listener's destructor erases only its own entry.
std::uint64_t nextListenerId = 1;

}  // namespace

void reportIssue(std::string_view message, std::source_location where) {
  reportIssue(RuntimeIssue{std::string(message), where.file_name(), where.line(), where.column()});
}

void reportIssue(RuntimeIssue issue) {
  IssueReporter reporter;
  std::vector<IssueReporter> listening;
  {
    std::lock_guard lock(reporterMutex());
    reporter = currentReporter();
    for (const auto& [id, listener] : listeners()) listening.push_back(listener);
  }
  // Empty when setIssueReporter was given an empty function; the listeners still hear the issue.
  if (reporter) reporter(issue);
  for (const auto& listener : listening) listener(issue);
}

IssueReporter setIssueReporter(IssueReporter reporter) {
  std::lock_guard lock(reporterMutex());
  return std::exchange(currentReporter(), std::move(reporter));
}

IssueListener::IssueListener(IssueReporter listener) {
  std::lock_guard lock(reporterMutex());
  id_ = nextListenerId++;
  listeners().emplace(id_, std::move(listener));
}

IssueListener::~IssueListener() {
  std::lock_guard lock(reporterMutex());
  listeners().erase(id_);
}

IssueCollector::IssueCollector() : shared_(std::make_shared<Shared>()) {
  // The lambda holds `shared_` by value, so a copy taken by a concurrent reportIssue keeps the
  // storage alive after this collector is gone.
  previous_ = setIssueReporter([shared = shared_](const RuntimeIssue& issue) {
    std::lock_guard lock(shared->mutex);
    shared->issues.push_back(issue);
  });
}

IssueCollector::~IssueCollector() {
  // Collectors nest only when destroyed in reverse order of creation; otherwise a reporter that is
  // already gone comes back.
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
