/*
 * Builds the overlays laid over the upload panel's web view and picks one from the upload store:
 * UploadPanelChrome observes the store and calls render on each change, which maps the phase to
 * progress, completed, error or none. The overlays and the web view are siblings sized to the
 * whole panel by resizeEvent, and render raises the overlays so that the visible one covers the
 * page. ProgressOverlay turns the phase into a label and a determinate or busy bar, and
 * ErrorOverlay shows the message, with Try Again only when retrying is possible.
 */
#include "app/windows/UploadPanelChrome.h"

#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>
#include <utility>
#include <variant>

#include "app/windows/Glyphs.h"
#include "app/windows/KeyActions.h"
#include "app/windows/Palette.h"
#include "core/runtime/Overloaded.h"

namespace trevio {
namespace {

using Phase = UploadFeature::State::Phase;

// Resolution of the determinate bar: a fraction is stored in thousandths.
constexpr int kBarSteps = 1000;

// The fraction a determinate bar shows, or none for the indeterminate bar.
std::optional<double> determinateProgress(const Phase& phase) {
  // Starts at 1, so every phase but Uploading and Attaching, and any fraction of 1 or more, gives
  // the busy bar. Example: 0.4 stays 0.4, -0.2 becomes 0, and 1.0 or NaN gives none.
  double progress = 1;
  if (const auto* u = std::get_if<Phase::Uploading>(&phase.value)) progress = u->progress;
  if (const auto* a = std::get_if<Phase::Attaching>(&phase.value)) progress = a->progress;
  if (progress < 1) return std::max(0.0, progress);
  return std::nullopt;
}

QPushButton* standardButton(const QString& title, QWidget* parent, bool small) {
  auto* button = new QPushButton(title, parent);
  if (small) button->setFont(systemFont(11));
  button->setAutoDefault(false);
  return button;
}

QLabel* headline(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(systemFont(13, QFont::DemiBold));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

QString progressLabel(const Phase& phase, const QString& renderWaitLabel) {
  return std::visit(
      Overloaded{
          [](const Phase::Uploading& u) {
            if (u.progress < 1) {  // false for NaN, which reads as done
              // Example: 0.457 gives trunc(45.7) = 45, so "45%"; truncation never shows 100 before
              // the upload is done.
              const auto percent = static_cast<long long>(std::trunc(u.progress * 100));
              return QStringLiteral("Uploading your bounce… %1%").arg(percent);
            }
            return QStringLiteral("Saving…");
          },
          [](const Phase::Attaching&) { return QStringLiteral("Uploading…"); },
          [](const Phase::PreparingBounce&) { return QStringLiteral("Uploading your bounce…"); },
          [](const Phase::CreatingDraft&) { return QStringLiteral("Preparing…"); },
          [](const Phase::LoadingForm&) { return QStringLiteral("Opening…"); },
          [&](const Phase::WaitingForRender&) { return renderWaitLabel; },
          [](const auto&) { return QStringLiteral("Working…"); },
      },
      phase.value);
}

QSize ElidedLabel::minimumSizeHint() const {
  // Width 0 lets layouts shrink the label below its text; paintEvent then elides instead of
  // clipping.
  return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  // Elides to the contents width on every paint, so a resize needs no new text.
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
  painter.drawText(contentsRect(), int(alignment()), shown);
}

ProgressOverlay::ProgressOverlay(std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 22, 24, 22);
  layout->setSpacing(14);
  layout->addStretch();
  bar_ = new QProgressBar(this);
  bar_->setFixedWidth(240);
  bar_->setTextVisible(false);
  bar_->setMaximumHeight(6);
  QPalette tint = bar_->palette();
  tint.setColor(QPalette::Highlight, trevioAmber());
  bar_->setPalette(tint);
  layout->addWidget(bar_, 0, Qt::AlignHCenter);
  label_ = new ElidedLabel(this);
  label_->setFont(systemFont(13));
  label_->setAlignment(Qt::AlignCenter);
  QPalette secondary = label_->palette();
  secondary.setColor(QPalette::WindowText, secondaryTextColor(secondary));
  label_->setPalette(secondary);
  layout->addWidget(label_);
  cancel_ = standardButton(QStringLiteral("Cancel"), this, true);
  // The callback is moved into the lambda and runs on each click.
  connect(cancel_, &QPushButton::clicked, this,
          [onDismiss = std::move(onDismiss)] { onDismiss(); });
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
  layout->addStretch();
}

void ProgressOverlay::present(const Phase& phase, const QString& renderWaitLabel) {
  label_->setText(progressLabel(phase, renderWaitLabel));
  if (const auto progress = determinateProgress(phase)) {
    bar_->setRange(0, kBarSteps);
    // Example: 0.4567 · 1000 = 456.7, rounded to 457.
    bar_->setValue(int(std::lround(*progress * kBarSteps)));
  } else {
    // A range of 0..0 is Qt's busy indicator; isDeterminate reads it back as maximum 0.
    bar_->setRange(0, 0);
  }
}

bool ProgressOverlay::isDeterminate() const {
  return bar_->maximum() > 0;
}

double ProgressOverlay::value() const {
  // Back to a fraction: 457 reads as 0.457; the busy bar reads as 0.
  return isDeterminate() ? double(bar_->value()) / kBarSteps : 0;
}

void ProgressOverlay::paintEvent(QPaintEvent*) {
  // Paints the canvas colour so the overlay hides the web view beneath it.
  paintCanvasBackground(*this);
}

CompletedOverlay::CompletedOverlay(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);
  layout->addStretch();
  layout->addWidget(new GlyphView(Glyph::checkCircleFill, 40, QColor(40, 167, 69), this), 0,
                    Qt::AlignHCenter);
  auto* saved = headline(this);
  saved->setText(QStringLiteral("Saved"));
  layout->addWidget(saved);
  layout->addStretch();
}

void CompletedOverlay::paintEvent(QPaintEvent*) {
  paintCanvasBackground(*this);
}

ErrorOverlay::ErrorOverlay(std::function<void()> onRetry, std::function<void()> onDismiss,
                           QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->addStretch();
  layout->addWidget(new GlyphView(Glyph::warningTriangleFill, 36, QColor(255, 149, 0), this), 0,
                    Qt::AlignHCenter);
  title_ = headline(this);
  layout->addWidget(title_);
  message_ = new QLabel(this);
  message_->setFont(systemFont(11));
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setContentsMargins(32, 0, 32, 0);
  QPalette secondary = message_->palette();
  secondary.setColor(QPalette::WindowText, secondaryTextColor(secondary));
  message_->setPalette(secondary);
  layout->addWidget(message_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch();
  close_ = standardButton(QStringLiteral("Close"), this, false);
  retry_ = standardButton(QStringLiteral("Try Again"), this, false);
  connect(close_, &QPushButton::clicked, this, [onDismiss = std::move(onDismiss)] { onDismiss(); });
  connect(retry_, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] { onRetry(); });
  buttons->addWidget(close_);
  buttons->addWidget(retry_);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();
}

void ErrorOverlay::present(const QString& message, bool canRetry) {
  // The title tells a retryable interruption apart from a final failure.
  title_->setText(canRetry ? QStringLiteral("Upload interrupted")
                           : QStringLiteral("Something went wrong"));
  message_->setText(message);
  retry_->setVisible(canRetry);
}

QPushButton* ErrorOverlay::defaultButton() const {
  // isVisibleTo checks visibility relative to the overlay itself, so the answer is right even
  // before the overlay is shown.
  return retry_->isVisibleTo(this) ? retry_ : close_;
}

void ErrorOverlay::paintEvent(QPaintEvent*) {
  paintCanvasBackground(*this);
}

TitlebarWordmark::TitlebarWordmark(QWidget* parent) : QWidget(parent) {
  setFixedSize(72, 14);
  // Mouse events pass through to the widget underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TitlebarWordmark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintWordmark(painter, rect(), palette().color(QPalette::WindowText));
}

UploadPanelChrome::UploadPanelChrome(UploadStore store, QWidget* webView,
                                     std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), webView_(webView) {
  setMinimumWidth(0);
  // The web view is reparented into the chrome but not put in a layout; resizeEvent sizes it
  // together with the overlays.
  webView_->setParent(this);
  progress_ = new ProgressOverlay(onDismiss, this);
  completed_ = new CompletedOverlay(this);
  error_ = new ErrorOverlay(
      [store = store_] { store.send({UploadFeature::Action::RetryTapped{}}); }, onDismiss, this);
  keys_ = new KeyActions(this);
  keys_->addDefault(error_->retryButton());
  keys_->addDefault(error_->closeButton());
  observation_ = store_.observe([this](const UploadFeature::State* state) { render(state); });
  // Renders the current state at once; the observation covers later changes.
  render(store_.state());
}

void UploadPanelChrome::resizeEvent(QResizeEvent* event) {
  // Every layer fills the whole panel; only visibility and stacking tell them apart.
  const QRect area(QPoint(0, 0), event->size());
  for (QWidget* layer : {webView_, static_cast<QWidget*>(progress_),
                         static_cast<QWidget*>(completed_), static_cast<QWidget*>(error_)}) {
    layer->setGeometry(area);
  }
}

void UploadPanelChrome::render(const UploadFeature::State* state) {
  // A null state is drawn as the preparing phase, which shows the progress overlay.
  const Phase phase = state ? state->phase : Phase::preparingBounce();
  Overlay next = Overlay::progress;
  // FormReady hides every overlay and leaves the web form usable; any phase not named here shows
  // progress.
  if (phase.is<Phase::FormReady>()) next = Overlay::none;
  if (phase.is<Phase::Completed>()) next = Overlay::completed;
  if (const auto* failed = std::get_if<Phase::Failed>(&phase.value)) {
    next = Overlay::error;
    // Filled before the overlay is shown, so it never appears with an old message.
    error_->present(QString::fromStdString(failed->message), failed->canRetry);
  }
  if (next == Overlay::progress) {
    // The WaitingForRender label is empty when there is no state.
    progress_->present(phase, state ? QString::fromStdString(state->waitingMessage()) : QString());
  }
  progress_->setVisible(next == Overlay::progress);
  completed_->setVisible(next == Overlay::completed);
  error_->setVisible(next == Overlay::error);
  for (QWidget* overlay : {static_cast<QWidget*>(progress_), static_cast<QWidget*>(completed_),
                           static_cast<QWidget*>(error_)}) {
    // Raised on every render, so the overlays stay above the web view whatever restacked it.
    overlay->raise();
  }
  // Return belongs to the error's buttons, not to the form hidden behind them.
  if (next == Overlay::error && shown_ != Overlay::error) error_->defaultButton()->setFocus();
  shown_ = next;
}

}  // namespace trevio
