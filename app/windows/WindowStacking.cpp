#include "app/windows/WindowStacking.h"

#include <QApplication>
#include <QCursor>
#include <QMargins>
#include <QScreen>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace trevio {
namespace {

constexpr const char* kPlacedProperty = "trevioPlaced";

// The title bar and borders around the window's content. Known once the window manager has
// framed the window; before that a title bar and thin borders are assumed, so a first
// placement errs on the side of staying on screen.
QMargins frameMargins(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect inner = window.geometry();
  if (frame != inner) {
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
  }
  if (window.windowFlags().testFlag(Qt::FramelessWindowHint)) return {};
  const int title = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
  return {4, std::max(title, 24) + 4, 4, 4};
}

// The application's always-on-top windows (the wizard, the upload panel) other than `except`
// that are on screen; the first of them, or none.
QWidget* shownFloatingWindow(const QWidget* except) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window == except || !window->isVisible() || window->isMinimized()) continue;
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return window;
  }
  return nullptr;
}

// The available geometry of the screen a window opened now belongs on: `reference`'s screen
// when it is shown, else the screen of a shown floating window, else the screen under the
// pointer.
QRect screenAreaFor(const QWidget* window, const QWidget* reference) {
  QScreen* screen = nullptr;
  if (reference && reference->isVisible()) screen = reference->screen();
  if (!screen) {
    if (const QWidget* floating = shownFloatingWindow(window)) screen = floating->screen();
  }
  if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

QRect fittedInto(QRect frame, const QRect& area) {
  if (area.isEmpty()) return frame;
  frame.setWidth(std::min(frame.width(), area.width()));
  frame.setHeight(std::min(frame.height(), area.height()));
  frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - frame.width()));
  frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() + 1 - frame.height()));
  return frame;
}

void presentWindow(QWidget& window, const QWidget* over, bool attached) {
  // Raised above the wizard and the panel only while one of them floats: otherwise the window
  // keeps to the normal level like any other.
  const bool floating = shownFloatingWindow(&window) != nullptr;
  if (window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) != floating) {
    window.setWindowFlag(Qt::WindowStaysOnTopHint, floating);  // takes a shown window down
  }
  const bool overShown = over && over->isVisible();
  if (attached && overShown) {
    window.winId();
    over->window()->winId();
    window.windowHandle()->setTransientParent(over->window()->windowHandle());
  }
  const QRect area = screenAreaFor(&window, over);
  const QMargins margins = frameMargins(window);
  QRect frame = window.geometry().marginsAdded(margins);
  if (overShown) {
    frame.moveCenter(over->frameGeometry().center());
  } else if (!window.property(kPlacedProperty).toBool() && !area.isEmpty()) {
    frame.moveCenter(area.center());
  }
  window.setProperty(kPlacedProperty, true);
  window.setGeometry(fittedInto(frame, area).marginsRemoved(margins));
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace trevio
