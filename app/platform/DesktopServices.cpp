#include "app/platform/DesktopServices.h"

#include <QDesktopServices>

namespace trevio {

bool openWithDesktop(const QUrl& url) {
  return QDesktopServices::openUrl(url);
}

}  // namespace trevio
