#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

namespace trevio {

// How far a button is pressed and hovered, each from 0 to 1 while it animates.
struct ButtonMotion {
  double pressed = 0;
  double hovering = 0;
};

// The primary style's brightness shift and scale: pressing darkens by 0.04 and shrinks to
// 0.985, hovering brightens by 0.03; pressing wins over hovering.
struct PrimaryLook {
  double brightness = 0;
  double scale = 1;
  bool operator==(const PrimaryLook&) const = default;
};
PrimaryLook primaryLook(ButtonMotion motion);

// The secondary style's fill opacity: 0.24 pressed, else 0.18 hovered, else 0.12.
double secondaryFillOpacity(ButtonMotion motion);

// A button that draws itself in one of the two house styles and animates its pressed
// (0.14 s) and hovered (0.18 s) flags with an ease-out.
class TrevioButton : public QAbstractButton {
 public:
  enum class Style { primary, secondary };

  TrevioButton(Style style, const QString& title, QWidget* parent = nullptr);

  Style style() const { return style_; }
  bool isHovering() const { return hovering_; }
  ButtonMotion motion() const { return motion_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void animate(QVariantAnimation& animation, double& value, double target, int milliseconds);
  QFont labelFont() const;
  QMargins padding() const;

  Style style_;
  bool hovering_ = false;
  ButtonMotion motion_;
  QVariantAnimation pressAnimation_;
  QVariantAnimation hoverAnimation_;
};

}  // namespace trevio
