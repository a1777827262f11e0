#pragma once

#include <Qt>

class QWindow;

namespace trevio::testing {

// A keyboard at the window system's end. Each press and release goes to a window through Qt's
// platform input layer, as the platform plugin hands over what the window system reports, so
// shortcut matching, popup routing and event filters meet it as they meet a real key. The window
// is the one the window system gives keys to: the focused one, or a popup holding the keyboard.
// Like X11, an event carries the modifiers held before it.
class PlatformKeyboard {
 public:
  explicit PlatformKeyboard(QWindow* window) : window_(window) {}

  void press(Qt::Key key, bool autoRepeat = false);
  void release(Qt::Key key);
  // The modifiers' keys go down first and up last: Ctrl+Q as fingers play it.
  void type(QKeyCombination keys);

 private:
  void send(bool press, Qt::Key key, bool autoRepeat);

  QWindow* window_;
  Qt::KeyboardModifiers held_;
};

}  // namespace trevio::testing
