#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>

#include "app/windows/WindowStores.h"
#include "app/windows/WizardParts.h"
#include "core/clients/AnalyticsClient.h"
#include "core/runtime/Dependencies.h"

class QStackedLayout;
class QStackedWidget;

namespace trevio {

class KeyActions;
class LiveIconView;

namespace wizard {

// A small on/off switch in the accent colour. It shows what it is told, not what was
// clicked: a click only reports the value the user asked for.
class SwitchToggle : public QAbstractButton {
 public:
  explicit SwitchToggle(QWidget* parent = nullptr);

  void setOn(bool on);
  bool isOn() const { return on_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
};

// Sign in and enable accessibility.
class ReadyScreen : public QWidget {
 public:
  ReadyScreen(const OnboardingStore& store, KeyActions& keys, QWidget* parent = nullptr);
  void render(const OnboardingFeature::State& state);

  HeaderBlock* header() const { return header_; }
  StatusRow* signInRow() const { return signIn_; }
  StatusRow* accessibilityRow() const { return accessibility_; }
  BottomBar* bottomBar() const { return bar_; }

 private:
  HeaderBlock* header_;
  StatusRow* signIn_;
  StatusRow* accessibility_;
  BottomBar* bar_;
};

// Install the bridge and connect it inside Ableton Live; one body per phase.
class AbletonScreen : public QWidget {
 public:
  AbletonScreen(const OnboardingStore& store, KeyActions& keys, QWidget* parent = nullptr);
  void render(const OnboardingFeature::State& state);

  HeaderBlock* header() const { return header_; }
  BottomBar* bottomBar() const { return bar_; }
  LiveIconView* liveIcon() const { return liveIcon_; }
  QLabel* arrow() const { return arrow_; }
  QWidget* connectedBadge() const { return badge_; }
  // The body shown for the current phase.
  QWidget* body() const;
  QLabel* errorMessage() const { return errorMessage_; }

 private:
  QWidget* makeConnectionIcons();
  QWidget* makeIllustration(QWidget* parent);

  HeaderBlock* header_;
  QStackedWidget* bodies_;
  BottomBar* bar_;
  LiveIconView* liveIcon_ = nullptr;
  QLabel* arrow_ = nullptr;
  QWidget* badge_ = nullptr;
  QLabel* errorMessage_ = nullptr;
};

// Done: start at login.
class WelcomeScreen : public QWidget {
 public:
  WelcomeScreen(const OnboardingStore& store, KeyActions& keys, QWidget* parent = nullptr);
  void render(const OnboardingFeature::State& state);

  HeaderBlock* header() const { return header_; }
  SwitchToggle* startAtLogin() const { return switch_; }
  BottomBar* bottomBar() const { return bar_; }

 private:
  HeaderBlock* header_;
  SwitchToggle* switch_;
  BottomBar* bar_;
};

// The position of the step among the steps the wizard shows; 0 when it is not among them.
int currentStepIndex(const OnboardingFeature::State& state);

}  // namespace wizard

// The first-run wizard's content: the screen of the current step in a frame 480 wide and 440
// high (480 on the Ableton step), resized with a short ease-in-out when the step changes.
// Each step shown is reported to analytics as "macos_onboarding_step"; entering the Ableton
// step tells the store that its screen appeared.
class WizardView : public QWidget {
 public:
  explicit WizardView(OnboardingStore store, QWidget* parent = nullptr);

  static QSize contentSize(OnboardingFeature::Step step);

  OnboardingFeature::Step shownStep() const { return *step_; }
  wizard::ReadyScreen* readyScreen() const { return ready_; }
  wizard::AbletonScreen* abletonScreen() const { return ableton_; }
  wizard::WelcomeScreen* welcomeScreen() const { return welcome_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render(const OnboardingFeature::State* state);
  void stepShown(OnboardingFeature::Step step);
  void resizeTo(QSize size, bool animated);

  OnboardingStore store_;
  Dependency<AnalyticsClient> analytics_;
  KeyActions* keys_;
  QStackedLayout* screens_;
  wizard::ReadyScreen* ready_;
  wizard::AbletonScreen* ableton_;
  wizard::WelcomeScreen* welcome_;
  std::optional<OnboardingFeature::Step> step_;
  bool appeared_ = false;
  QVariantAnimation resize_;
  OnboardingStore::Observation observation_;
};

}  // namespace trevio
