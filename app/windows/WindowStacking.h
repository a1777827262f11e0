#pragma once

#include <QRect>

class QWidget;

namespace trevio {

// The application's always-on-top windows (the wizard, the upload panel) other than
// `except` that are on screen; the first of them, or none.
QWidget* shownFloatingWindow(const QWidget* except);

// The available geometry of the screen a window opened now belongs on: `reference`'s screen
// when it is shown, else the screen of a shown floating window, else the screen under the
// pointer.
QRect screenAreaFor(const QWidget* window, const QWidget* reference);

// `frame` (a window with its title bar and borders) shrunk to fit `area` where it is larger,
// then moved inside it.
QRect fittedInto(QRect frame, const QRect& area);

// Brings the top-level `window` on screen where the user can see all of it: above the
// application's floating windows while one is shown (else at the normal level), centred over
// `over` while that is shown (else on its screen, the first time only), and always wholly
// inside that screen's available geometry. `attached`: the window belongs to `over` (a sheet),
// and the window manager keeps it above `over`. Then raises and activates it.
void presentWindow(QWidget& window, const QWidget* over = nullptr, bool attached = false);

}  // namespace trevio
