/*
 * Sets process environment variables so that xdg-open finds nothing to open a page or folder with,
 * and writes stub shell programs into a temporary folder. Every change goes through set, which
 * records each variable's value from before its first change in saved_; the destructor restores
 * those values. unreapedChildren scans /proc for processes whose parent is this process.
 */
#include "tests/support/app/DesktopWithoutBrowser.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>

namespace trevio::testing {

// The four XDG variables point at subfolders of the temporary folder, each made empty and named
// after its variable, so no user or system configuration or data folder is searched.
DesktopWithoutBrowser::DesktopWithoutBrowser() {
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "DE",
        "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
        "LXQT_SESSION_CONFIG", "DESKTOP", "BROWSER", "DEFAULT_BROWSER"}) {
    set(name, std::nullopt);
  }
  // xdg-open's own name for its generic mode: without it, xdg-open asks the session bus for
  // GNOME's session manager, and a test run inside a GNOME session would go through gio.
  set("XDG_CURRENT_DESKTOP", QByteArray("X-Generic"));
  for (const char* name :
       {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
    QDir(dir_.path()).mkpath(name);
    set(name, QFile::encodeName(path(name)));
  }
}

// Each name appears once in saved_, holding its value from before this object; names that had no
// value are unset again rather than set to an empty string.
DesktopWithoutBrowser::~DesktopWithoutBrowser() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.constData(), it->second->constData(), 1);
    } else {
      ::unsetenv(it->first.constData());
    }
  }
}

// findExecutable searches the current PATH, so after withoutXdgOpen only the empty folder is
// searched and this answers nullopt.
std::optional<QString> DesktopWithoutBrowser::installedBrowser() const {
  // xdg-open's own list for a session without a display.
  for (const char* browser : {"www-browser", "links2", "elinks", "links", "lynx", "w3m"}) {
    if (!QStandardPaths::findExecutable(browser).isEmpty()) return QString(browser);
  }
  return std::nullopt;
}

void DesktopWithoutBrowser::useBrowser(const QByteArray& script) {
  writeProgram(path("browser"), script);
  set("BROWSER", QFile::encodeName(path("browser")));
}

// The stub's folder is put before the inherited PATH, so the stub is found ahead of the system
// xdg-open while other programs stay reachable.
void DesktopWithoutBrowser::replaceXdgOpen(const QByteArray& script) {
  QDir(dir_.path()).mkpath("bin");
  writeProgram(path("bin/xdg-open"), script);
  set("PATH", QFile::encodeName(path("bin")) + ":" + qgetenv("PATH"));
}

// The script is prefixed with a /bin/sh line and made executable by its owner, so it can be run by
// name.
void DesktopWithoutBrowser::writeProgram(const QString& file, const QByteArray& script) {
  QFile program(file);
  program.open(QIODevice::WriteOnly | QIODevice::Truncate);
  program.write("#!/bin/sh\n" + script + "\n");
  program.close();
  program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// PATH becomes a single empty folder, so no program at all can be found by name, xdg-open
// included.
void DesktopWithoutBrowser::withoutXdgOpen() {
  QDir(dir_.path()).mkpath("empty");
  set("PATH", QFile::encodeName(path("empty")));
}

// Only the first call for a name records the earlier value; later calls, such as replaceXdgOpen
// after withoutXdgOpen, leave that record alone, so the destructor puts back the value from before
// the object.
void DesktopWithoutBrowser::set(const char* name, const std::optional<QByteArray>& value) {
  const bool savedBefore = std::any_of(saved_.begin(), saved_.end(),
                                       [&](const auto& entry) { return entry.first == name; });
  if (!savedBefore) {
    const char* previous = std::getenv(name);
    saved_.emplace_back(name, previous ? std::optional<QByteArray>(previous) : std::nullopt);
  }
  if (value) {
    ::setenv(name, value->constData(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::vector<int> unreapedChildren() {
  std::vector<int> children;
  const QString parent = QString::number(::getpid());
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat("/proc/" + entry + "/stat");
    // Entries of /proc that are not processes have no stat file and are skipped here.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const QString line = QString::fromLocal8Bit(stat.readAll());
    // Skipping past the last ')' and the space after it leaves "state ppid ..."; for "12 (a) b) S
    // 34 ..." this gives "S 34 ...", so fields[1] is "34", the parent's pid.
    const QStringList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1 && fields[1] == parent) children.push_back(entry.toInt());
  }
  return children;
}

}  // namespace trevio::testing
