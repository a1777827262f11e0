/*
 * Gives a window's Return and Escape keys to its default and cancel buttons. The object filters
 * the scope widget's events, watches its key presses and clicks the first visible button of the
 * matching list.
 */
#include "app/windows/KeyActions.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

namespace trevio {

// Parented to the scope, the filter is deleted with it.
KeyActions::KeyActions(QWidget* scope) : QObject(scope) {
  scope->installEventFilter(this);
}

void KeyActions::addDefault(QAbstractButton* button) {
  defaults_.emplace_back(button);
}

void KeyActions::addCancel(QAbstractButton* button) {
  cancels_.emplace_back(button);
}

bool KeyActions::press(const std::vector<QPointer<QAbstractButton>>& buttons) {
  for (const auto& button : buttons) {
    // A deleted button reads as null through QPointer and is skipped. A visible but disabled
    // button still ends the search and consumes the key.
    if (!button || !button->isVisible()) continue;
    if (button->isEnabled()) button->click();
    return true;
  }
  return false;
}

bool KeyActions::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // Any modifier other than the keypad flag leaves the key to others, so Shift+Return passes
  // through. The keypad's Enter carries that flag and still counts.
  if (key->modifiers() & ~Qt::KeypadModifier) return false;
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return press(defaults_);
    case Qt::Key_Escape:
      return press(cancels_);
    default:
      return false;
  }
}

}  // namespace trevio
