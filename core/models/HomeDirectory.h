#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trevio {

// The current user's home folder and login name. The application sets them once at start-up
// from the system; the core never reads the environment itself, so tests can run with a home
// of their own. Reading them before they were set is a programming mistake: it reports an
// issue and answers "".
std::string homeDirectory();
std::string userName();
void setHomeDirectory(std::string path, std::string userName);

// Where the desktop mounts the user's removable media (udisks: /media/<user> on Debian,
// /run/media/<user> elsewhere).
std::vector<std::string> removableMediaFolders();

// Sets the home folder for a scope (a test) and restores the previous value afterwards. The
// user name defaults to the home's last component, as for most users.
class ScopedHomeDirectory {
 public:
  explicit ScopedHomeDirectory(std::string path);
  ScopedHomeDirectory(std::string path, std::string userName);
  ~ScopedHomeDirectory();
  ScopedHomeDirectory(const ScopedHomeDirectory&) = delete;
  ScopedHomeDirectory& operator=(const ScopedHomeDirectory&) = delete;

 private:
  std::optional<std::pair<std::string, std::string>> previous_;
};

}  // namespace trevio
