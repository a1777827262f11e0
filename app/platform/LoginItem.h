#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace trevio {

// The application's registration to start when the user logs in.
class LoginItem {
 public:
  virtual ~LoginItem() = default;

  // Registered, for this executable, and not switched off.
  virtual bool isEnabled() const = 0;
  // Throw Error when the registration cannot be written or removed.
  virtual void registerItem() = 0;
  virtual void unregisterItem() = 0;
};

// An XDG autostart entry: the desktop file `fileName` in `autostartFolder` that starts
// `executable`. Desktop sessions that honour XDG autostart start it at login.
std::shared_ptr<LoginItem> makeXdgAutostartLoginItem(
    QString autostartFolder, QString executable,
    QString fileName = "co.kestan.trevio-macos.desktop");

// "autostart" in the per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config).
QString standardAutostartFolder();

// The "Exec" value that starts `executable` with no arguments: the path quoted and escaped
// as desktop entry files require, so spaces, quotes and percent signs stay part of
// the path. No value for a path with control characters, which a desktop file cannot hold.
std::optional<QString> desktopExecValue(const QString& executable);

}  // namespace trevio
