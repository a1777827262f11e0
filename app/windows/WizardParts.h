#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/windows/Glyphs.h"
#include "app/windows/TrevioButtons.h"

class QVBoxLayout;

// The pieces the wizard's screens share: header, bottom bar with progress dots, checklist
// rows, badges, the application tile, pills and chips.

namespace trevio::wizard {

// The wizard's content width, and its height per step.
inline constexpr int kWidth = 480;
inline constexpr int kHeight = 440;
inline constexpr int kAbletonHeight = 480;

QLabel* makeLabel(const QString& text, double pixelSize, QFont::Weight weight, QWidget* parent,
                  bool secondary = false);
QWidget* makeDivider(QWidget* parent);

// The running application's icon, 60 × 60 with corners of 14.
class AppIconTile : public QWidget {
 public:
  explicit AppIconTile(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// An icon area 68 high over a centred title (17, semibold) and subtitle (13, secondary).
class HeaderBlock : public QWidget {
 public:
  HeaderBlock(QWidget* icon, QWidget* parent = nullptr);

  void setTexts(const QString& title, const QString& subtitle);
  QString title() const { return title_->text(); }
  QString subtitle() const { return subtitle_->text(); }

 private:
  QLabel* title_;
  QLabel* subtitle_;
};

// One capsule per step, the active one wide and in the accent colour.
class ProgressDots : public QWidget {
 public:
  explicit ProgressDots(QWidget* parent = nullptr);

  void setDots(int active, int count);
  int active() const { return active_; }
  int count() const { return count_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int active_ = 0;
  int count_ = 0;
};

// A borderless button in the secondary text colour (the bottom bar's "Maybe later").
class PlainButton : public QPushButton {
 public:
  PlainButton(const QString& title, QWidget* parent = nullptr);
};

// Progress dots in the middle, an optional secondary button at the left and the primary
// button at the right.
class BottomBar : public QWidget {
 public:
  BottomBar(const QString& secondaryTitle, std::function<void()> secondary,
            const QString& primaryTitle, std::function<void()> primary, QWidget* parent = nullptr);

  void setState(int activeDot, int dotCount, bool primaryEnabled);
  QAbstractButton* secondaryButton() const { return secondary_; }
  TrevioButton* primaryButton() const { return primary_; }
  ProgressDots* dots() const { return dots_; }

 private:
  ProgressDots* dots_;
  QAbstractButton* secondary_ = nullptr;
  TrevioButton* primary_;
};

// A numbered circle in the accent colour, or a green one with a check mark once done.
class StepBadge : public QWidget {
 public:
  StepBadge(int number, QWidget* parent = nullptr);

  void setDone(bool done);
  bool isDone() const { return done_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int number_;
  bool done_ = false;
};

// A checklist row: badge, title and subtitle, and an action button while not done.
class StatusRow : public QWidget {
 public:
  StatusRow(int number, const QString& title, const QString& subtitle, const QString& actionLabel,
            std::function<void()> action, QWidget* parent = nullptr);

  void setDone(bool done);
  bool isDone() const { return badge_->isDone(); }
  QLabel* titleLabel() const { return title_; }
  TrevioButton* actionButton() const { return action_; }

 private:
  StepBadge* badge_;
  QLabel* title_;
  TrevioButton* action_;
};

// A small spinning arc, turning only while shown.
class Spinner : public QWidget {
 public:
  explicit Spinner(int size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

// A widget with a rounded fill (and optionally an outline) behind its content.
class Backdrop : public QWidget {
 public:
  Backdrop(QColor fill, double radius, QWidget* parent = nullptr);

  void setOutline(QColor color, double width);
  // A radius below 0 draws a capsule.
  static constexpr double kCapsule = -1;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  double radius_;
  QColor outline_;
  double outlineWidth_ = 0;
};

// A spinner and a grey text on a faint accent capsule.
Backdrop* makeStatusPill(const QString& text, QWidget* parent);

// A symbol and a label in green on a green capsule.
Backdrop* makeMetadataChip(Glyph glyph, const QString& label, QWidget* parent);

}  // namespace trevio::wizard
