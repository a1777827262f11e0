#include "app/platform/FileContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace trevio {
namespace {

bool readable(const struct stat& st, std::size_t limit, FileOwner owner) {
  return S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= limit &&
         (owner == FileOwner::anyone || st.st_uid == ::geteuid());
}

}  // namespace

std::optional<std::string> readFileContents(const std::string& path, std::size_t limit,
                                            FileOwner owner) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !readable(st, limit, owner)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  bool complete = false;
  if (::fstat(fd, &st) == 0 && readable(st, limit, owner)) {
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65'536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        complete = n == 0;
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
      // Sizes under /proc read as 0, and a file may grow while it is read.
      if (bytes.size() > limit) break;
    }
  }
  ::close(fd);
  if (!complete) return std::nullopt;
  return bytes;
}

}  // namespace trevio
