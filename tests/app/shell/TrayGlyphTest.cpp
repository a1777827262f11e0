// The tray icon on a real X display (Xvfb) in a real tray (trayer), drawn in a process of its
// own: the glyph's tone follows the panel the tray embeds the icon in, also when the tray is
// slow to take the icon, and again when another tray takes it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/shell/MenuBarIcon.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/TestAgain.h"
#include "tests/support/app/XDisplay.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;

const QColor kLightPanel(0xEE, 0xEE, 0xEE);
const QColor kDarkPanel(0x20, 0x20, 0x20);

int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// ---- The drawing process: told what to do on standard input, answers on standard output ----

void say(const char* line) {
  std::cout << line << std::endl;
}

std::string hear() {
  std::string line;
  std::getline(std::cin, line);
  return line;
}

// The pixels of the icon's place on screen that are drawn in `glyph`.
int pixelsInGlyph(const QSystemTrayIcon& item, const QColor& glyph) {
  const QRect where = item.geometry();
  if (where.isEmpty()) return 0;
  const QImage shown = QGuiApplication::primaryScreen()
                           ->grabWindow(0, where.x(), where.y(), where.width(), where.height())
                           .toImage();
  int count = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      if (distance(shown.pixelColor(x, y), glyph) <= 30) ++count;
    }
  }
  return count;
}

void drawOnTheDisplay() {
  ASSERT_TRUE(
      testing::runEventLoopUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20s));
  say("tray found");
  ASSERT_EQ(hear(), "show");
  QSystemTrayIcon item;
  TrayIconPainter painter;
  // As the application draws it: before it is shown, then again as the state changes.
  painter.paint(item, kBadgeRed);
  item.show();
  painter.paint(item, kBadgeYellow);
  say("shown");
  for (std::string tone = hear(); tone == "light" || tone == "dark"; tone = hear()) {
    SCOPED_TRACE(tone);
    const QColor panel = tone == "light" ? kLightPanel : kDarkPanel;
    EXPECT_TRUE(testing::runEventLoopUntil(
        [&] { return painter.sampledPanel() && distance(*painter.sampledPanel(), panel) <= 24; },
        20s))
        << "panel read as "
        << (painter.sampledPanel() ? painter.sampledPanel()->name().toStdString() : "nothing");
    EXPECT_EQ(painter.glyph(), trayGlyphColour(panel));
    // What the tray shows: the glyph in that tone.
    EXPECT_TRUE(testing::runEventLoopUntil(
        [&] { return pixelsInGlyph(item, trayGlyphColour(panel)) >= 20; }, 10s));
    say("checked");
  }
}

// ---- The test: an X display, a tray on it, the drawing process ----

TEST(TrayGlyphTest, TheGlyphFollowsThePanelTheTrayEmbedsItIn) {
  if (testing::testPart() == "drawing") return drawOnTheDisplay();
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
    GTEST_SKIP() << "needs Xvfb and trayer";
  }
  // A black desktop around the panel, as the server draws its root by default.
  testing::XDisplay display;
  ASSERT_TRUE(display.started()) << display.problem().toStdString();

  auto panel = display.startTray(kLightPanel);
  QProcessEnvironment environment = display.environment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  testing::StartedProgram drawing(QCoreApplication::applicationFilePath(),
                                  testing::thisTestArguments(),
                                  testing::asPart(QStringLiteral("drawing"), environment));
  ASSERT_TRUE(drawing.waitFor(QStringLiteral("tray found"))) << drawing.output().toStdString();

  // A tray slow to take the icon: stopped while the icon is shown and drawn again.
  panel->signal(SIGSTOP);
  drawing.say("show");
  ASSERT_TRUE(drawing.waitFor(QStringLiteral("shown"))) << drawing.output().toStdString();
  panel->signal(SIGCONT);
  drawing.say("light");
  ASSERT_TRUE(drawing.waitFor(QStringLiteral("checked"))) << drawing.output().toStdString();

  // Another tray, on a dark panel, takes the icon.
  panel->stop();
  panel = display.startTray(kDarkPanel);
  drawing.say("dark");
  ASSERT_TRUE(drawing.waitFor(QStringLiteral("checked"))) << drawing.output().toStdString();
  drawing.say("done");
  ASSERT_TRUE(drawing.finish());
  EXPECT_TRUE(drawing.output().contains(QStringLiteral("[  PASSED  ] 1 test")))
      << drawing.output().toStdString();
}

}  // namespace
}  // namespace trevio
