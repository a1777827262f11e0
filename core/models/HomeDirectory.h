#pragma once

#include <optional>
#include <string>

namespace trevio {

// The current user's home folder. The application sets it once at start-up from the system;
// the core never reads the environment itself, so tests can run with a home of their own.
// Reading it before it was set is a programming mistake: it reports an issue and answers "".
std::string homeDirectory();
void setHomeDirectory(std::string path);

// Sets the home folder for a scope (a test) and restores the previous value afterwards.
class ScopedHomeDirectory {
 public:
  explicit ScopedHomeDirectory(std::string path);
  ~ScopedHomeDirectory();
  ScopedHomeDirectory(const ScopedHomeDirectory&) = delete;
  ScopedHomeDirectory& operator=(const ScopedHomeDirectory&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace trevio
