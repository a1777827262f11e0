/*
 * Builds the wizard's Ableton step. It has a header showing the application and Live icons joined
 * by an arrow, a stack with one body per install phase, and a bottom bar. The constructor builds
 * every body once. render then maps the current phase through textsFor to a title, a subtitle and
 * a stack index, and restyles the arrow, the Live icon and the badge from bridge health and the
 * detected install. Buttons only send actions to the store, so the screen changes only when render
 * is called again with new state.
 */
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <utility>
#include <variant>

#include "app/windows/KeyActions.h"
#include "app/windows/LiveIconView.h"
#include "app/windows/Palette.h"
#include "app/windows/WizardView.h"
#include "core/runtime/Overloaded.h"

namespace trevio::wizard {
namespace {

using Action = OnboardingFeature::Action;
using Phase = OnboardingFeature::AbletonPhase;

// The bodies, in the order of the stack.
enum Body { quitToInstall, installing, blocked, openLive, pickTrevio, connected, installError };

// Everything render needs for one phase: which stacked body to show and the header's two texts.
struct Texts {
  Body body;
  QString title;
  QString subtitle;
};

// Overloaded has one lambda per phase alternative, so a phase added without a lambda fails to
// compile rather than showing stale texts.
Texts textsFor(const Phase& phase) {
  return std::visit(
      Overloaded{
          [](const Phase::QuitToInstall&) {
            return Texts{quitToInstall, QStringLiteral("Quit Ableton to finish installing"),
                         QStringLiteral("Live loads new scripts only at launch — press Ctrl+Q "
                                        "and we'll continue automatically.")};
          },
          [](const Phase::Installing&) {
            return Texts{installing, QStringLiteral("Installing the TREVIO bridge"),
                         QStringLiteral("Just a moment…")};
          },
          [](const Phase::Blocked&) {
            return Texts{blocked, QStringLiteral("The system blocked the install"),
                         QStringLiteral("TREVIO isn't allowed to write to Ableton's User "
                                        "Library. Check that folder's permissions, then try "
                                        "again.")};
          },
          [](const Phase::OpenLive&) {
            return Texts{openLive, QStringLiteral("Open Ableton Live"),
                         QStringLiteral("Open Live so it loads the bridge — you'll pick TREVIO "
                                        "next.")};
          },
          [](const Phase::PickTrevio&) {
            return Texts{pickTrevio, QStringLiteral("Connect TREVIO to Ableton"),
                         QStringLiteral("Open Settings → Tempo & MIDI\nand choose TREVIO as a "
                                        "Control Surface.")};
          },
          [](const Phase::Connected&) {
            // The subtitle ends mid-sentence; the connected body continues it with the three chips
            // and the closing line.
            return Texts{connected, QStringLiteral("TREVIO is connected"),
                         QStringLiteral("We'll read this session's")};
          },
          [](const Phase::InstallError&) {
            return Texts{installError, QStringLiteral("Couldn't install the bridge"),
                         QStringLiteral("Something went wrong copying the TREVIO script.")};
          },
      },
      phase.value);
}

// Replaces the alpha rather than scaling it, so a colour that is already translucent still ends at
// exactly `alpha`.
QColor faded(QColor color, double alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

// A body: its content centred in the full width, below `top` points of space.
QWidget* bodyPage(QWidget* parent, int top, QLayout* content) {
  // The trailing stretch keeps the content at the top of the stacked page, with `top` points of
  // space above it.
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, top, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(content);
  layout->addStretch(1);
  return page;
}

// The alignment places the column itself at the top centre of the space its page gives it.
QVBoxLayout* centredColumn(int spacing) {
  auto* column = new QVBoxLayout;
  column->setSpacing(spacing);
  column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return column;
}

// Returns the same label, so it can wrap a makeLabel call inline.
QLabel* wrapping(QLabel* label) {
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

// The connected badge: a green disc with a check mark, ringed in the window's colour.
class ConnectedBadge : public QWidget {
 public:
  // Fixed at 22 points; makeConnectionIcons positions the badge using this size.
  explicit ConnectedBadge(QWidget* parent) : QWidget(parent) { setFixedSize(22, 22); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(trevioSuccess());
    // The 2-point ring is drawn in the window's background colour, which separates the badge from
    // the Live icon it overlaps.
    painter.setPen(QPen(palette().color(QPalette::Window), 2));
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    // The 11-point check is centred in the 22-point disc: (22 − 11) / 2 = 5.5.
    paintGlyph(painter, Glyph::checkmark, QRectF(5.5, 5.5, 11, 11), Qt::white);
  }
};

// The 190-point stand-in for the control-surface picture.
class IllustrationPlaceholder : public QWidget {
 public:
  // Fixed at 190 points high; the two stretches centre the glyph and caption vertically.
  explicit IllustrationPlaceholder(QWidget* parent) : QWidget(parent) {
    setFixedHeight(190);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(7);
    column->addStretch();
    column->addWidget(new GlyphView(Glyph::photo, 22, secondaryTextColor(palette()), this), 0,
                      Qt::AlignHCenter);
    column->addWidget(wrapping(makeLabel(QStringLiteral("Settings → Tempo & MIDI → TREVIO"), 12,
                                         QFont::Normal, this, true)));
    column->addStretch();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The fill is the text colour at 0.22 × 0.25 = 0.055 alpha. The 0.5 inset puts the 1-point
    // outline on pixel centres.
    painter.setBrush(faded(palette().color(QPalette::WindowText), 0.22 * 0.25));
    painter.setPen(QPen(faded(palette().color(QPalette::WindowText), 0.15), 1));
    painter.drawRoundedRect(box, 8, 8);
  }
};

// The shipped control-surface picture, fitted to the width with rounded corners.
class Illustration : public QWidget {
 public:
  // Expands horizontally while its height comes from heightForWidth, so the picture keeps its
  // aspect ratio at any width.
  Illustration(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // For example, an 840×380 image shown 420 wide gives 420·380/840 = 190. Integer division
    // rounds down, and an image with no width gives height 0.
    return image_.width() > 0 ? width * image_.height() / image_.width() : 0;
  }
  QSize sizeHint() const override { return {420, heightForWidth(420)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    // The clip trims the image's corners; clipping is turned off before the outline so the stroke
    // is not cut in half at the edge.
    painter.setClipPath(clip);
    painter.drawImage(box, image_);
    painter.setClipping(false);
    painter.setPen(QPen(faded(palette().color(QPalette::WindowText), 0.15), 1));
    painter.drawPath(clip);
  }

 private:
  QImage image_;
};

}  // namespace

// Besides returning the row, this fills arrow_, liveIcon_ and badge_, which render restyles, so it
// has to run before any render call.
QWidget* AbletonScreen::makeConnectionIcons() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(13);
  layout->addWidget(new AppIconTile(row), 0, Qt::AlignVCenter);
  arrow_ = makeLabel(QStringLiteral("⇄"), 18, QFont::Normal, row);
  layout->addWidget(arrow_, 0, Qt::AlignVCenter);
  // The badge hangs over the icon's bottom-right corner, 5 points out.
  auto* live = new QWidget(row);
  // The container is the 62-point icon plus 5. The badge at 67 − 22 = 45 on each axis reaches the
  // container's corner and overlaps the icon by 62 − 45 = 17 points.
  live->setFixedSize(62 + 5, 62 + 5);
  liveIcon_ = new LiveIconView(std::nullopt, 62, true, live);
  badge_ = new ConnectedBadge(live);
  badge_->move(62 + 5 - 22, 62 + 5 - 22);
  layout->addWidget(live, 0, Qt::AlignVCenter);
  return row;
}

QWidget* AbletonScreen::makeIllustration(QWidget* parent) {
  // Uses the shipped picture when controlSurfaceImage returns one; otherwise shows a fixed-height
  // box with a glyph and caption.
  if (auto image = controlSurfaceImage()) return new Illustration(std::move(*image), parent);
  return new IllustrationPlaceholder(parent);
}

AbletonScreen::AbletonScreen(const OnboardingStore& store, KeyActions& keys, QWidget* parent)
    : QWidget(parent) {
  // The header is built first because makeConnectionIcons fills the icon members.
  header_ = new HeaderBlock(makeConnectionIcons(), this);
  // Makes click handlers: each one captures copies of the store and the action and sends that
  // action on every click.
  auto send = [store](Action action) { return [store, action] { store.send(action); }; };

  // Pages are added in the order of the Body enum because render uses the enum value as the stack
  // index. Moving a block here without moving the enum shows the wrong body.
  bodies_ = new QStackedWidget(this);
  {  // quitToInstall
    auto* card = new Backdrop(faded(trevioAccent(), 0.08), 7, bodies_);
    card->setOutline(faded(trevioAccent(), 0.3), 1);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(new Spinner(13, card), 0, Qt::AlignTop);
    auto* text =
        makeLabel(QStringLiteral("Press Ctrl+Q in Ableton Live — we'll install the instant it "
                                 "closes."),
                  13, QFont::Normal, card);
    text->setWordWrap(true);
    // The card's text takes the accent colour by replacing WindowText in its own palette.
    QPalette accent = text->palette();
    accent.setColor(QPalette::WindowText, trevioAccent());
    text->setPalette(accent);
    row->addWidget(text, 1);
    auto* column = new QVBoxLayout;
    column->addWidget(card);
    bodies_->addWidget(bodyPage(bodies_, 6, column));
  }
  {  // installing
    auto* column = centredColumn(0);
    column->addWidget(makeStatusPill(QStringLiteral("Installing the TREVIO bridge…"), bodies_), 0,
                      Qt::AlignHCenter);
    bodies_->addWidget(bodyPage(bodies_, 18, column));
  }
  {  // blocked
    // No "Open App Management": this system has no such settings pane, and the folder's
    // permissions are the user's to fix.
    auto* column = centredColumn(10);
    auto* retry =
        new TrevioButton(TrevioButton::Style::secondary, QStringLiteral("Try again"), bodies_);
    connect(retry, &QAbstractButton::clicked, this, send({Action::RetryInstallTapped{}}));
    column->addWidget(retry, 0, Qt::AlignHCenter);
    bodies_->addWidget(bodyPage(bodies_, 12, column));
  }
  {  // openLive
    auto* column = centredColumn(14);
    auto* open = new TrevioButton(TrevioButton::Style::primary, QStringLiteral("Open Ableton Live"),
                                  bodies_);
    connect(open, &QAbstractButton::clicked, this, send({Action::OpenLiveTapped{}}));
    column->addWidget(open, 0, Qt::AlignHCenter);
    column->addWidget(makeStatusPill(QStringLiteral("Waiting for Ableton…"), bodies_), 0,
                      Qt::AlignHCenter);
    bodies_->addWidget(bodyPage(bodies_, 10, column));
  }
  {  // pickTrevio
    // A plain column rather than centredColumn, so the illustration can take the full width.
    auto* column = new QVBoxLayout;
    column->setSpacing(14);
    column->addWidget(makeIllustration(bodies_));
    column->addWidget(makeStatusPill(QStringLiteral("Watching for the Control Surface…"), bodies_),
                      0, Qt::AlignHCenter);
    bodies_->addWidget(bodyPage(bodies_, 4, column));
  }
  {  // connected
    auto* column = centredColumn(12);
    // Stretches on both sides centre the three chips as a group.
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->addStretch();
    chips->addWidget(makeMetadataChip(Glyph::metronome, QStringLiteral("Tempo"), bodies_));
    chips->addWidget(makeMetadataChip(Glyph::musicNote, QStringLiteral("Key"), bodies_));
    chips->addWidget(makeMetadataChip(Glyph::puzzlePiece, QStringLiteral("Plugins"), bodies_));
    chips->addStretch();
    column->addLayout(chips);
    auto* closing = wrapping(makeLabel(QStringLiteral("and attach them automatically to every "
                                                      "bounce you upload — no tagging by hand."),
                                       13, QFont::Normal, bodies_, true));
    // Capped at 290 points, so the closing line wraps into a narrow centred block.
    closing->setMaximumWidth(290);
    column->addWidget(closing, 0, Qt::AlignHCenter);
    bodies_->addWidget(bodyPage(bodies_, 6, column));
  }
  {  // installError
    auto* column = centredColumn(12);
    // Empty until render sets the message of an InstallError phase.
    errorMessage_ = wrapping(makeLabel({}, 13, QFont::Normal, bodies_));
    QPalette red = errorMessage_->palette();
    // Drawn in a fixed red whatever the palette is.
    red.setColor(QPalette::WindowText, QColor(255, 59, 48));
    errorMessage_->setPalette(red);
    column->addWidget(errorMessage_);
    auto* retry =
        new TrevioButton(TrevioButton::Style::secondary, QStringLiteral("Try again"), bodies_);
    connect(retry, &QAbstractButton::clicked, this, send({Action::RetryInstallTapped{}}));
    column->addWidget(retry, 0, Qt::AlignHCenter);
    bodies_->addWidget(bodyPage(bodies_, 16, column));
  }

  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(30, 8, 30, 0);
  bodyLayout->addWidget(bodies_, 1);
  // Skip is the bar's secondary button and Continue its primary; they are registered with `keys`
  // as the cancel and default buttons.
  bar_ = new BottomBar(QStringLiteral("Skip for now"), send({Action::SkipAbletonTapped{}}),
                       QStringLiteral("Continue"), send({Action::ContinueTapped{}}), this);
  keys.addCancel(bar_->secondaryButton());
  keys.addDefault(bar_->primaryButton());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header_);
  layout->addWidget(body, 1);
  layout->addWidget(makeDivider(this));
  layout->addWidget(bar_);
}

// The page of the phase last chosen by render.
QWidget* AbletonScreen::body() const {
  return bodies_->currentWidget();
}

void AbletonScreen::render(const OnboardingFeature::State& state) {
  const Phase phase = state.abletonPhase();
  const Texts texts = textsFor(phase);
  header_->setTexts(texts.title, texts.subtitle);
  // Body values start at 0 in stack order, so the enum converts directly to the page index.
  bodies_->setCurrentIndex(texts.body);
  // Only an InstallError carries a message. In other phases the label keeps its last text, which
  // stays hidden while another page is current.
  if (const auto* error = std::get_if<Phase::InstallError>(&phase.value)) {
    errorMessage_->setText(QString::fromStdString(error->message));
  }

  const bool healthy = state.bridgeHealthy;
  // A healthy bridge shows a demi-bold arrow in the success colour; otherwise the arrow is normal
  // weight in light grey.
  arrow_->setFont(systemFont(18, healthy ? QFont::DemiBold : QFont::Normal));
  QPalette arrowPalette = arrow_->palette();
  arrowPalette.setColor(QPalette::WindowText,
                        healthy ? trevioSuccess() : QColor::fromRgbF(0.7f, 0.7f, 0.7f));
  arrow_->setPalette(arrowPalette);
  // The Live icon follows the detected install: Installed gives its location, WrongVersion the
  // detected location, and Missing none.
  const std::optional<URL> liveURL = std::visit(
      Overloaded{
          [](const AbletonInstallStatus::Installed& s) { return std::optional<URL>(s.at); },
          [](const AbletonInstallStatus::WrongVersion& s) {
            return std::optional<URL>(s.detected);
          },
          [](const AbletonInstallStatus::Missing&) { return std::optional<URL>(); },
      },
      state.detector.installStatus.value);
  liveIcon_->setURL(liveURL ? std::optional<QUrl>(QUrl(QString::fromStdString(liveURL->string())))
                            : std::nullopt);
  // Dimmed only while Live is not running and the bridge is unhealthy; either one being true
  // lights the icon.
  liveIcon_->setDimmed(!state.detector.isRunning && !healthy);
  badge_->setVisible(healthy);
  // Continue is enabled only with a healthy bridge; the dots come from the step list and the
  // current step index.
  bar_->setState(currentStepIndex(state), int(state.steps().size()), healthy);
}

}  // namespace trevio::wizard
