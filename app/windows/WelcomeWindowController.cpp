/*
 * Shows and hides the onboarding wizard's window by observing two booleans of the onboarding
 * store, and reports window events back to the store as actions. The window and its wizard are
 * built lazily on first show and reused after that. While the user steps aside for settings, the
 * window drops its floating flag, and an application-state connection exists only for that time.
 * That connection sends Reactivated on every return to the active state.
 */
#include "app/windows/WelcomeWindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "app/windows/StoreObservation.h"
#include "app/windows/WizardView.h"

namespace trevio {

using Action = OnboardingFeature::Action;

WelcomeWindow::WelcomeWindow(OnboardingStore store, QWidget* content) : store_(std::move(store)) {
  setWindowTitle(QStringLiteral("TREVIO"));
  // CustomizeWindowHint combined with only the title and close hints leaves the frame without
  // minimise and maximise buttons.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // SetFixedSize makes the window's size follow the content's size hint and prevents resizing by
  // hand.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(content);
}

void WelcomeWindow::setFloating(bool floating) {
  if (isFloating() == floating) return;
  // Visibility is read before the flag changes, because setWindowFlag hides a shown window.
  const bool wasVisible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, floating);
  if (wasVisible) show();  // changing the flags takes the window off the screen
}

void WelcomeWindow::closeEvent(QCloseEvent* event) {
  // The close is refused, and whether the window goes is left to the store through the visibility
  // observation. The send is posted to the next event-loop pass with a copy of the store, and it
  // is dropped if the window is destroyed first.
  event->ignore();
  QTimer::singleShot(0, this, [store = store_] { store.send({Action::DismissTapped{}}); });
}

WelcomeWindowController::WelcomeWindowController(EventLog& eventLog, OnboardingStore store)
    : eventLog_(eventLog), store_(std::move(store)), registry_(DependencyRegistry::current()) {
  // Each observation maps missing state (null) to false, so a vanished onboarding state hides the
  // window and ends stepping aside.
  visibility_ = observeValue(
      store_, [](const OnboardingFeature::State* s) { return s && s->isVisible; },
      [this](bool visible) { syncVisibility(visible); });
  steppingAside_ = observeValue(
      store_, [](const OnboardingFeature::State* s) { return s && s->steppingAsideForSettings; },
      [this](bool aside) { syncSteppingAside(aside); });
}

WelcomeWindowController::~WelcomeWindowController() {
  // Observations are dropped first, so no callback can reach syncVisibility or syncSteppingAside
  // while the window is being deleted.
  visibility_.reset();
  steppingAside_.reset();
  if (reactivation_) QObject::disconnect(reactivation_);
  // The window has no parent, so the controller deletes it, and the wizard, as its child, goes
  // with it.
  delete window_;
}

void WelcomeWindowController::syncVisibility(bool visible) {
  if (!visible) {
    if (window_) window_->hide();
    return;
  }
  WelcomeWindow* window = buildWindow();
  // A window that is already shown is not raised or activated again.
  if (window->isVisible()) return;
  window->show();
  window->raise();
  window->activateWindow();
}

WelcomeWindow* WelcomeWindowController::buildWindow() {
  if (window_) return window_;
  // The wizard is built under the registry captured at construction, so it gets those dependencies
  // even though it is built later.
  wizard_ = withDependencies(registry_, [&] { return new WizardView(store_); });
  window_ = new WelcomeWindow(store_, wizard_);
  window_->adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centres the window on the primary screen's available area after adjustSize. For example, a
    // 400×300 window on a 1920×1040 area at the origin lands at (959−199, 519−149) = (760, 370).
    window_->move(screen->availableGeometry().center() - window_->rect().center());
  }
  return window_;
}

void WelcomeWindowController::syncSteppingAside(bool steppingAside) {
  if (steppingAside) {
    stepAside();
  } else {
    restoreFromStepAside();
  }
}

void WelcomeWindowController::stepAside() {
  if (window_) window_->setFloating(false);
  // An existing connection is kept, so repeated step-aside updates never connect twice.
  if (reactivation_) return;
  // Every return to the application while stepping aside is reported, whatever brought it.
  reactivation_ = connect(
      qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        // Sent, deferred, on every activation, not just the first; the store decides what each one
        // means.
        QTimer::singleShot(0, this, [store = store_] { store.send({Action::Reactivated{}}); });
      });
}

void WelcomeWindowController::restoreFromStepAside() {
  if (window_) {
    window_->setFloating(true);
    if (window_->isVisible()) {
      window_->raise();
      window_->activateWindow();
    }
  }
  // Cleared after disconnecting, so watchesReactivation reports false and a later stepAside can
  // connect again.
  if (reactivation_) {
    QObject::disconnect(reactivation_);
    reactivation_ = {};
  }
}

}  // namespace trevio
