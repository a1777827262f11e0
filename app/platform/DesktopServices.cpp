#include "app/platform/DesktopServices.h"

#include <QDesktopServices>
#include <utility>

namespace trevio {

bool openWithDesktop(const QUrl& url) {
  return QDesktopServices::openUrl(url);
}

bool WebPageOpener::open(const QUrl& page) const {
  if (open_(page)) return true;
  if (failureHandler_) failureHandler_(page);
  return false;
}

OpenURL openingThrough(std::shared_ptr<const WebPageOpener> pages) {
  return [pages = std::move(pages)](const QUrl& page) { return pages->open(page); };
}

}  // namespace trevio
