#include "app/platform/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QObject>
#include <QProcess>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace trevio {
namespace {

// Everything below runs in the child between fork and exec: system calls only, no allocation,
// no locks.

bool markCloseOnExec(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags == -1) return errno == EBADF;  // not open: nothing to mark
  return (flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// The descriptor a /proc/self/fd entry names; -1 for "." and "..".
int descriptorNamed(const char* name) noexcept {
  if (*name == '\0') return -1;
  int fd = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || fd > (INT_MAX - 9) / 10) return -1;
    fd = fd * 10 + (*name - '0');
  }
  return fd;
}

}  // namespace

bool markCloseOnExecFrom(int first) noexcept {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
    return true;
  }
#endif
  // Older kernels: no close_range (before 5.9), or none that marks (before 5.11).
  return markListedCloseOnExecFrom(first) || markAllCloseOnExecFrom(first);
}

bool markListedCloseOnExecFrom(int first) noexcept {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir == -1) return false;
  bool marked = true;
  // Records in the kernel's layout, which glibc's struct dirent64 follows.
  alignas(struct dirent64) char records[4096];
  for (;;) {
    const long size = ::syscall(SYS_getdents64, dir, records, sizeof records);
    if (size == 0) break;
    if (size < 0) {
      if (errno == EINTR) continue;
      marked = false;
      break;
    }
    for (long offset = 0; offset < size;) {
      unsigned short length = 0;
      std::memcpy(&length, records + offset + offsetof(struct dirent64, d_reclen), sizeof length);
      const int fd = descriptorNamed(records + offset + offsetof(struct dirent64, d_name));
      if (fd >= first && fd != dir) marked = markCloseOnExec(fd) && marked;
      offset += length;
    }
  }
  ::close(dir);
  return marked;
}

bool markAllCloseOnExecFrom(int first) noexcept {
  // The kernel's struct rlimit64, read with the raw call (getrlimit is no async-signal-safe
  // function by name).
  struct {
    std::uint64_t current;
    std::uint64_t maximum;
  } limit{};
  // Where the limit is unknown or unlimited, Linux's default ceiling on any process's
  // descriptors (fs.nr_open).
  constexpr std::uint64_t ceiling = std::uint64_t{1} << 20;
  const bool known = ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0;
  const std::uint64_t end = known && limit.current < ceiling ? limit.current : ceiling;
  bool marked = true;
  for (std::uint64_t fd = static_cast<std::uint64_t>(first); fd < end; ++fd) {
    marked = markCloseOnExec(static_cast<int>(fd)) && marked;
  }
  return marked;
}

void inheritNothingOfOurs(QProcess& process) {
  process.setStandardInputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.setChildProcessModifier([] {
    ::setsid();
    // Should some descriptor stay unmarked after all, the program still runs: a page that opens
    // matters more than a descriptor it holds.
    markCloseOnExecFrom(STDERR_FILENO + 1);
  });
}

QProcess* startChildProcess(const QString& program, const QStringList& arguments) {
  auto* process = new QProcess();
  inheritNothingOfOurs(*process);
  process->start(program, arguments);
  if (process->state() == QProcess::NotRunning) {
    delete process;
    return nullptr;
  }
  // Connected only now: a start that failed at once has been answered above, not here too.
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  // A crash is also a finish; a program that never ran is not.
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process](QProcess::ProcessError error) {
                     if (error == QProcess::FailedToStart) process->deleteLater();
                   });
  return process;
}

}  // namespace trevio
