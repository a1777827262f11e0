/*
 * Finds widgets under a root by the text they show, counting only visible ones, and drives them as
 * a user would. click goes through shownButton, and showsText goes through shownTexts. pressKey
 * sends a key press, then its release, straight to a widget.
 */
#include "tests/support/app/Widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>

namespace trevio::testing {

QAbstractButton* shownButton(const QWidget* root, const QString& text) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->text() == text && button->isVisible()) return button;
  }
  return nullptr;
}

QStringList shownTexts(const QWidget* root) {
  QStringList texts;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
  }
  return texts;
}

bool showsText(const QWidget* root, const QString& text) {
  return shownTexts(root).contains(text);
}

void click(const QWidget* root, const QString& text) {
  QAbstractButton* button = shownButton(root, text);
  // ASSERT_NE returns from this helper when it fails, so click() is never called on a null button;
  // the calling test goes on running with the failure recorded.
  ASSERT_NE(button, nullptr) << "no button \"" << text.toStdString() << "\" is shown";
  button->click();
}

}  // namespace trevio::testing

namespace trevio::testing {

void pressKey(QWidget* widget, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

}  // namespace trevio::testing
