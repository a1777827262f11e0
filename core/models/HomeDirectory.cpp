#include "core/models/HomeDirectory.h"

#include <mutex>
#include <utility>

#include "core/runtime/IssueReporter.h"

namespace trevio {
namespace {

std::mutex& homeMutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string>& homeStorage() {
  static std::optional<std::string> home;
  return home;
}

}  // namespace

std::string homeDirectory() {
  {
    std::lock_guard lock(homeMutex());
    if (homeStorage()) return *homeStorage();
  }
  reportIssue("The home directory was read before it was set");
  return {};
}

void setHomeDirectory(std::string path) {
  std::lock_guard lock(homeMutex());
  homeStorage() = std::move(path);
}

ScopedHomeDirectory::ScopedHomeDirectory(std::string path) {
  std::lock_guard lock(homeMutex());
  previous_ = std::exchange(homeStorage(), std::move(path));
}

ScopedHomeDirectory::~ScopedHomeDirectory() {
  std::lock_guard lock(homeMutex());
  homeStorage() = std::move(previous_);
}

}  // namespace trevio
