#pragma once

#include <QUrl>
#include <chrono>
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

// How long after its start an end of xdg-open still means that nothing took the page. Where
// xdg-open finds nothing, it gives up within milliseconds (the system's exits 3 in well under a
// second on a loaded machine), and a browser it runs that cannot start at all fails within a
// second or two, twice (xdg-open tries it again). Past that, a browser has the page. Where
// xdg-open has no desktop environment to ask (openbox, i3, sway and other window managers), it
// runs the browser in the foreground and ends only when the browser ends, hours later maybe,
// with the browser's status: that end is the browser's, not the opening's.
inline constexpr std::chrono::milliseconds kOpeningFailsWithin{5000};

// The desktop's opener: xdg-open, started without anything of ours (see ChildProcess.h) and
// followed until it ends: an end before `kOpeningFailsWithin` that is not a success (a non-zero
// exit, a kill, a program that could not run) fails later, a later end is only reaped. Where
// there is no xdg-open, a web page goes to the browser Qt's opener would choose ($DEFAULT_BROWSER,
// else $BROWSER, else a known browser), started and followed the same way, and a file or folder
// fails at once. Inside a sandbox, QDesktopServices as before: it asks the desktop portal, which
// starts nothing of ours, and answers only whether the portal took the address.
bool openWithDesktop(const QUrl& url, OpenFailed failed);
// The same opener with a window of its own instead of `kOpeningFailsWithin` (tests, which keep
// theirs short).
DesktopOpen desktopOpener(std::chrono::milliseconds failsWithin);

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
