#include "app/platform/SetAside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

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

const char* kindOf(mode_t kind) {
  if (S_ISFIFO(kind)) return "a FIFO";
  if (S_ISSOCK(kind)) return "a socket";
  if (S_ISLNK(kind)) return "a symbolic link";
  return "a device";
}

bool sameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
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

bool holdsNoData(mode_t kind) {
  return S_ISFIFO(kind) || S_ISSOCK(kind) || S_ISLNK(kind) || S_ISCHR(kind) || S_ISBLK(kind);
}

Removal removeHoldingNoData(const std::string& path, const struct stat& seen) {
  const std::string name = lastPart(path);
  // Checking what is at the name and then removing the name would leave a moment in which another
  // file could take the name and be removed instead; a move claims the entry itself.
  std::string folder = path + ".removing-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    return {Removal::Outcome::failed, "could not remove " + name + ": " + std::strerror(errno)};
  }
  const std::string claimed = folder + "/" + name;
  // Flags 0: the folder was just made and holds nothing to replace, so any file system will do.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, claimed.c_str(), 0) != 0) {
    const int error = errno;
    ::rmdir(folder.c_str());
    if (error == ENOENT) return {Removal::Outcome::changed, name + " was gone meanwhile"};
    return {Removal::Outcome::failed, "could not remove " + name + ": " + std::strerror(error)};
  }
  const auto putBack = [&](Removal::Outcome outcome, std::string said) {
    const int error = renameInPlace(claimed, path);
    if (error == 0) {
      ::rmdir(folder.c_str());
      return Removal{outcome, std::move(said)};
    }
    return Removal{Removal::Outcome::failed, said + ", and it could not be put back (" +
                                                 std::strerror(error) + "): it is now " +
                                                 lastPart(folder) + "/" + name};
  };
  struct stat moved {};
  if (::lstat(claimed.c_str(), &moved) != 0 || !sameEntry(moved, seen) ||
      !holdsNoData(moved.st_mode)) {
    return putBack(Removal::Outcome::changed,
                   "did not remove " + name + ": another file took its name meanwhile");
  }
  if (::unlink(claimed.c_str()) != 0) {
    return putBack(Removal::Outcome::failed,
                   "could not remove " + name + ": " + std::strerror(errno));
  }
  ::rmdir(folder.c_str());
  return {Removal::Outcome::removed,
          "removed " + name + " instead: " + kindOf(seen.st_mode) + " holds no data of its own"};
}

}  // namespace trevio
