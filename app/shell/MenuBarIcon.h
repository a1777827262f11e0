#pragma once

#include <QColor>
#include <QImage>
#include <optional>

#include "app/shell/StatusMenu.h"

namespace trevio {

// The badge colours, as the system's own red and yellow.
inline const QColor kBadgeRed{0xFF, 0x3B, 0x30};
inline const QColor kBadgeYellow{0xFF, 0xCC, 0x00};

// The badge the menu-bar icon carries: red while neither signed in nor trusted, yellow for the
// rest of the set-up and for a confirmed restart need, none when all is ready.
std::optional<QColor> menuBarBadge(const AppFeature::State& state, bool restartConfirmed);

// The artwork shipped as ":/MenuBarIcon.png" (a monochrome shape on transparency); a null
// image when it is missing.
QImage loadMenuBarImage();

// The icon as shown: the shape in `label` (the text colour of the desktop's theme, as the
// menu bar draws a template image), with a filled circle and a white "!" in its top-right
// corner when there is a badge. A null image gives a null icon.
QImage menuBarIcon(const QImage& shape, std::optional<QColor> badge, const QColor& label);

}  // namespace trevio
