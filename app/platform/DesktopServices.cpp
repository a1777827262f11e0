/*
 * Adapts plain openers to the DesktopOpen form and sends every page's failure to one shared
 * handler.
 */
#include "app/platform/DesktopServices.h"

#include <utility>

namespace trevio {

DesktopOpen answeringAtOnce(OpenURL open) {
  return [open = std::move(open)](const QUrl& url, const OpenFailed&) { return open(url); };
}

WebPageOpener::WebPageOpener(DesktopOpen open) : open_(std::move(open)) {}

WebPageOpener::WebPageOpener(OpenURL open) : open_(answeringAtOnce(std::move(open))) {}

bool WebPageOpener::open(const QUrl& page) const {
  // The handler pointer is copied, so a late failure reads whichever handler is set at that
  // moment, and an empty one is skipped.
  const auto failed = [handler = failureHandler_, page] {
    if (*handler) (*handler)(page);
  };
  if (open_(page, failed)) return true;
  failed();
  return false;
}

OpenURL openingThrough(std::shared_ptr<const WebPageOpener> pages) {
  return [pages = std::move(pages)](const QUrl& page) { return pages->open(page); };
}

}  // namespace trevio
