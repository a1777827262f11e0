/*
 * Builds the Linux folder set: applications fixed at "/opt", the User Library appended to
 * homeDirectory(), and resources beside the executable.
 */
#include "app/platform/SystemFolders.h"

#include <QCoreApplication>

#include "core/models/HomeDirectory.h"

namespace trevio {

SystemFolders SystemFolders::standard() {
  return {
      .applications = "/opt",
      .userLibrary = homeDirectory() + "/Music/Ableton/User Library",
      .resources = QCoreApplication::applicationDirPath().toStdString() + "/resources",
  };
}

}  // namespace trevio
