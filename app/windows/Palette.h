#pragma once

#include <QColor>
#include <QFont>

class QPalette;
class QWidget;

namespace trevio {

// The application's colours, shared by the upload panel and the wizard. All opaque sRGB.
const QColor& trevioAccent();
const QColor& trevioAccentDeep();
const QColor& trevioSuccess();
const QColor& trevioAmber();

enum class Appearance { light, dark };

// Dark when the palette's window colour is closer to black than to white.
Appearance appearanceOf(const QPalette& palette);

// "trevioCanvas": the panel's and the overlays' background, per appearance.
const QColor& trevioCanvas(Appearance appearance);
// The canvas colour for the appearance `widget` is drawn in.
QColor trevioCanvasColor(const QWidget& widget);

// The platform's secondary foreground: the palette's text colour, faded.
QColor secondaryTextColor(const QPalette& palette);

// The system font at `pixelSize` (the windows are laid out in pixels, like the sizes they use).
QFont systemFont(double pixelSize, QFont::Weight weight = QFont::Normal);

// Fills `widget`'s background with the canvas colour of its appearance.
void paintCanvasBackground(QWidget& widget);

}  // namespace trevio
