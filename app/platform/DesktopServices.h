#pragma once

#include <QUrl>
#include <functional>
#include <memory>
#include <utility>

namespace trevio {

// Opens a URL with the user's preferred application (a web page in the default browser);
// answers whether an application took it. Main thread only.
using OpenURL = std::function<bool(const QUrl&)>;

// The desktop's opener (QDesktopServices: the desktop portal or xdg-open).
bool openWithDesktop(const QUrl& url);

// The web pages the application sends the user to: a song page, a release page. Every one goes
// through the process's one opener, so that a page no browser opens reaches the user from one
// place, the failure handler, whoever asked for it. Main thread only.
class WebPageOpener {
 public:
  // Called on the main thread with the page that no application took.
  using FailureHandler = std::function<void(const QUrl& page)>;

  explicit WebPageOpener(OpenURL open = openWithDesktop) : open_(std::move(open)) {}

  // Whether an application took the page; when none did, the failure handler hears of it first.
  bool open(const QUrl& page) const;

  void setFailureHandler(FailureHandler handler) { failureHandler_ = std::move(handler); }

 private:
  OpenURL open_;
  FailureHandler failureHandler_;
};

// `pages`' opening as a plain opener, for those that take one.
OpenURL openingThrough(std::shared_ptr<const WebPageOpener> pages);

}  // namespace trevio
