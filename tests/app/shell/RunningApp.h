#pragma once

// The shipped `trevio` executable started as a user starts it, as a user of its own.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstring>

namespace trevio::testing {

inline constexpr int kAppStartTimeoutMs = 120'000;  // the engine starts slowly under sanitizers

// Writes `text` to the file at `path`; for the child between fork and exec.
inline bool writeWhole(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto length = static_cast<ssize_t>(std::strlen(text));
  const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
  ::close(fd);
  return written;
}

// "<id> <id> 1" in `map`: the id maps to itself, and only it.
inline const char* identityMap(char (&map)[48], unsigned id) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  char* out = map;
  for (int twice = 0; twice < 2; ++twice) {
    for (int i = count - 1; i >= 0; --i) *out++ = digits[i];
    *out++ = ' ';
  }
  *out++ = '1';
  *out = '\0';
  return map;
}

// Every start takes the server's port. Each process gets a network of its own, with only its
// own loopback, so that tests started together, or a copy of the application the developer
// runs, never meet on the port; the instance socket is a file and is shared all the same.
// Without the right to make one (not root), a user namespace of its own gives it, the user
// staying who they are. Runs in the child between fork and exec: system calls only.
inline void enterNetworkOfItsOwn() {
  if (::unshare(CLONE_NEWNET) != 0) {
    const uid_t user = ::getuid();
    const gid_t group = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return;  // the shared network, then
    char map[48];
    writeWhole("/proc/self/uid_map", identityMap(map, user));
    writeWhole("/proc/self/setgroups", "deny");
    writeWhole("/proc/self/gid_map", identityMap(map, group));
  }
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return;
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (::ioctl(control, SIOCGIFFLAGS, &request) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ::ioctl(control, SIOCSIFFLAGS, &request);
  }
  ::close(control);
}

// A started `trevio` whose standard output and error are collected as they arrive.
class RunningApp {
 public:
  // `launcher`: a program and its arguments that start `trevio` as their last, when given.
  RunningApp(const QProcessEnvironment& environment, const QStringList& arguments,
             const QStringList& launcher = {}) {
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setChildProcessModifier(enterNetworkOfItsOwn);
    const QString app = QStringLiteral(TREVIO_EXECUTABLE);
    if (launcher.isEmpty()) {
      process_.start(app, arguments);
    } else {
      process_.start(launcher.first(), launcher.mid(1) + QStringList{app} + arguments);
    }
  }
  ~RunningApp() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10'000);
    }
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // True once `text` has been printed; false when the process ends or time runs out first.
  bool waitForOutput(const QString& text, int timeoutMs = kAppStartTimeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!output_.contains(text)) {
      if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) {
        collect();
        return output_.contains(text);
      }
      process_.waitForReadyRead(100);
      collect();
    }
    return true;
  }

  // True once the process has ended, also where it had ended already.
  bool finish(int timeoutMs = kAppStartTimeoutMs) {
    const bool finished =
        process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
    collect();
    return finished;
  }

  // What has arrived so far, without waiting.
  void collect() {
    output_ += QString::fromUtf8(process_.readAllStandardOutput());
    errors_ += QString::fromUtf8(process_.readAllStandardError());
  }

  QProcess& process() { return process_; }
  const QString& output() const { return output_; }
  const QString& errors() const { return errors_; }

 private:
  QProcess process_;
  QString output_;
  QString errors_;
};

// A user of its own: home, configuration, data and runtime folders in `root`, no session bus,
// no display.
inline QProcessEnvironment isolatedUser(const QTemporaryDir& root) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const auto folder = [&root](const QString& name) {
    const QString path = root.filePath(name);
    QDir().mkpath(path);
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
  };
  environment.insert(QStringLiteral("HOME"), folder(QStringLiteral("home")));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder(QStringLiteral("config")));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), folder(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder(QStringLiteral("cache")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder(QStringLiteral("run")));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + root.filePath(QStringLiteral("no-bus")));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox"));
  // The browser engine is built without the sanitizers and frees some objects with a sized
  // delete of another size; the process is killed at the end, so leaks are not looked for.
  environment.insert(QStringLiteral("ASAN_OPTIONS"),
                     QStringLiteral("new_delete_type_mismatch=0:detect_leaks=0"));
  return environment;
}

}  // namespace trevio::testing
