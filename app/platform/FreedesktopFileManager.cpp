/*
 * Asks the desktop's freedesktop file-manager service over D-Bus to show a folder or select a
 * file, and opens a folder through the injected opener when that service cannot. Both public calls
 * go through ask, which sends the method call asynchronously and watches for the reply; only an
 * error reply leads to openInstead. openInstead reports a failure through FileManager::failed,
 * either at once when the opener refuses or later through the callback handed to it. Callbacks
 * hold weak references, so a manager destroyed before they run drops the fallback and the failure.
 */
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QUrl>
#include <memory>
#include <utility>

#include "app/platform/FileManager.h"

namespace trevio {
namespace {

const QString kService = "org.freedesktop.FileManager1";
const QString kPath = "/org/freedesktop/FileManager1";
const QString kInterface = "org.freedesktop.FileManager1";

class FreedesktopFileManager : public FileManager,
                               public std::enable_shared_from_this<FreedesktopFileManager> {
 public:
  FreedesktopFileManager(QDBusConnection bus, DesktopOpen open)
      : bus_(std::move(bus)), open_(std::move(open)) {}

  // A folder is its own fallback.
  void showFolder(const QString& folder) override { ask("ShowFolders", folder, folder); }

  void selectFile(const QString& file) override {
    // For a file the fallback is its containing folder: "/home/u/a.txt" falls back to "/home/u",
    // so the file itself is never handed to the opener.
    ask("ShowItems", file, QFileInfo(file).absolutePath());
  }

 private:
  // `fallback` is the folder opened when the service does not answer.
  void ask(const QString& method, const QString& path, const QString& fallback) {
    // With no bus the fallback runs synchronously, so the failure handler can run before
    // showFolder or selectFile returns.
    if (!bus_.isConnected()) {
      openInstead(path, fallback);
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    // Both methods take a list of URIs and a startup id: here one fully percent-encoded file URL
    // and an empty id.
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // The watcher has no parent; the finished slot deletes it with deleteLater.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [self = weak_from_this(), path, fallback](QDBusPendingCallWatcher* finished) {
                       finished->deleteLater();
                       // A successful reply ends here; any error reply, such as no service on the
                       // bus, leads to the folder fallback.
                       if (!finished->isError()) return;
                       if (const auto manager = self.lock()) manager->openInstead(path, fallback);
                     });
  }

  void openInstead(const QString& path, const QString& fallback) const {
    // Failures report `path`, the place the caller asked for, even though the opener was given
    // `fallback`.
    const auto opened = open_(QUrl::fromLocalFile(fallback), [self = weak_from_this(), path] {
      if (const auto manager = self.lock()) manager->failed(path);
    });
    // A falsy answer means the opener found nothing to open it with, so the failure is reported at
    // once.
    if (!opened) failed(path);
  }

  QDBusConnection bus_;
  DesktopOpen open_;
};

}  // namespace

std::shared_ptr<FileManager> makeFreedesktopFileManager(QDBusConnection bus, DesktopOpen open) {
  // make_shared is needed because weak_from_this only works for an object owned by a shared_ptr.
  return std::make_shared<FreedesktopFileManager>(std::move(bus), std::move(open));
}

std::shared_ptr<FileManager> makeFreedesktopFileManager(QDBusConnection bus, OpenURL open) {
  // answeringAtOnce adapts the plain OpenURL into a DesktopOpen.
  return makeFreedesktopFileManager(std::move(bus), answeringAtOnce(std::move(open)));
}

}  // namespace trevio
