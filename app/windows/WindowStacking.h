#pragma once

#include <QRect>

class QWidget;

namespace trevio {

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
