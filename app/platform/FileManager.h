#pragma once

#include <QDBusConnection>
#include <QString>
#include <memory>

#include "app/platform/DesktopServices.h"

namespace trevio {

// The desktop's file manager, for showing the user a folder or a file. Main thread only. The
// answers are not waited for: a file manager that cannot show the place shows nothing.
class FileManager {
 public:
  virtual ~FileManager() = default;

  // Opens a window on the folder's contents.
  virtual void showFolder(const QString& folder) = 0;
  // Opens a window on the file's folder with the file selected.
  virtual void selectFile(const QString& file) = 0;
};

// The freedesktop file-manager service ("org.freedesktop.FileManager1") on `bus`. When no file
// manager answers there, the folder (for a file: the folder that holds it) is opened with
// `open` instead; a file itself is never opened, so showing it cannot run it.
std::shared_ptr<FileManager> makeFreedesktopFileManager(QDBusConnection bus,
                                                        OpenURL open = openWithDesktop);

}  // namespace trevio
