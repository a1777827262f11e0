#pragma once

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace trevio::testing {

// Widgets found the way a user finds them: by the text they show. Only shown widgets count.
QAbstractButton* shownButton(const QWidget* root, const QString& text);
bool showsText(const QWidget* root, const QString& text);
QStringList shownTexts(const QWidget* root);

// Sends a press and release of `key` to `widget`, as the keyboard would.
void pressKey(QWidget* widget, Qt::Key key);

// Clicks `text` in `root`; fails the running test when no such button is shown.
void click(const QWidget* root, const QString& text);

}  // namespace trevio::testing
