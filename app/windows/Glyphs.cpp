/*
 * Draws the application's small pictures with QPainter. Each glyph is a set of shapes laid out on
 * a 24-unit design square. Grid maps those coordinates into the box a caller gives. paintGlyph
 * paints the chosen glyph into a transparent layer at twice the box's size, then copies the layer
 * onto the caller's painter, so cut-outs made with the Clear composition mode stay inside the
 * glyph. The wordmark and the application tile paint straight onto the caller's painter and
 * restore its state afterwards; GlyphView shows one glyph as a fixed-size widget that repaints
 * when its colour changes.
 */
#include "app/windows/Glyphs.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <utility>

#include "app/windows/Palette.h"

namespace trevio {
namespace {

// Points of a 24-unit design square, scaled into `box`.
struct Grid {
  // The box the 24-unit square is fitted into; the square is sized by the box's shorter side and
  // centred in it.
  QRectF box;
  // One design unit in box pixels: a 48x32 box gives 32 / 24 ≈ 1.33.
  double unit() const { return std::min(box.width(), box.height()) / 24.0; }
  QPointF at(double x, double y) const {
    const double u = unit();
    // Top-left of the centred square: for that 48x32 box, (24, 16) − (16, 16) = (8, 0), so at(12,
    // 12) lands on the box's centre (24, 16).
    const QPointF origin = box.center() - QPointF(12 * u, 12 * u);
    return origin + QPointF(x * u, y * u);
  }
  QRectF rect(double x, double y, double w, double h) const {
    return {at(x, y), QSizeF(w * unit(), h * unit())};
  }
};

// Round caps and joins keep stroke ends and corners soft at every scale.
QPen strokePen(const QColor& color, double width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// The checkmark's three points with fixed heights; only the x of the left end, the bottom and the
// right end vary, so the plain and the circled check share one shape at different widths.
QPainterPath checkPath(const Grid& g, double left, double mid, double right) {
  QPainterPath path;
  path.moveTo(g.at(left, 12.5));
  path.lineTo(g.at(mid, 17.5));
  path.lineTo(g.at(right, 6.5));
  return path;
}

void paintCheckmark(QPainter& p, const Grid& g, const QColor& color) {
  p.setPen(strokePen(color, 3 * g.unit()));
  p.setBrush(Qt::NoBrush);
  p.drawPath(checkPath(g, 4, 9.5, 20));
}

// A filled circle with the check punched out: once the Clear mode is set, the check's stroke
// erases the circle's pixels, so whatever lies under the layer shows through. The black pen only
// supplies coverage and its colour never appears.
void paintCheckCircle(QPainter& p, const Grid& g, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(g.rect(1, 1, 22, 22));
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(strokePen(Qt::black, 2.4 * g.unit()));
  p.setBrush(Qt::NoBrush);
  p.drawPath(checkPath(g, 7, 10.5, 17));
}

// The triangle is stroked as well as filled so the round pen softens its corners; the bar and dot
// of the exclamation mark are then erased from it in the Clear mode, as the check is from the
// circle.
void paintWarningTriangle(QPainter& p, const Grid& g, const QColor& color) {
  QPainterPath triangle;
  triangle.moveTo(g.at(12, 2));
  triangle.lineTo(g.at(23, 21.5));
  triangle.lineTo(g.at(1, 21.5));
  triangle.closeSubpath();
  p.setPen(strokePen(color, 1.5 * g.unit()));
  p.setBrush(color);
  p.drawPath(triangle);
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(strokePen(Qt::black, 2.4 * g.unit()));
  p.drawLine(g.at(12, 8.5), g.at(12, 14));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawEllipse(g.at(12, 18), 1.5 * g.unit(), 1.5 * g.unit());
}

void paintMusicNote(QPainter& p, const Grid& g, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  // The head is an ellipse tilted 20 degrees around its own centre; restore drops the translation
  // and rotation before the stem and flag are drawn in grid coordinates.
  p.save();
  p.translate(g.at(8.5, 18));
  p.rotate(-20);
  const double u = g.unit();
  p.drawEllipse(QPointF(0, 0), 4.2 * u, 3.1 * u);
  p.restore();
  p.setPen(strokePen(color, 2 * g.unit()));
  p.drawLine(g.at(12, 17.5), g.at(12, 3));
  QPainterPath flag;
  flag.moveTo(g.at(12, 3));
  flag.cubicTo(g.at(15, 6), g.at(19, 6.5), g.at(18, 11.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(flag);
}

void paintMetronome(QPainter& p, const Grid& g, const QColor& color) {
  QPainterPath body;
  body.moveTo(g.at(9, 2.5));
  body.lineTo(g.at(15, 2.5));
  body.lineTo(g.at(20, 21.5));
  body.lineTo(g.at(4, 21.5));
  body.closeSubpath();
  p.setPen(strokePen(color, 2 * g.unit()));
  p.setBrush(Qt::NoBrush);
  p.drawPath(body);
  p.drawLine(g.at(12, 17), g.at(17.5, 6));
  p.drawLine(g.at(5.5, 17), g.at(18.5, 17));
}

void paintPuzzlePiece(QPainter& p, const Grid& g, const QColor& color) {
  const double u = g.unit();
  QPainterPath piece;
  piece.addRoundedRect(g.rect(3, 7, 14, 14), 2 * u, 2 * u);
  piece.addEllipse(g.at(10, 6.5), 3 * u, 3 * u);
  piece.addEllipse(g.at(17.5, 14), 3 * u, 3 * u);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  // simplified() merges the rounded square and the two knobs into one outline; without it the
  // path's default odd-even fill would leave their overlaps unpainted.
  p.drawPath(piece.simplified());
}

void paintPhoto(QPainter& p, const Grid& g, const QColor& color) {
  const double u = g.unit();
  p.setPen(strokePen(color, 1.8 * u));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(g.rect(2, 4, 20, 16), 2.5 * u, 2.5 * u);
  p.setBrush(color);
  p.setPen(Qt::NoPen);
  p.drawEllipse(g.at(8, 9.5), 2 * u, 2 * u);
  QPainterPath hills;
  hills.moveTo(g.at(3, 19));
  hills.lineTo(g.at(10, 12));
  hills.lineTo(g.at(14, 16));
  hills.lineTo(g.at(16.5, 13.5));
  hills.lineTo(g.at(21, 19));
  hills.closeSubpath();
  p.drawPath(hills);
}

}  // namespace

// The layer is a fresh transparent image at a device pixel ratio of 2, so the glyph stays sharp on
// high-density screens. The glyph is laid out in a grid whose box starts at the layer's origin,
// and the finished layer is drawn at the caller's box top-left.
void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& color) {
  // The cut-out glyphs clear pixels of their own layer only, never what lies beneath.
  QImage layer(box.size().toSize() * 2, QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(2);
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    const Grid g{QRectF(QPointF(0, 0), box.size())};
    switch (glyph) {
      case Glyph::checkmark:
        paintCheckmark(p, g, color);
        break;
      case Glyph::checkCircleFill:
        paintCheckCircle(p, g, color);
        break;
      case Glyph::warningTriangleFill:
        paintWarningTriangle(p, g, color);
        break;
      case Glyph::musicNote:
        paintMusicNote(p, g, color);
        break;
      case Glyph::metronome:
        paintMetronome(p, g, color);
        break;
      case Glyph::puzzlePiece:
        paintPuzzlePiece(p, g, color);
        break;
      case Glyph::photo:
        paintPhoto(p, g, color);
        break;
    }
  }
  painter.drawImage(box.topLeft(), layer);
}

void paintWordmark(QPainter& painter, const QRectF& box, const QColor& color) {
  QFont font = systemFont(box.height(), QFont::Black);
  font.setLetterSpacing(QFont::PercentageSpacing, 112);
  const QString text = QStringLiteral("TREVIO");
  const double width = QFontMetricsF(font).horizontalAdvance(text);
  // Only text that is too wide is shrunk, by the ratio of box width to text width: a box 20 px
  // high and 100 px wide with text 125 px wide gives a pixel size of int(20 × 100 / 125) = 16. The
  // size never falls below 1.
  if (width > box.width()) font.setPixelSize(std::max(1, int(box.height() * box.width() / width)));
  painter.save();
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(box, Qt::AlignCenter, text);
  painter.restore();
}

void paintApplicationTile(QPainter& painter, const QRectF& box) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradient(box.topLeft(), box.bottomLeft());
  gradient.setColorAt(0, trevioAccent());
  gradient.setColorAt(1, trevioAccentDeep());
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawRect(box);
  // A few bars of a sound wave.
  const double bars[] = {0.28, 0.55, 0.82, 0.5, 0.68, 0.34};
  // The bars share the middle 70 % of the width in equal slots. Each bar is 0.6 of its slot wide
  // and starts 0.2 into it, so it is centred. A 60 px tile gives 7 px slots and 4.2 px bars, the
  // first starting at 9 + 1.4 = 10.4 px.
  const double slot = box.width() * 0.7 / std::size(bars);
  double x = box.left() + box.width() * 0.15 + slot * 0.2;
  painter.setBrush(QColor(255, 255, 255, 235));
  for (double bar : bars) {
    // A bar's height is its fraction of 60 % of the tile's height, centred on the middle line. A
    // corner radius of half the bar's width rounds its ends fully.
    const double h = box.height() * 0.6 * bar;
    painter.drawRoundedRect(QRectF(x, box.center().y() - h / 2, slot * 0.6, h), slot * 0.3,
                            slot * 0.3);
    x += slot;
  }
  painter.restore();
}

GlyphView::GlyphView(Glyph glyph, int size, QColor color, QWidget* parent)
    : QWidget(parent), glyph_(glyph), color_(std::move(color)) {
  setFixedSize(size, size);
  // Clicks pass through to whatever lies beneath the glyph.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlyphView::setColor(QColor color) {
  color_ = std::move(color);
  update();
}

// The glyph fills the widget's whole rectangle, which the constructor fixed as a square.
void GlyphView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintGlyph(painter, glyph_, rect(), color_);
}

}  // namespace trevio
