#pragma once

#include <QColor>
#include <QWidget>

class QPainter;
class QRectF;

namespace trevio {

// Small pictures the windows draw themselves, in place of a symbol library: each fits the
// square it is given and is drawn in one colour.
enum class Glyph {
  checkmark,
  checkCircleFill,
  warningTriangleFill,
  musicNote,
  metronome,
  puzzlePiece,
  photo,
};

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& color);

// The "TREVIO" wordmark, fitted into `box`.
void paintWordmark(QPainter& painter, const QRectF& box, const QColor& color);

// The application's own picture when the platform has no icon for it: a rounded accent tile
// with a sound wave.
void paintApplicationTile(QPainter& painter, const QRectF& box);

// A glyph as a widget of a fixed square size.
class GlyphView : public QWidget {
 public:
  GlyphView(Glyph glyph, int size, QColor color, QWidget* parent = nullptr);

  Glyph glyph() const { return glyph_; }
  void setColor(QColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Glyph glyph_;
  QColor color_;
};

}  // namespace trevio
