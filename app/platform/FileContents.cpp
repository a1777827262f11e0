/*
 * Reads whole files only after checking them twice: stat on the path before opening, and fstat on
 * the descriptor after. openChecked applies refusalOf at both points and fills a FileRefusal,
 * which readFile and openRegularFile pass on. readFile then reads in 64 KiB chunks until end of
 * file, a read error or the limit.
 */
#include "app/platform/FileContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

namespace trevio {
namespace {

FileRefusal systemRefusal(int code) {
  return {code, std::generic_category().message(code)};
}

FileRefusal tooLarge(std::size_t limit) {
  // Error 0 marks a refusal by this reader, not a failed system call.
  return {0, "larger than the limit of " + std::to_string(limit) + " bytes"};
}

const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  // Folders and regular files are handled before kindOf is called, so they never reach this
  // function.
  return "of an unknown kind";
}

// Why a file with these attributes is not read; nothing when it may be.
std::optional<FileRefusal> refusalOf(const struct stat& st, std::size_t limit, FileOwner owner) {
  if (S_ISDIR(st.st_mode)) return systemRefusal(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return FileRefusal{0, std::string("not a regular file (") + kindOf(st.st_mode) + ")"};
  }
  // With the default limit of 16777216 bytes, a file of exactly that size passes and one byte more
  // is refused.
  if (static_cast<std::size_t>(st.st_size) > limit) return tooLarge(limit);
  if (owner == FileOwner::thisUser && st.st_uid != ::geteuid()) {
    return FileRefusal{0, "owned by another user"};
  }
  return std::nullopt;
}

// The path is looked at before it is opened, so a device is not even opened, and the
// descriptor after, in case the path was swapped meanwhile.
int openChecked(const std::string& path, std::size_t limit, FileOwner owner, struct stat& st,
                FileRefusal& refusal) {
  if (::stat(path.c_str(), &st) != 0) {
    refusal = systemRefusal(errno);
    return -1;
  }
  if (auto refused = refusalOf(st, limit, owner)) {
    refusal = std::move(*refused);
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting for a writer if the path became a FIFO after the stat;
  // O_NOCTTY keeps a terminal from becoming the process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    refusal = systemRefusal(errno);
    return -1;
  }
  std::optional<FileRefusal> refused;
  if (::fstat(fd, &st) != 0) {
    refused = systemRefusal(errno);
  } else {
    refused = refusalOf(st, limit, owner);
  }
  if (refused) {
    ::close(fd);
    refusal = std::move(*refused);
    return -1;
  }
  return fd;
}

}  // namespace

int openRegularFile(const std::string& path, FileRefusal& refusal) {
  struct stat st {};
  // The largest size_t limit means no file is refused for its size.
  return openChecked(path, std::numeric_limits<std::size_t>::max(), FileOwner::anyone, st, refusal);
}

FileRead readFile(const std::string& path, std::size_t limit, FileOwner owner) {
  FileRead read;
  struct stat st {};
  const int fd = openChecked(path, limit, owner, st, read.refusal);
  if (fd < 0) return read;
  std::string bytes;
  // The reservation is only a hint: files under /proc report 0 here.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65'536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read.refusal = systemRefusal(errno);
      break;
    }
    if (n == 0) {
      read.bytes = std::move(bytes);
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Sizes under /proc read as 0, and a file may grow while it is read.
    if (bytes.size() > limit) {
      // The bytes read so far are dropped, so read.bytes stays empty.
      read.refusal = tooLarge(limit);
      break;
    }
  }
  ::close(fd);
  return read;
}

std::optional<std::string> readFileContents(const std::string& path, std::size_t limit,
                                            FileOwner owner) {
  // The refusal's reason is discarded, so callers see only whether bytes came back.
  return readFile(path, limit, owner).bytes;
}

}  // namespace trevio
