/*
 * Sends synthesized key presses and releases to one window through QtGui's input entry, tracking
 * which modifiers are held. Each event carries the modifiers held before it, then a modifier key
 * updates that set. type() wraps a key in presses and releases of its modifiers.
 */
#include "tests/support/app/PlatformKeyboard.h"

#include <QEvent>
#include <QString>
#include <QWindow>
#include <array>
#include <utility>

// QtGui's entry for synthesized input (QtTest's keyboard uses it): the event goes through the
// window system interface and is delivered at once.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key,
                                    Qt::KeyboardModifiers modifiers, const QString& text,
                                    bool autoRepeat, ushort count);

namespace trevio::testing {
namespace {

// Also the order in which type() presses modifiers; it releases them in reverse.
constexpr std::array<std::pair<Qt::Key, Qt::KeyboardModifier>, 4> kModifierKeys = {{
    {Qt::Key_Shift, Qt::ShiftModifier},
    {Qt::Key_Control, Qt::ControlModifier},
    {Qt::Key_Alt, Qt::AltModifier},
    {Qt::Key_Meta, Qt::MetaModifier},
}};

// Keys that are not modifiers give none, so pressing them leaves the held set unchanged.
Qt::KeyboardModifiers modifierOf(Qt::Key key) {
  for (const auto& [modifierKey, modifier] : kModifierKeys) {
    if (modifierKey == key) return modifier;
  }
  return Qt::NoModifier;
}

// What a letter key types: a control character with Ctrl, as X11 reports it.
QString textOf(Qt::Key key, Qt::KeyboardModifiers held) {
  // Only A to Z type text. With Ctrl, Key_C gives character 3 (letter 2, plus 1); with Shift, it
  // gives 'A' plus the letter.
  if (key < Qt::Key_A || key > Qt::Key_Z) return {};
  const int letter = key - Qt::Key_A;
  if (held.testFlag(Qt::ControlModifier)) return QString(QChar(letter + 1));
  return QString(QChar((held.testFlag(Qt::ShiftModifier) ? 'A' : 'a') + letter));
}

}  // namespace

void PlatformKeyboard::send(bool press, Qt::Key key, bool autoRepeat) {
  // The event carries the set from before this key, so pressing Shift is sent without Shift held,
  // and releasing it is sent with Shift still held.
  qt_handleKeyEvent(window_, press ? QEvent::KeyPress : QEvent::KeyRelease, key, held_,
                    textOf(key, held_), autoRepeat, 1);
  if (press) {
    held_ |= modifierOf(key);
  } else {
    held_ &= ~modifierOf(key);
  }
}

void PlatformKeyboard::press(Qt::Key key, bool autoRepeat) {
  send(true, key, autoRepeat);
}

void PlatformKeyboard::release(Qt::Key key) {
  send(false, key, false);
}

// For Ctrl+Shift+A, this sends Shift down, Ctrl down, A down and up with text of character 1, then
// Ctrl up and Shift up.
void PlatformKeyboard::type(QKeyCombination keys) {
  for (const auto& [modifierKey, modifier] : kModifierKeys) {
    if (keys.keyboardModifiers().testFlag(modifier)) press(modifierKey);
  }
  press(keys.key());
  release(keys.key());
  for (auto it = kModifierKeys.rbegin(); it != kModifierKeys.rend(); ++it) {
    if (keys.keyboardModifiers().testFlag(it->second)) release(it->first);
  }
}

}  // namespace trevio::testing
