// The process entry: a tray application with no main window. A later start hands its
// addresses to the running application and ends.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/api/EventLog.h"
#include "app/observation/LiveObservationClients.h"
#include "app/platform/InfoDictionary.h"
#include "app/platform/QtMainExecutor.h"
#include "app/platform/StandardOutput.h"
#include "app/platform/TerminationSignals.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/LiveShellClients.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/Telemetry.h"
#include "app/windows/WebProfile.h"
#include "core/models/HomeDirectory.h"
#include "core/runtime/ThreadPool.h"

namespace {

// A launcher may start us with standard streams closed. The next file we opened would take the
// number, our output would be written into it, and every program we start would be handed it:
// the instance's lock held by a browser for as long as it runs.
void openClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened > fd) {  // not the lowest free number after all
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// The browser engine's sandbox refuses to start for root.
void allowBrowserEngineAsRoot() {
  if (::geteuid() != 0) return;
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags.contains("--no-sandbox")) return;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --no-sandbox").trimmed());
}

// The desktop names the user's removable-media folders after the login name of the user id.
std::string loginName() {
  if (const passwd* entry = ::getpwuid(::getuid())) return entry->pw_name;
  return qEnvironmentVariable("USER").toStdString();
}

// How long a start waits for the running copy to take its addresses: that copy may itself have
// only just started, and its launch takes about 0.3 s on a typical machine, far longer on a
// loaded or slow one.
constexpr std::chrono::seconds kHandOverLimit{30};

}  // namespace

int main(int argc, char** argv) {
  openClosedStandardStreams();
  // Claimed before anything else is opened, and held until the process ends: two starts close
  // together cannot both pass this line.
  trevio::SingleInstance instance;
  const trevio::SingleInstance::Claim claim = instance.claim();

  allowBrowserEngineAsRoot();
  trevio::registerWebURLSchemes();
  // The browser engine shares its rendering context with the windows; set before the
  // application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("trevio"));
  // No display name: Qt would append it to every window title ("TREVIO — Debug log — TREVIO").
  QApplication::setDesktopFileName(QStringLiteral("co.kestan.trevio-macos"));
  QApplication::setApplicationVersion(
      QString::fromStdString(trevio::InfoDictionary::main().shortVersion()));
  QApplication::setQuitOnLastWindowClosed(false);

  const QStringList arguments = QApplication::arguments().mid(1);
  using HandOver = trevio::SingleInstance::HandOver;
  if (claim == trevio::SingleInstance::Claim::unavailable) {
    trevio::printErrorLine("[trevio] Cannot make sure only one TREVIO runs: " +
                           instance.claimProblem());
  }
  // Also the claim's holder asks first: the lock file may have been removed under a running
  // copy, which still listens.
  switch (instance.handOver(arguments, kHandOverLimit)) {
    case HandOver::taken:
      trevio::printLine("[trevio] TREVIO is already running; handed over " +
                        std::to_string(arguments.size()) + " argument(s)");
      return 0;
    case HandOver::noAnswer:
      // That copy drops what this start sent once it finds the start gone.
      trevio::printErrorLine("[trevio] Another TREVIO is running but did not answer within " +
                             std::to_string(kHandOverLimit.count()) +
                             " seconds, so this start ends. Quit that TREVIO (or end it, if it "
                             "does not quit) and start TREVIO again.");
      return EXIT_FAILURE;
    case HandOver::becameInstance:
      break;
  }
  // What later starts send from now on is kept until the launch is done.
  if (!instance.listen()) {
    trevio::printLine("[trevio] Cannot take the single-instance socket " +
                      instance.serverName().toStdString());
  }

  trevio::setHomeDirectory(QDir::homePath().toStdString(), loginName());
  const auto main = std::make_shared<trevio::QtMainExecutor>();
  auto& telemetry = trevio::Telemetry::shared();
  const auto shell = trevio::ShellServices::standard(main);
  trevio::registerLiveShellClients(shell, telemetry);
  trevio::registerLiveObservationClients(trevio::standardObservationServices(main));

  trevio::AppDelegate delegate(trevio::AppServices::standard(main, shell, telemetry));
  if (const auto& problem = delegate.startupProblem()) {
    trevio::printErrorLine("[trevio] " + *problem);
    return EXIT_FAILURE;
  }
  // After the browser engine, which puts these signals back to their defaults as it starts.
  trevio::quitOnTerminationSignals([&delegate] { delegate.quit(); });
  delegate.applicationDidFinishLaunching();
  // Addresses stay as typed: a parsed URL lower-cases its scheme and host. This start's own
  // come before those of starts after it.
  delegate.application(arguments);
  instance.ready([&delegate](const QStringList& arguments) { delegate.startedAgain(arguments); },
                 [&delegate](const std::string& line) {
                   delegate.eventLog().log(trevio::EventLog::Category::app, line);
                 });
  const int status = app.exec();
  // A start from now on waits for this process to end, and is the instance after it.
  instance.stop();

  // Nothing new starts, what was started ends while everything it uses exists, the workers are
  // joined and the main executor takes no more work; then the delegate, as main() returns,
  // destroys its objects in the reverse order of their creation.
  delegate.applicationWillTerminate();
  trevio::ThreadPool::shared().shutDown();
  main->shutDown();
  return status;
}
