/*
 * Provides the wizard's shared building blocks: label and divider factories, the header, progress
 * dots, buttons, the bottom bar, numbered status rows, a spinner, and rounded backdrops used for
 * status pills and metadata chips. Each part either paints itself with QPainter or lays out child
 * labels and buttons. Callbacks passed in are connected to button clicks. Dots, badges and rows
 * change only through their setters, which schedule a repaint.
 */
#include "app/windows/WizardParts.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/windows/Palette.h"

namespace trevio::wizard {

// A secondary label keeps its inherited palette but has WindowText replaced by the secondary text
// colour derived from that palette.
QLabel* makeLabel(const QString& text, double pixelSize, QFont::Weight weight, QWidget* parent,
                  bool secondary) {
  auto* label = new QLabel(text, parent);
  label->setFont(systemFont(pixelSize, weight));
  if (secondary) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
    label->setPalette(palette);
  }
  return label;
}

QWidget* makeDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette palette = line->palette();
  QColor color = palette.color(QPalette::WindowText);
  // The plain HLine is drawn in WindowText, so 12% alpha on that colour gives a faint rule.
  color.setAlphaF(0.12f);
  palette.setColor(QPalette::WindowText, color);
  line->setPalette(palette);
  return line;
}

AppIconTile::AppIconTile(QWidget* parent) : QWidget(parent) {
  setFixedSize(60, 60);
}

void AppIconTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  // Clipping to a 14-point rounded square rounds the corners of whichever image is drawn next.
  clip.addRoundedRect(rect(), 14, 14);
  painter.setClipPath(clip);
  const QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) {
    paintApplicationTile(painter, rect());
  } else {
    // The pixmap is requested at twice the tile size (120×120 for 60 points) and scaled down into
    // the tile.
    painter.drawPixmap(rect(), icon.pixmap(size() * 2));
  }
}

HeaderBlock::HeaderBlock(QWidget* icon, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 26, 30, 6);
  layout->setSpacing(10);
  auto* iconArea = new QWidget(this);
  // The fixed 68-point icon area keeps headers the same height whichever icon widget is passed in.
  iconArea->setFixedHeight(68);
  auto* iconLayout = new QHBoxLayout(iconArea);
  iconLayout->setContentsMargins(0, 0, 0, 0);
  iconLayout->addWidget(icon, 0, Qt::AlignCenter);
  layout->addWidget(iconArea);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  title_ = makeLabel({}, 17, QFont::DemiBold, this);
  subtitle_ = makeLabel({}, 13, QFont::Normal, this, true);
  for (QLabel* label : {title_, subtitle_}) {
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    texts->addWidget(label);
  }
  layout->addLayout(texts);
}

void HeaderBlock::setTexts(const QString& title, const QString& subtitle) {
  title_->setText(title);
  subtitle_->setText(subtitle);
}

ProgressDots::ProgressDots(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A negative count becomes 0. An active index outside 0..count−1 draws every dot narrow.
// updateGeometry is needed because the size hint depends on both values.
void ProgressDots::setDots(int active, int count) {
  active_ = active;
  count_ = std::max(0, count);
  updateGeometry();
  QWidget::update();
}

QSize ProgressDots::sizeHint() const {
  if (count_ == 0) return {0, 6};
  const int wide = active_ >= 0 && active_ < count_ ? 1 : 0;
  // The active dot is 18 wide, the others 6, with 6-point gaps. For example, 4 dots with one
  // active give 18 + 3·6 + 3·6 = 54.
  return {wide * 18 + (count_ - wide) * 6 + (count_ - 1) * 6, 6};
}

void ProgressDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Starts half the spare width in, so the row is centred in whatever size the layout gave the
  // widget.
  double x = (width() - sizeHint().width()) / 2.0;
  const double y = (height() - 6) / 2.0;
  for (int i = 0; i < count_; ++i) {
    const bool active = i == active_;
    const double w = active ? 18 : 6;
    painter.setBrush(active ? trevioAccent() : QColor::fromRgbF(0.83f, 0.83f, 0.83f));
    painter.drawRoundedRect(QRectF(x, y, w, 6), 3, 3);
    // Advances by the dot's width plus the 6-point gap, matching sizeHint.
    x += w + 6;
  }
}

PlainButton::PlainButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
  setFlat(true);
  // Not auto-default, so it does not become a default button when it gets focus.
  setAutoDefault(false);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 4px 2px; }"));
  QPalette palette = this->palette();
  palette.setColor(QPalette::ButtonText, secondaryTextColor(palette));
  setPalette(palette);
}

BottomBar::BottomBar(const QString& secondaryTitle, std::function<void()> secondary,
                     const QString& primaryTitle, std::function<void()> primary, QWidget* parent)
    : QWidget(parent) {
  // The dots sit in the middle of the whole bar, whatever the buttons' widths.
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(26, 16, 26, 16);
  dots_ = new ProgressDots(this);
  // The dots and the button row share cell (0,0), so the dots are centred over the whole bar.
  layout->addWidget(dots_, 0, 0, Qt::AlignCenter);
  auto* buttons = new QHBoxLayout;
  // An empty secondary callback leaves the bar without a secondary button.
  if (secondary) {
    secondary_ = new PlainButton(secondaryTitle, this);
    connect(secondary_, &QAbstractButton::clicked, this, std::move(secondary));
    buttons->addWidget(secondary_);
  }
  // The stretch pushes the primary button to the right edge, after any secondary.
  buttons->addStretch();
  primary_ = new TrevioButton(TrevioButton::Style::primary, primaryTitle, this);
  connect(primary_, &QAbstractButton::clicked, this, std::move(primary));
  buttons->addWidget(primary_);
  layout->addLayout(buttons, 0, 0);
}

void BottomBar::setState(int activeDot, int dotCount, bool primaryEnabled) {
  dots_->setDots(activeDot, dotCount);
  primary_->setEnabled(primaryEnabled);
}

StepBadge::StepBadge(int number, QWidget* parent) : QWidget(parent), number_(number) {
  setFixedSize(24, 24);
}

void StepBadge::setDone(bool done) {
  done_ = done;
  QWidget::update();
}

void StepBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A done badge is green with a check; otherwise it is accent-coloured with its number.
  painter.setBrush(done_ ? trevioSuccess() : trevioAccent());
  painter.drawEllipse(rect());
  if (done_) {
    paintGlyph(painter, Glyph::checkmark, QRectF(6.5, 6.5, 11, 11), Qt::white);
  } else {
    QFont font = systemFont(12, QFont::Bold);
    font.setStyleHint(QFont::SansSerif);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
  }
}

StatusRow::StatusRow(int number, const QString& title, const QString& subtitle,
                     const QString& actionLabel, std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 18, 0, 18);
  layout->setSpacing(14);
  badge_ = new StepBadge(number, this);
  layout->addWidget(badge_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  title_ = makeLabel(title, 14, QFont::DemiBold, this);
  texts->addWidget(title_);
  auto* sub = makeLabel(subtitle, 13, QFont::Normal, this, true);
  sub->setWordWrap(true);
  texts->addWidget(sub);
  layout->addLayout(texts, 1);
  layout->addSpacing(12);
  action_ = new TrevioButton(TrevioButton::Style::secondary, actionLabel, this);
  connect(action_, &QAbstractButton::clicked, this, std::move(action));
  layout->addWidget(action_, 0, Qt::AlignVCenter);
}

void StatusRow::setDone(bool done) {
  badge_->setDone(done);
  QFont font = title_->font();
  font.setStrikeOut(done);
  title_->setFont(font);
  QPalette palette = title_->palette();
  // Undone titles take the application palette's WindowText rather than the label's current
  // colour, so a title made secondary by an earlier setDone(true) returns to the primary colour.
  const QColor primary = QApplication::palette().color(QPalette::WindowText);
  palette.setColor(QPalette::WindowText, done ? secondaryTextColor(palette) : primary);
  title_->setPalette(palette);
  // Done rows hide their action button.
  action_->setVisible(!done);
}

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size, size);
  // Every 50 ms the arc turns 30°, one full turn in 600 ms.
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    QWidget::update();
  });
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The line is an eighth of the width but at least 1.5 (12 points gives 1.5, 13 gives 1.625). The
  // arc is inset by that width.
  const double line = std::max(1.5, width() / 8.0);
  painter.setPen(QPen(secondaryTextColor(palette()), line, Qt::SolidLine, Qt::RoundCap));
  const QRectF arc = QRectF(rect()).adjusted(line, line, -line, -line);
  // Qt angles are in sixteenths of a degree. The 270° arc starts at −angle_, so it turns clockwise
  // as angle_ grows.
  painter.drawArc(arc, -angle_ * 16, 270 * 16);
}

// The timer runs only while the spinner is shown.
void Spinner::showEvent(QShowEvent*) {
  timer_.start();
}

void Spinner::hideEvent(QHideEvent*) {
  timer_.stop();
}

Backdrop::Backdrop(QColor fill, double radius, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), radius_(radius) {}

void Backdrop::setOutline(QColor color, double width) {
  outline_ = std::move(color);
  outlineWidth_ = width;
}

void Backdrop::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half the outline width so the stroke stays inside the widget.
  const QRectF box = QRectF(rect()).adjusted(outlineWidth_ / 2, outlineWidth_ / 2,
                                             -outlineWidth_ / 2, -outlineWidth_ / 2);
  // A negative radius means half the inset height, which makes semicircular ends.
  const double radius = radius_ < 0 ? box.height() / 2 : radius_;
  // With no outline width, no pen is drawn.
  painter.setPen(outlineWidth_ > 0 ? QPen(outline_, outlineWidth_) : QPen(Qt::NoPen));
  painter.setBrush(fill_);
  painter.drawRoundedRect(box, radius, radius);
}

namespace {

QColor faded(QColor color, double alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

}  // namespace

Backdrop* makeStatusPill(const QString& text, QWidget* parent) {
  auto* pill = new Backdrop(faded(trevioAccent(), 0.08), Backdrop::kCapsule, parent);
  auto* layout = new QHBoxLayout(pill);
  layout->setContentsMargins(10, 5, 10, 5);
  layout->setSpacing(6);
  layout->addWidget(new Spinner(12, pill), 0, Qt::AlignVCenter);
  layout->addWidget(makeLabel(text, 13, QFont::Normal, pill, true));
  // A fixed size policy keeps the pill at its hint size instead of stretching with its column.
  pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return pill;
}

Backdrop* makeMetadataChip(Glyph glyph, const QString& label, QWidget* parent) {
  auto* chip = new Backdrop(faded(trevioSuccess(), 0.12), Backdrop::kCapsule, parent);
  auto* layout = new QHBoxLayout(chip);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->setSpacing(6);
  layout->addWidget(new GlyphView(glyph, 13, trevioSuccess(), chip), 0, Qt::AlignVCenter);
  // The 12.5-pixel demi-bold label is drawn in the success colour, the same as its glyph.
  auto* text = makeLabel(label, 12.5, QFont::DemiBold, chip);
  QPalette palette = text->palette();
  palette.setColor(QPalette::WindowText, trevioSuccess());
  text->setPalette(palette);
  layout->addWidget(text);
  chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return chip;
}

}  // namespace trevio::wizard
