// Windows opened while the wizard or the upload panel floats above everything else: they open
// above those and wholly on screen, never hidden under them or cut by the screen's edge.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <memory>

#include "app/windows/DebugWindow.h"
#include "app/windows/WindowStacking.h"
#include "tests/support/app/HeldStore.h"

namespace trevio {
namespace {

QRect availableArea() {
  return QGuiApplication::primaryScreen()->availableGeometry();
}

TEST(WindowStackingTest, AFrameIsMovedAndShrunkIntoTheArea) {
  const QRect area(0, 30, 1600, 970);
  struct Case {
    QRect frame;
    QRect fitted;
  };
  const Case cases[] = {
      {{100, 100, 720, 540}, {100, 100, 720, 540}},   // inside: left alone
      {{1200, 700, 720, 540}, {880, 460, 720, 540}},  // past the right and bottom edges
      {{-50, 0, 720, 540}, {0, 30, 720, 540}},        // above the top bar and off the left
      {{400, 200, 480, 1200}, {400, 30, 480, 970}},   // taller than the screen
      {{-10, -10, 2000, 2000}, {0, 30, 1600, 970}},   // larger every way
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fittedInto(c.frame, area), c.fitted);
  }
}

// The debug window as the status menu opens it, with and without the wizard on screen.
TEST(WindowStackingTest, TheDebugWindowOpensAboveTheWizardAndWhollyOnScreen) {
  const QRect area = availableArea();
  struct Case {
    const char* name;
    bool wizardShown;
    QSize size;
  };
  const Case cases[] = {
      {"over the wizard", true, {720, 540}},
      {"over the wizard, taller than the screen", true, {720, area.height() + 200}},
      {"nothing floating", false, {720, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget wizard(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    wizard.setGeometry(QRect(area.bottomRight() - QPoint(480, 440), QSize(480, 440)));
    if (c.wizardShown) wizard.show();
    testing::HeldStore<EnvironmentFeature::State, EnvironmentFeature::Action> store{
        EnvironmentFeature::State{}};
    EventLog eventLog{nullptr, DateGenerator::constant(Date{})};
    DebugWindow window(store.view(), eventLog);
    window.setMinimumSize(0, 0);
    window.resize(c.size);
    presentWindow(window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.wizardShown);
    EXPECT_TRUE(area.contains(window.frameGeometry()));
    EXPECT_LE(window.height(), area.height());
    // Presented again (chosen from the menu once more): still on top of a shown wizard.
    window.hide();
    presentWindow(window);
    EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.wizardShown);
    EXPECT_TRUE(window.isVisible());
  }
}

}  // namespace
}  // namespace trevio
