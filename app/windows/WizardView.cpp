/*
 * Builds the wizard's screens and the view that switches between them. ReadyScreen and
 * WelcomeScreen are assembled from the shared wizard parts: their buttons send actions to the
 * store, and their render methods redraw everything from the store's state. WizardView stacks the
 * ready, Ableton and welcome screens and observes the store. On every state it renders all three
 * screens, but it only changes the shown screen and resizes when the step changes. A step is
 * reported to analytics once the view has been shown, so the first step is reported by showEvent
 * and later steps by render.
 */
#include "app/windows/WizardView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <utility>

#include "app/windows/KeyActions.h"
#include "app/windows/Palette.h"

namespace trevio {

using Action = OnboardingFeature::Action;
using Step = OnboardingFeature::Step;

namespace wizard {

namespace {

// The screen skeleton: header, body, flexible space, divider, bottom bar.
void layOut(QWidget& screen, HeaderBlock* header, QWidget* body, BottomBar* bar) {
  auto* layout = new QVBoxLayout(&screen);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header);
  layout->addWidget(body);
  // The stretch takes whatever height the header and body leave, so the divider and bar stay at
  // the bottom whether the frame is 440 or 480 high.
  layout->addStretch(1);
  layout->addWidget(makeDivider(&screen));
  layout->addWidget(bar);
}

// The welcome screen's icon: a check mark on a faint green disc.
class SuccessDisc : public QWidget {
 public:
  explicit SuccessDisc(QWidget* parent) : QWidget(parent) { setFixedSize(60, 60); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor disc = trevioSuccess();
    // The disc is the same success colour as the check mark, at 15% opacity.
    disc.setAlphaF(0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(rect());
    // The glyph box is centred in the 60 × 60 disc: (60 − 28) / 2 = 16 on each side.
    paintGlyph(painter, Glyph::checkmark, QRectF(16, 16, 28, 28), trevioSuccess());
  }
};

}  // namespace

SwitchToggle::SwitchToggle(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwitchToggle::setOn(bool on) {
  // on_ changes only here and never on a click. update() is needed because nothing else repaints
  // the switch when the state changes.
  on_ = on;
  update();
}

QSize SwitchToggle::sizeHint() const {
  return {32, 18};
}

void SwitchToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // At the 32 × 18 size hint, the track is 30 × 16 from (1, 1), with an 8 radius that makes a
  // capsule. The knob is 16 − 4 = 12, and its x is 31 − 2 − 12 = 17 when on and 1 + 2 = 3 when
  // off.
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(on_ ? trevioAccent() : QColor(0, 0, 0, 40));
  painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const double knob = track.height() - 4;
  const double x = on_ ? track.right() - 2 - knob : track.left() + 2;
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

int currentStepIndex(const OnboardingFeature::State& state) {
  const auto steps = state.steps();
  const auto it = std::find(steps.begin(), steps.end(), state.step);
  // If state.step is not in steps(), the result is 0, so the first dot is lit rather than none.
  return it == steps.end() ? 0 : int(it - steps.begin());
}

ReadyScreen::ReadyScreen(const OnboardingStore& store, KeyActions& keys, QWidget* parent)
    : QWidget(parent) {
  header_ = new HeaderBlock(new AppIconTile(this), this);
  // Bounces are not noticed by themselves on this system: the screen says how they go up.
  header_->setTexts(QStringLiteral("Welcome to TREVIO"),
                    QStringLiteral("Let's get you set up to upload your bounces with “Upload a "
                                   "bounce…” from TREVIO's tray menu."));
  auto* body = new QWidget(this);
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(30, 4, 30, 0);
  rows->setSpacing(0);
  // Each action lambda captures its own copy of store, so it does not depend on the constructor's
  // reference staying alive.
  signIn_ = new StatusRow(
      1, QStringLiteral("Sign in"), QStringLiteral("So your uploads reach the right account."),
      QStringLiteral("Sign in…"), [store] { store.send({Action::SignInTapped{}}); }, body);
  // This desktop has no permission to grant and no workstation export to catch: the row says so.
  accessibility_ = new StatusRow(
      2, QStringLiteral("Enable accessibility"),
      QStringLiteral("Nothing to grant on this computer."), QStringLiteral("Enable…"),
      [store] { store.send({Action::EnableAccessibilityTapped{}}); }, body);
  rows->addWidget(signIn_);
  rows->addWidget(makeDivider(body));
  rows->addWidget(accessibility_);
  bar_ = new BottomBar(
      QStringLiteral("Maybe later"), [store] { store.send({Action::DismissTapped{}}); },
      QStringLiteral("Continue"), [store] { store.send({Action::ContinueTapped{}}); }, this);
  // Escape-style cancel goes to "Maybe later" and the default action goes to "Continue"; the keys
  // object is shared by all the screens.
  keys.addCancel(bar_->secondaryButton());
  keys.addDefault(bar_->primaryButton());
  layOut(*this, header_, body, bar_);
}

void ReadyScreen::render(const OnboardingFeature::State& state) {
  signIn_->setDone(state.signedIn);
  accessibility_->setDone(state.accessibilityTrusted);
  // Continue is enabled only once isSetUp() holds, while the rows follow signedIn and
  // accessibilityTrusted on their own.
  bar_->setState(currentStepIndex(state), int(state.steps().size()), state.isSetUp());
}

WelcomeScreen::WelcomeScreen(const OnboardingStore& store, KeyActions& keys, QWidget* parent)
    : QWidget(parent) {
  header_ = new HeaderBlock(new SuccessDisc(this), this);
  // As on the ready screen: the closing words say how a bounce goes up.
  header_->setTexts(QStringLiteral("You're all set"),
                    QStringLiteral("Whenever a bounce is ready, upload it with “Upload a bounce…” "
                                   "from TREVIO's tray menu."));
  auto* body = new QWidget(this);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 54, 0, 0);
  row->setSpacing(10);
  row->addStretch();
  switch_ = new SwitchToggle(body);
  connect(switch_, &QAbstractButton::clicked, this,
          [this, store] { store.send({Action::StartAtLoginToggled{!switch_->isOn()}}); });
  row->addWidget(switch_);
  row->addWidget(makeLabel(QStringLiteral("Start at login"), 13, QFont::Normal, body));
  row->addStretch();
  bar_ = new BottomBar(
      {}, nullptr, QStringLiteral("Done"), [store] { store.send({Action::FinishTapped{}}); }, this);
  keys.addDefault(bar_->primaryButton());
  layOut(*this, header_, body, bar_);
}

void WelcomeScreen::render(const OnboardingFeature::State& state) {
  switch_->setOn(state.startAtLogin);
  // Done is always enabled.
  bar_->setState(currentStepIndex(state), int(state.steps().size()), true);
}

}  // namespace wizard

WizardView::WizardView(OnboardingStore store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  setFocusPolicy(Qt::StrongFocus);
  keys_ = new KeyActions(this);
  // All three screens are built at once and live in the stacked layout. Only the current step's
  // screen is visible.
  screens_ = new QStackedLayout(this);
  ready_ = new wizard::ReadyScreen(store_, *keys_, this);
  ableton_ = new wizard::AbletonScreen(store_, *keys_, this);
  welcome_ = new wizard::WelcomeScreen(store_, *keys_, this);
  for (QWidget* screen : {static_cast<QWidget*>(ready_), static_cast<QWidget*>(ableton_),
                          static_cast<QWidget*>(welcome_)}) {
    screens_->addWidget(screen);
  }
  resize_.setDuration(280);
  resize_.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&resize_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& size) { setFixedSize(size.toSize()); });
  // The observation is kept for the view's lifetime. The explicit render right after it sets step_
  // and the size before the first show.
  observation_ = store_.observe([this](const OnboardingFeature::State* state) { render(state); });
  render(store_.state());
}

QSize WizardView::contentSize(Step step) {
  // For example, Step::ableton gives 480 × 480 and every other step gives 480 × 440.
  return {wizard::kWidth, step == Step::ableton ? wizard::kAbletonHeight : wizard::kHeight};
}

void WizardView::render(const OnboardingFeature::State* state) {
  // A null state is ignored and leaves the current screens unchanged.
  if (state == nullptr) return;
  ready_->render(*state);
  ableton_->render(*state);
  welcome_->render(*state);
  // Every state re-renders all three screens, but the code below runs only when the step differs
  // from the one shown.
  if (step_ == state->step) return;
  // On the first render step_ is empty, so the size is set at once instead of being animated from
  // the widget's default size.
  const bool changed = step_.has_value();
  step_ = state->step;
  switch (state->step) {
    case Step::ready:
      screens_->setCurrentWidget(ready_);
      break;
    case Step::ableton:
      screens_->setCurrentWidget(ableton_);
      break;
    case Step::welcome:
      screens_->setCurrentWidget(welcome_);
      break;
  }
  resizeTo(contentSize(state->step), changed);
  // Before the first show, appeared_ is false and showEvent reports the step instead.
  if (appeared_) stepShown(state->step);
}

void WizardView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus();
  // A later show after a hide reports nothing again. Without a step there is nothing to report
  // yet.
  if (appeared_ || !step_) return;
  appeared_ = true;
  stepShown(*step_);
}

void WizardView::stepShown(Step step) {
  analytics_->capture("macos_onboarding_step", {{"step", std::string(stepName(step))}});
  if (step != Step::ableton) return;
  // The action is queued to the event loop, not sent from inside this render. The lambda holds its
  // own copy of store_.
  QTimer::singleShot(0, this, [store = store_] { store.send({Action::AbletonScreenAppeared{}}); });
}

void WizardView::resizeTo(QSize size, bool animated) {
  // Any running animation is stopped. The new one starts from the current size, so a step change
  // mid-resize continues from where it is.
  resize_.stop();
  if (!animated) {
    setFixedSize(size);
    return;
  }
  resize_.setStartValue(this->size());
  resize_.setEndValue(size);
  resize_.start();
}

}  // namespace trevio
