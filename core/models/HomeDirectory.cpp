/*
 * Keeps the home folder and user name in one process-wide optional pair guarded by a mutex.
 * setHomeDirectory fills it, and the readers copy it while holding the lock. ScopedHomeDirectory
 * swaps a value in and puts the previous one back on destruction, including "not set".
 */
#include "core/models/HomeDirectory.h"

#include <mutex>
#include <utility>

#include "core/runtime/IssueReporter.h"

namespace trevio {
namespace {

using User = std::pair<std::string, std::string>;  // home, name

std::mutex& homeMutex() {
  static std::mutex m;
  return m;
}

std::optional<User>& homeStorage() {
  static std::optional<User> home;
  return home;
}

// The lock is released before the issue is reported, so the reporter runs without holding
// homeMutex; an unset value yields an empty home and an empty name.
User currentUser() {
  {
    std::lock_guard lock(homeMutex());
    if (homeStorage()) return *homeStorage();
  }
  reportIssue("The home directory was read before it was set");
  return {};
}

}  // namespace

std::string homeDirectory() {
  return currentUser().first;
}

std::string userName() {
  return currentUser().second;
}

void setHomeDirectory(std::string path, std::string userName) {
  std::lock_guard lock(homeMutex());
  homeStorage() = User{std::move(path), std::move(userName)};
}

std::vector<std::string> removableMediaFolders() {
  const std::string name = userName();
  // For the user "ana" this gives /media/ana and /run/media/ana; with no name set, it gives
  // "/media/" and "/run/media/".
  return {"/media/" + name, "/run/media/" + name};
}

// The name is whatever follows the last '/': "/home/ana" gives "ana" and "/home/ana/" gives "".
// With no '/', npos + 1 wraps to 0, so the whole path is used.
ScopedHomeDirectory::ScopedHomeDirectory(std::string path)
    : ScopedHomeDirectory(path, path.substr(path.rfind('/') + 1)) {}

ScopedHomeDirectory::ScopedHomeDirectory(std::string path, std::string userName) {
  std::lock_guard lock(homeMutex());
  previous_ = std::exchange(homeStorage(), User{std::move(path), std::move(userName)});
}

ScopedHomeDirectory::~ScopedHomeDirectory() {
  std::lock_guard lock(homeMutex());
  homeStorage() = std::move(previous_);
}

}  // namespace trevio
