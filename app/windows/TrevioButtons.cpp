/*
 * Draws the house buttons by hand and animates their press and hover between 0 and 1. Two
 * QVariantAnimations write into motion_ and request a repaint, and paintEvent turns motion_ into a
 * look through primaryLook or secondaryFillOpacity, both plain functions of the two numbers.
 */
#include "app/windows/TrevioButtons.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/windows/Palette.h"

namespace trevio {
namespace {

QColor brightened(const QColor& color, double amount) {
  // Each channel is shifted and clamped to 0..1, and alpha is kept; e.g. 0.98 brightened by 0.03
  // gives 1.0, and 0.02 darkened by 0.04 gives 0.
  auto shift = [amount](float c) { return std::clamp(double(c) + amount, 0.0, 1.0); };
  return QColor::fromRgbF(float(shift(color.redF())), float(shift(color.greenF())),
                          float(shift(color.blueF())), color.alphaF());
}

}  // namespace

PrimaryLook primaryLook(ButtonMotion motion) {
  const double hoverBrightness = motion.hovering * 0.03;
  // Pressing blends the hover out: with pressed 0.5 and hovering 1, brightness is 0.5·-0.04 +
  // 0.5·0.03 = -0.005 and scale is 1 - 0.0075 = 0.9925.
  return {motion.pressed * -0.04 + (1 - motion.pressed) * hoverBrightness,
          1 - motion.pressed * 0.015};
}

double secondaryFillOpacity(ButtonMotion motion) {
  // Example: hovering 0.5 and pressed 0 give 0.5·0.18 + 0.5·0.12 = 0.15.
  const double resting = motion.hovering * 0.18 + (1 - motion.hovering) * 0.12;
  return motion.pressed * 0.24 + (1 - motion.pressed) * resting;
}

TrevioButton::TrevioButton(Style style, const QString& title, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  // Fixed: the button keeps its sizeHint, the text width plus padding.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  for (auto* animation : {&pressAnimation_, &hoverAnimation_}) {
    animation->setEasingCurve(QEasingCurve::OutCubic);
  }
  connect(&pressAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    motion_.pressed = v.toDouble();
    update();
  });
  connect(&hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    motion_.hovering = v.toDouble();
    update();
  });
  connect(this, &QAbstractButton::pressed, this,
          [this] { animate(pressAnimation_, motion_.pressed, 1, 140); });
  connect(this, &QAbstractButton::released, this,
          [this] { animate(pressAnimation_, motion_.pressed, 0, 140); });
}

void TrevioButton::animate(QVariantAnimation& animation, double& value, double target,
                           int milliseconds) {
  // Starting from the current value, not from 0 or 1, lets a reversal part-way continue from where
  // the motion is.
  animation.stop();
  animation.setDuration(milliseconds);
  animation.setStartValue(value);
  animation.setEndValue(target);
  animation.start();
}

QFont TrevioButton::labelFont() const {
  return style_ == Style::primary ? systemFont(14, QFont::DemiBold) : systemFont(13, QFont::Medium);
}

QMargins TrevioButton::padding() const {
  return style_ == Style::primary ? QMargins(22, 10, 22, 10) : QMargins(14, 6, 14, 6);
}

QSize TrevioButton::sizeHint() const {
  const QFontMetrics metrics(labelFont());
  const QMargins p = padding();
  return {metrics.horizontalAdvance(text()) + p.left() + p.right(),
          metrics.height() + p.top() + p.bottom()};
}

void TrevioButton::enterEvent(QEnterEvent* event) {
  // hovering_ flips at once; motion_.hovering follows over 180 ms.
  hovering_ = true;
  animate(hoverAnimation_, motion_.hovering, 1, 180);
  QAbstractButton::enterEvent(event);
}

void TrevioButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  animate(hoverAnimation_, motion_.hovering, 0, 180);
  QAbstractButton::leaveEvent(event);
}

void TrevioButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel so the antialiased shape and its 0.5 px edge stay inside the widget's
  // rect.
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (style_ == Style::primary) {
    if (!isEnabled()) painter.setOpacity(0.5);
    const PrimaryLook look = primaryLook(motion_);
    // Scales about the centre, so a press shrinks the button toward its middle; the text is drawn
    // under the same transform.
    painter.translate(bounds.center());
    painter.scale(look.scale, look.scale);
    painter.translate(-bounds.center());
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setColorAt(0, brightened(trevioAccent(), look.brightness));
    gradient.setColorAt(1, brightened(trevioAccentDeep(), look.brightness));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(bounds, 9, 9);
    // A faint white outline drawn 0.25 px inside the fill.
    QColor edge(255, 255, 255);
    edge.setAlphaF(0.18f);
    painter.setPen(QPen(edge, 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), 9, 9);
    painter.setPen(Qt::white);
  } else {
    QColor fill = trevioAccent();
    fill.setAlphaF(float(secondaryFillOpacity(motion_)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(bounds, 7, 7);
    painter.setPen(trevioAccent());
  }
  painter.setFont(labelFont());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace trevio
