/*
 * Builds the application's data folder path from Qt's generic per-user data location.
 */
#include "app/platform/ApplicationFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace trevio {

QString applicationSupportFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir(data).filePath("trevio-macos");
}

}  // namespace trevio
