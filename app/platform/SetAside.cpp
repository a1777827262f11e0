#include "app/platform/SetAside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace trevio {
namespace {

std::string lastPart(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::string candidate(const std::string& path, int n) {
  return path + ".refused" + (n == 1 ? "" : "-" + std::to_string(n));
}

// How many names a file is offered.
constexpr int kNames = 100;

// For a file system that cannot rename without replacing. Linking fails where the name is taken,
// and only then is the old name removed; a folder cannot be linked, so an empty folder made under
// the name claims it, and the folder is moved over that. 0, or why `from` is not at `to` (EEXIST:
// something else is).
int linkInPlace(const std::string& from, const std::string& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    // Replaces only the empty folder just made; one filled meanwhile is left as it is.
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    const int error = errno;
    ::rmdir(to.c_str());
    return error;
  }
  // Flags 0: a link is linked itself, not what it points to.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return errno;
  if (::unlink(from.c_str()) == 0) return 0;
  const int error = errno;
  ::unlink(to.c_str());
  return error;
}

int renameInPlace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // The file system (EINVAL) or the kernel (ENOSYS) cannot rename without replacing.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return linkInPlace(from, to);
}

}  // namespace

SetAside setAside(const std::string& path) {
  const std::string name = lastPart(path);
  for (int n = 1; n <= kNames; ++n) {
    const std::string to = candidate(path, n);
    const int error = renameInPlace(path, to);
    if (error == 0) return {lastPart(to), {}};
    // ENOTEMPTY: a folder was put in the empty one made for the move.
    if (error != EEXIST && error != ENOTEMPTY) {
      return {{}, "could not set " + name + " aside: " + std::strerror(error)};
    }
  }
  return {{},
          "could not set " + name + " aside: " + lastPart(candidate(path, 1)) + " to " +
              lastPart(candidate(path, kNames)) + " are all taken"};
}

}  // namespace trevio
