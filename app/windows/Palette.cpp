/*
 * Holds the application's colours and the helpers that choose them by light or dark appearance.
 * Fixed colours are function-local statics, built once and returned by reference; the canvas
 * colour depends on the appearance read from a palette.
 */
#include "app/windows/Palette.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QWidget>

namespace trevio {

const QColor& trevioAccent() {
  static const QColor color = QColor::fromRgbF(0.87f, 0.5f, 0.1f);
  return color;
}

const QColor& trevioAccentDeep() {
  static const QColor color = QColor::fromRgbF(0.78f, 0.42f, 0.06f);
  return color;
}

const QColor& trevioSuccess() {
  static const QColor color = QColor::fromRgbF(0.0f, 0.62f, 0.4f);
  return color;
}

const QColor& trevioAmber() {
  static const QColor color(254, 183, 84);
  return color;
}

Appearance appearanceOf(const QPalette& palette) {
  // Dark when the window colour's lightness is below the midpoint: 127 is dark, 128 light.
  return palette.color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

const QColor& trevioCanvas(Appearance appearance) {
  static const QColor dark(33, 33, 33);
  static const QColor light(227, 226, 215);
  return appearance == Appearance::dark ? dark : light;
}

QColor trevioCanvasColor(const QWidget& widget) {
  return trevioCanvas(appearanceOf(widget.palette()));
}

QColor secondaryTextColor(const QPalette& palette) {
  QColor color = palette.color(QPalette::WindowText);
  // Secondary text is the palette's window text at 55 % opacity, so it follows the theme's text
  // colour.
  color.setAlphaF(0.55f);
  return color;
}

QFont systemFont(double pixelSize, QFont::Weight weight) {
  QFont font = QApplication::font();
  // Pixel sizes are rounded to whole pixels: 13.4 gives 13.
  font.setPixelSize(qRound(pixelSize));
  font.setWeight(weight);
  return font;
}

void paintCanvasBackground(QWidget& widget) {
  // It opens a painter on the widget, so it belongs inside that widget's paintEvent.
  QPainter painter(&widget);
  painter.fillRect(widget.rect(), trevioCanvasColor(widget));
}

}  // namespace trevio
