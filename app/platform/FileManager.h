#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>
#include <memory>
#include <utility>

#include "app/platform/DesktopServices.h"

namespace trevio {

// The desktop's file manager, for showing the user a folder or a file. Main thread only. The
// calls return at once; when nothing on the desktop could show the place, the failure handler
// hears of it later.
class FileManager {
 public:
  // Called on the main thread with the folder or file that could not be shown.
  using FailureHandler = std::function<void(const QString& place)>;

  virtual ~FileManager() = default;

  // Opens a window on the folder's contents.
  virtual void showFolder(const QString& folder) = 0;
  // Opens a window on the file's folder with the file selected.
  virtual void selectFile(const QString& file) = 0;

  void setFailureHandler(FailureHandler handler) { failureHandler_ = std::move(handler); }

 protected:
  void failed(const QString& place) const {
    if (failureHandler_) failureHandler_(place);
  }

 private:
  FailureHandler failureHandler_;
};

// The freedesktop file-manager service ("org.freedesktop.FileManager1") on `bus`. When no file
// manager answers there, the folder (for a file: the folder that holds it) is opened with
// `open` instead; a file itself is never opened, so showing it cannot run it. When `open`
// finds no application either, at once or later, the place has failed.
std::shared_ptr<FileManager> makeFreedesktopFileManager(QDBusConnection bus,
                                                        DesktopOpen open = openWithDesktop);
// With an opener that answers at once and never fails later.
std::shared_ptr<FileManager> makeFreedesktopFileManager(QDBusConnection bus, OpenURL open);

}  // namespace trevio
