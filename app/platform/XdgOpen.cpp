#include <sys/wait.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <memory>
#include <utility>

#include "app/platform/ChildProcess.h"
#include "app/platform/DesktopServices.h"

namespace trevio {
namespace {

// Where Qt asks the desktop portal instead of starting anything itself.
bool inSandbox() {
  return QFileInfo::exists(QStringLiteral("/.flatpak-info")) || qEnvironmentVariableIsSet("SNAP");
}

// Whether our child `pid` has ended, reaped or not: an end our main loop has yet to notice
// (it was busy) is an end all the same. The look leaves the child to QProcess to reap.
bool hasEnded(qint64 pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0) {
    return errno == ECHILD;  // reaped already
  }
  return info.si_pid != 0;
}

// Where there is no xdg-open, the browser Qt's opener would run (Qt 6.4's generic Unix services):
// $DEFAULT_BROWSER, else $BROWSER, else a browser it knows. Qt would start it detached with every
// descriptor of ours, so we start it ourselves. A file or folder has no opener there (Qt's asks
// KDE's or GNOME 2's own tool, which no current desktop has without xdg-open).
QString browserWithoutXdgOpen(const QUrl& url) {
  if (url.isLocalFile()) return {};
  QString named = qEnvironmentVariable("DEFAULT_BROWSER");
  if (named.isEmpty()) named = qEnvironmentVariable("BROWSER");
  if (!named.isEmpty()) {
    if (QString found = QStandardPaths::findExecutable(named); !found.isEmpty()) return found;
  }
  for (const char* known : {"google-chrome", "firefox", "mozilla", "opera"}) {
    if (QString found = QStandardPaths::findExecutable(QLatin1String(known)); !found.isEmpty()) {
      return found;
    }
  }
  return {};
}

bool openWithin(const QUrl& url, OpenFailed failed, std::chrono::milliseconds failsWithin) {
  // Inside a sandbox Qt's opener asks the desktop portal, which opens the page outside it:
  // nothing of ours is started.
  if (inSandbox()) return QDesktopServices::openUrl(url);
  QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (program.isEmpty()) program = browserWithoutXdgOpen(url);
  if (program.isEmpty()) return false;

  // Deleted once it ends, and left running when we quit: xdg-open may be waiting on the
  // browser it started. Its output goes where ours does, so its own words on what it could not
  // do stay on our standard error.
  QProcess* process = startChildProcess(program, {QString::fromLatin1(url.toEncoded())});
  if (!process) return false;
  // Held until xdg-open ends or the window closes, whichever comes first.
  auto pending = std::make_shared<OpenFailed>(std::move(failed));
  const auto ended = [pending](bool ok) {
    const OpenFailed fail = std::exchange(*pending, nullptr);
    if (!ok && fail) fail();
  };
  QObject::connect(process, &QProcess::finished, process,
                   [ended](int code, QProcess::ExitStatus status) {
                     ended(status == QProcess::NormalExit && code == 0);
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [ended](QProcess::ProcessError error) {
                     if (error == QProcess::FailedToStart) ended(false);
                   });
  // From here on, an end is the browser's (xdg-open ran it in the foreground), not the page's:
  // it is only reaped.
  QTimer::singleShot(failsWithin, process, [pending, pid = process->processId()] {
    if (!hasEnded(pid)) *pending = nullptr;
  });
  return true;
}

}  // namespace

bool openWithDesktop(const QUrl& url, OpenFailed failed) {
  return openWithin(url, std::move(failed), kOpeningFailsWithin);
}

DesktopOpen desktopOpener(std::chrono::milliseconds failsWithin) {
  return [failsWithin](const QUrl& url, OpenFailed failed) {
    return openWithin(url, std::move(failed), failsWithin);
  };
}

}  // namespace trevio
