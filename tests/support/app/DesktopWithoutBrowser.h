#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <utility>
#include <vector>

namespace trevio::testing {

// A desktop on which the system's xdg-open finds no application for a web page or a folder:
// no display, a session that names no desktop environment (so xdg-open runs in its generic
// mode, as under openbox, i3 or sway), no $BROWSER, and XDG folders of its own, empty. It can
// also name a stand-in browser in $BROWSER, put a stand-in xdg-open first on PATH, or leave
// xdg-open off PATH. The environment is restored when it goes.
class DesktopWithoutBrowser {
 public:
  DesktopWithoutBrowser();
  ~DesktopWithoutBrowser();
  DesktopWithoutBrowser(const DesktopWithoutBrowser&) = delete;
  DesktopWithoutBrowser& operator=(const DesktopWithoutBrowser&) = delete;

  // A browser that xdg-open falls back to without a display, should one be installed here
  // after all (the caller skips).
  std::optional<QString> installedBrowser() const;

  // A browser that runs `script` (shell, the address in $1), named by $BROWSER: xdg-open's
  // generic mode runs it in the foreground, ends with its status when it succeeds, and runs it
  // once more when it fails.
  void useBrowser(const QByteArray& script);
  // An xdg-open that runs `script` (shell) first on PATH.
  void replaceXdgOpen(const QByteArray& script);
  // Only programs xdg-open is not among on PATH.
  void withoutXdgOpen();

  // A path in the desktop's own folder.
  QString path(const QString& name) const { return dir_.filePath(name); }

 private:
  void set(const char* name, const std::optional<QByteArray>& value);
  void writeProgram(const QString& file, const QByteArray& script);

  QTemporaryDir dir_;
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// The processes this one started that are not reaped yet: running, or ended and never waited
// for.
std::vector<int> unreapedChildren();

}  // namespace trevio::testing
