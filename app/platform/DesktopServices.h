#pragma once

#include <QUrl>
#include <functional>
#include <memory>
#include <utility>

namespace trevio {

// Opens a URL with the user's preferred application (a web page in the default browser);
// answers whether an application took it. Main thread only.
using OpenURL = std::function<bool(const QUrl&)>;

// Called on the main thread, at most once, when an opening that had started fails after all.
using OpenFailed = std::function<void()>;

// Opens a URL like OpenURL, but answers only whether the opening started: what started may
// still fail later, and then `failed` hears of it. Main thread only.
using DesktopOpen = std::function<bool(const QUrl& url, OpenFailed failed)>;

// `open`, which answers at once and never fails later, as a DesktopOpen.
DesktopOpen answeringAtOnce(OpenURL open);

// The desktop's opener: xdg-open, watched until it ends, so that one that finds no application
// (or is killed) fails later. Inside a sandbox, or where there is no xdg-open, QDesktopServices
// as before (the desktop portal, $DEFAULT_BROWSER or $BROWSER, a known browser), which answers
// only whether it started something.
bool openWithDesktop(const QUrl& url, OpenFailed failed);

// The web pages the application sends the user to: a song page, a release page. Every one goes
// through the process's one opener, so that a page no browser opens reaches the user from one
// place, the failure handler, whoever asked for it. Main thread only.
class WebPageOpener {
 public:
  // Called on the main thread with the page that no application took.
  using FailureHandler = std::function<void(const QUrl& page)>;

  explicit WebPageOpener(DesktopOpen open = openWithDesktop);
  // An opener that answers at once and never fails later.
  explicit WebPageOpener(OpenURL open);

  // Whether the page's opening started; when it did not, or when it fails later, the failure
  // handler hears of it.
  bool open(const QUrl& page) const;

  void setFailureHandler(FailureHandler handler) { *failureHandler_ = std::move(handler); }

 private:
  DesktopOpen open_;
  // Shared with the openings still running, which find the handler of the moment (none once
  // it was cleared) when they fail.
  std::shared_ptr<FailureHandler> failureHandler_ = std::make_shared<FailureHandler>();
};

// `pages`' opening as a plain opener, for those that take one.
OpenURL openingThrough(std::shared_ptr<const WebPageOpener> pages);

}  // namespace trevio
