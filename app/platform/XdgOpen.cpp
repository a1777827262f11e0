#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <utility>

#include "app/platform/DesktopServices.h"

namespace trevio {
namespace {

// Where Qt asks the desktop portal instead of starting anything itself.
bool inSandbox() {
  return QFileInfo::exists(QStringLiteral("/.flatpak-info")) || qEnvironmentVariableIsSet("SNAP");
}

}  // namespace

bool openWithDesktop(const QUrl& url, OpenFailed failed) {
  const QString xdgOpen =
      inSandbox() ? QString() : QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (xdgOpen.isEmpty()) return QDesktopServices::openUrl(url);

  // Deleted once it ends, and left running when we quit, as Qt's detached start left it:
  // xdg-open may be waiting on the browser it started. Its output goes where ours does, so its
  // own words on what it could not do stay on our standard error.
  auto* process = new QProcess();
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setInputChannelMode(QProcess::ForwardedInputChannel);
  process->start(xdgOpen, {QString::fromLatin1(url.toEncoded())});
  if (process->state() == QProcess::NotRunning) {
    delete process;
    return false;
  }
  // Connected only now: a start that failed at once has been answered above, not here too.
  const auto ended = [process, failed = std::move(failed)](bool ok) {
    process->disconnect();
    process->deleteLater();
    if (!ok && failed) failed();
  };
  QObject::connect(process, &QProcess::finished, process,
                   [ended](int code, QProcess::ExitStatus status) {
                     ended(status == QProcess::NormalExit && code == 0);
                   });
  // A crash is also a finish; a program that never ran is not.
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [ended](QProcess::ProcessError error) {
                     if (error == QProcess::FailedToStart) ended(false);
                   });
  return true;
}

}  // namespace trevio
