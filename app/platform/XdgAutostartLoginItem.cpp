/*
 * Manages an XDG autostart desktop entry for the application. registerItem writes the entry
 * atomically, with desktopExecValue quoting the executable for its Exec key. isEnabled parses the
 * entry's "[Desktop Entry]" group back and requires that same Exec value, with the entry neither
 * hidden nor disabled. unregisterItem removes the file.
 */
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>

#include "app/platform/LoginItem.h"
#include "core/models/Error.h"

namespace trevio {
namespace {

// Every failure shares one domain and code, so only the message tells them apart, e.g. "Cannot
// remove <path>: <reason>".
Error fileError(const QString& what, const QString& path, const QString& reason) {
  return Error(
      Error::Other{"NSCocoaErrorDomain", 512, (what + " " + path + ": " + reason).toStdString()});
}

// The keys of the "[Desktop Entry]" group, values as written.
std::optional<std::map<QString, QString>> desktopEntry(const QString& path) {
  QFile file(path);
  // A missing or unreadable file yields no value, which isEnabled reads as disabled.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::map<QString, QString> keys;
  bool inEntry = false;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    // trimmed() also drops the '\r' of CRLF line ends.
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      // Any other group header ends the entry group, so its keys are ignored.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    const qsizetype equals = line.indexOf('=');
    if (!inEntry || equals < 0) continue;
    // emplace keeps the first of duplicate keys.
    keys.emplace(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
  }
  return keys;
}

class XdgAutostartLoginItem : public LoginItem {
 public:
  XdgAutostartLoginItem(QString folder, QString executable, QString fileName)
      : folder_(std::move(folder)),
        executable_(std::move(executable)),
        path_(QDir(folder_).filePath(fileName)) {}

  bool isEnabled() const override {
    const auto entry = desktopEntry(path_);
    const auto exec = desktopExecValue(executable_);
    if (!entry || !exec) return false;
    auto value = [&](const QString& key) {
      const auto it = entry->find(key);
      return it == entry->end() ? QString() : it->second;
    };
    // Exec must match, as text, what registerItem would write now, so an entry for another
    // executable path reads as disabled; missing Hidden or X-GNOME-Autostart-enabled keys pass.
    return value("Exec") == *exec && value("Hidden") != "true" &&
           value("X-GNOME-Autostart-enabled") != "false";
  }

  void registerItem() override {
    const auto exec = desktopExecValue(executable_);
    if (!exec) throw fileError("Cannot start", executable_, "the path has control characters");
    if (!QDir().mkpath(folder_)) throw fileError("Cannot create", folder_, "mkpath failed");
    // QSaveFile replaces the file only on commit, so a failed write leaves any earlier entry
    // intact.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
      throw fileError("Cannot write", path_, file.errorString());
    const QString text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=TREVIO\n"
        "Comment=Send your bounces to TREVIO\n"
        "Exec=" +
        *exec +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    file.write(text.toUtf8());
    if (!file.commit()) throw fileError("Cannot write", path_, file.errorString());
  }

  void unregisterItem() override {
    QFile file(path_);
    // A missing file counts as already unregistered.
    if (file.exists() && !file.remove())
      throw fileError("Cannot remove", path_, file.errorString());
  }

 private:
  QString folder_;
  QString executable_;
  QString path_;
};

}  // namespace

// Example: /a/b$c becomes /a/b\$c, then its backslash is doubled to give "/a/b\\$c"; 100% becomes
// 100%%.
std::optional<QString> desktopExecValue(const QString& executable) {
  QString quoted;
  for (const QChar c : executable) {
    if (c.category() == QChar::Other_Control) return std::nullopt;
    // Inside a quoted argument these four are escaped with a backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // The value is a string too: its backslashes are escaped once more, and a field code's "%"
  // is doubled to stand for itself.
  quoted.replace("\\", "\\\\");
  quoted.replace("%", "%%");
  return "\"" + quoted + "\"";
}

QString standardAutostartFolder() {
  // On Unix this is normally $XDG_CONFIG_HOME, else ~/.config.
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir(config).filePath("autostart");
}

std::shared_ptr<LoginItem> makeXdgAutostartLoginItem(QString autostartFolder, QString executable,
                                                     QString fileName) {
  return std::make_shared<XdgAutostartLoginItem>(std::move(autostartFolder), std::move(executable),
                                                 std::move(fileName));
}

}  // namespace trevio
