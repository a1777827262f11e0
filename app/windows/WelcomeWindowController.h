#pragma once

#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include "app/api/EventLog.h"
#include "app/windows/WindowStores.h"
#include "core/runtime/Dependencies.h"

namespace trevio {

class WizardView;

// The wizard's window: its size follows the wizard's content, and its close button asks the
// store instead of closing.
class WelcomeWindow : public QWidget {
 public:
  WelcomeWindow(OnboardingStore store, QWidget* content);

  // Above other windows; off while the user is in the system's settings.
  bool isFloating() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }
  void setFloating(bool floating);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  OnboardingStore store_;
};

// Mirrors the wizard's state into its window: shown while the wizard is visible, lowered to
// the normal level while the user steps aside to the system's settings, back to floating when
// the application is active again. It decides nothing: closing the window and coming back
// are reported to the store.
class WelcomeWindowController : public QObject {
 public:
  WelcomeWindowController(EventLog& eventLog, OnboardingStore store);
  ~WelcomeWindowController() override;

  // The wizard window; none until the wizard was first shown.
  WelcomeWindow* window() const { return window_; }
  WizardView* wizard() const { return wizard_; }
  // Whether the return to the application is being watched for.
  bool watchesReactivation() const { return bool(reactivation_); }

 private:
  void syncVisibility(bool visible);
  void syncSteppingAside(bool steppingAside);
  WelcomeWindow* buildWindow();
  void stepAside();
  void restoreFromStepAside();

  EventLog& eventLog_;
  OnboardingStore store_;
  // The wizard is built later, with the dependencies of the controller's construction.
  DependencyRegistry registry_;
  WelcomeWindow* window_ = nullptr;
  WizardView* wizard_ = nullptr;
  QMetaObject::Connection reactivation_;
  OnboardingStore::Observation visibility_;
  OnboardingStore::Observation steppingAside_;
};

}  // namespace trevio
