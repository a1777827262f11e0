#include "tests/support/app/UserNamespace.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace trevio::testing {
namespace {

constexpr int unavailable = 77;

bool writeFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

void writeAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> runInUserNamespace(UserNamespace space,
                                              const std::function<std::string()>& body) {
  // Everything the child writes before the body is made here: after a fork of a threaded
  // process only plain system calls are safe. The body runs regardless (a user namespace can
  // only be entered by a single-threaded process, hence the fork), so it must not need a lock
  // another thread of the test process may have held at the fork.
  const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1\n";
  const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1\n";
  const std::string watches = space.inotifyWatches ? std::to_string(*space.inotifyWatches) : "";
  const std::string instances =
      space.inotifyInstances ? std::to_string(*space.inotifyInstances) : "";
  const int flags = CLONE_NEWUSER | (space.ownMounts ? CLONE_NEWNS : 0);

  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return "pipe failed: " + std::string(std::strerror(errno));
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const bool ready =
        ::unshare(flags) == 0 && writeFile("/proc/self/setgroups", "deny") &&
        writeFile("/proc/self/uid_map", uidMap) && writeFile("/proc/self/gid_map", gidMap) &&
        (watches.empty() || writeFile("/proc/sys/user/max_inotify_watches", watches)) &&
        (instances.empty() || writeFile("/proc/sys/user/max_inotify_instances", instances));
    if (!ready) ::_exit(unavailable);
    std::string answer;
    try {
      answer = body();
    } catch (const std::exception& error) {
      answer = std::string("the body threw: ") + error.what();
    }
    writeAll(pipe[1], answer);
    ::_exit(0);
  }
  ::close(pipe[1]);
  if (child < 0) {
    ::close(pipe[0]);
    return "fork failed";
  }
  std::string answer;
  char chunk[4096];
  for (;;) {
    pollfd readable{pipe[0], POLLIN, 0};
    if (::poll(&readable, 1, 60'000) <= 0) {
      ::kill(child, SIGKILL);
      answer += "\n(the child did not finish within a minute)";
      break;
    }
    const ssize_t n = ::read(pipe[0], chunk, sizeof chunk);
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == unavailable) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    answer += "\n(the child ended with status " + std::to_string(status) + ")";
  }
  return answer;
}

}  // namespace trevio::testing
