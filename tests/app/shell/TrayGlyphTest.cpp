// The tray icon on a real X display (Xvfb) in a real tray (trayer), drawn in a process of its
// own: the glyph's tone follows the panel the tray embeds the icon in, also when the tray is
// slow to take the icon, and again when another tray takes it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/shell/MenuBarIcon.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/TestAgain.h"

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

// A program run for the test, ended with it.
class Started {
 public:
  Started(const QString& program, const QStringList& arguments,
          const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);  // a failure says why
    process_.start(program, arguments);
  }
  ~Started() { stop(); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(pid_t(process_.processId()), SIGCONT);
    process_.terminate();
    if (!process_.waitForFinished(5'000)) {
      process_.kill();
      process_.waitForFinished(5'000);
    }
  }
  void signal(int number) { ::kill(pid_t(process_.processId()), number); }
  void say(const char* line) {
    process_.write(QByteArray(line) + '\n');
    process_.waitForBytesWritten(5'000);
  }
  // Whether `line` came on standard output before the time ran out or the program ended.
  bool waitFor(const QString& line, std::chrono::milliseconds timeout = 60s) {
    const QDeadlineTimer deadline(timeout);
    while (!output_.contains(line + QLatin1Char('\n'))) {
      if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
      process_.waitForReadyRead(100);
      output_ += QString::fromUtf8(process_.readAllStandardOutput());
    }
    return true;
  }
  bool finish() {
    const bool finished = process_.waitForFinished(60'000);
    output_ += QString::fromUtf8(process_.readAllStandardOutput());
    return finished;
  }
  const QString& output() const { return output_; }

 private:
  QProcess process_;
  QString output_;
};

QProcessEnvironment onDisplay(const QString& display) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  return environment;
}

// A tray at the top right of the screen, a panel 28 high of the given colour.
std::unique_ptr<Started> tray(const QString& display, const QColor& panel) {
  return std::make_unique<Started>(
      QStandardPaths::findExecutable(QStringLiteral("trayer")),
      QStringList{"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28",
                  "--transparent", "true", "--alpha", "0", "--tint", "0x" + panel.name().mid(1)},
      onDisplay(display));
}

TEST(TrayGlyphTest, TheGlyphFollowsThePanelTheTrayEmbedsItIn) {
  if (testing::testPart() == "drawing") return drawOnTheDisplay();
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
    GTEST_SKIP() << "needs Xvfb and trayer";
  }
  // A black desktop around the panel, as the server draws its root by default.
  Started server(xvfb, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                 QProcessEnvironment::systemEnvironment());
  ASSERT_TRUE(server.waitFor(QString(), 20s));
  const QString display = QLatin1Char(':') + server.output().trimmed();

  auto panel = tray(display, kLightPanel);
  QProcessEnvironment environment = onDisplay(display);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  Started drawing(QCoreApplication::applicationFilePath(), testing::thisTestArguments(),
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
  panel = tray(display, kDarkPanel);
  drawing.say("dark");
  ASSERT_TRUE(drawing.waitFor(QStringLiteral("checked"))) << drawing.output().toStdString();
  drawing.say("done");
  ASSERT_TRUE(drawing.finish());
  EXPECT_TRUE(drawing.output().contains(QStringLiteral("[  PASSED  ] 1 test")))
      << drawing.output().toStdString();
}

}  // namespace
}  // namespace trevio
