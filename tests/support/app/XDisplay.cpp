/*
 * Runs the helper programs a screen-based test needs. StartedProgram wraps a QProcess with merged
 * output, which is added to output_ only while waitUntil or finish read it, and it stops the
 * process when destroyed. XDisplay starts Xvfb, reads the display number Xvfb chooses, and hands
 * that number out through environment(), which openbox and trayer are started with. Failures are
 * kept as text in problem_ instead of being thrown.
 */
#include "tests/support/app/XDisplay.h"

#include <signal.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>

namespace trevio::testing {

using namespace std::chrono_literals;

StartedProgram::StartedProgram(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment) {
  process_.setProcessEnvironment(environment);
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(program, arguments);
}

StartedProgram::~StartedProgram() {
  stop();
}

void StartedProgram::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  ::kill(pid_t(process_.processId()), SIGCONT);
  process_.terminate();
  if (!process_.waitForFinished(5'000)) {
    process_.kill();
    process_.waitForFinished(5'000);
  }
}

void StartedProgram::signal(int number) {
  ::kill(pid_t(process_.processId()), number);
}

void StartedProgram::say(const char* line) {
  process_.write(QByteArray(line) + '\n');
  process_.waitForBytesWritten(5'000);
}

bool StartedProgram::waitFor(const QString& line, std::chrono::milliseconds timeout) {
  // The text must be followed by a newline, so a line still being written does not count yet.
  return waitUntil([&](const QString& output) { return output.contains(line + QLatin1Char('\n')); },
                   timeout);
}

bool StartedProgram::waitUntil(const std::function<bool(const QString&)>& done,
                               std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  // The predicate is checked before any wait, so output already collected can satisfy it at once.
  // Each round waits at most 100 ms for more, so the deadline and the process state are checked
  // about that often.
  while (!done(output_)) {
    if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
    process_.waitForReadyRead(100);
    output_ += QString::fromUtf8(process_.readAllStandardOutput());
  }
  return true;
}

bool StartedProgram::finish() {
  // Output printed after the last wait is read here, so output() holds everything the program
  // said.
  const bool finished = process_.waitForFinished(60'000);
  output_ += QString::fromUtf8(process_.readAllStandardOutput());
  return finished;
}

XDisplay::XDisplay(QSize screen) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty()) {
    problem_ = QStringLiteral("no X server: Xvfb is not installed (scripts/setup installs it)");
    return;
  }
  // The server writes the display number it took, so tests started together never share one.
  server_ = std::make_unique<StartedProgram>(
      xvfb,
      QStringList{"-displayfd", "1", "-screen", "0",
                  QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), "-nolisten",
                  "tcp"},
      QProcessEnvironment::systemEnvironment());
  // The number has a line of its own among what the server says on standard error.
  const QRegularExpression number(QStringLiteral("^(\\d+)$"), QRegularExpression::MultilineOption);
  // The match is run again to capture the number. A timeout or an early exit leaves no match, and
  // problem_ then carries the server's output.
  server_->waitUntil([&](const QString& output) { return number.match(output).hasMatch(); }, 20s);
  const QRegularExpressionMatch taken = number.match(server_->output());
  if (!taken.hasMatch()) {
    problem_ = QStringLiteral("the X server (Xvfb) did not start: ") + server_->output();
    return;
  }
  // A number such as 99 on its own line gives name_ ":99", which environment() puts in DISPLAY and
  // started() takes as success.
  name_ = QLatin1Char(':') + taken.captured(1);
}

XDisplay::~XDisplay() {
  windowManager_.reset();  // before the server it draws on
  server_.reset();
}

QProcessEnvironment XDisplay::environment() const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), name_);
  return environment;
}

bool XDisplay::startWindowManager() {
  const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
  if (openbox.isEmpty()) {
    problem_ = QStringLiteral("no window manager: openbox is not installed (scripts/setup does)");
    return false;
  }
  // Openbox runs its start-up command once it has taken the display over.
  windowManager_ = std::make_unique<StartedProgram>(
      openbox, QStringList{"--startup", "echo window manager ready"}, environment());
  if (!windowManager_->waitFor(QStringLiteral("window manager ready"), 20s)) {
    problem_ =
        QStringLiteral("the window manager (openbox) did not start: ") + windowManager_->output();
    return false;
  }
  return true;
}

std::unique_ptr<StartedProgram> XDisplay::startTray(const QColor& panel) const {
  // QColor::name() gives "#rrggbb", and mid(1) drops the '#', so a panel of #336699 becomes the
  // tint 0x336699.
  return std::make_unique<StartedProgram>(
      QStandardPaths::findExecutable(QStringLiteral("trayer")),
      QStringList{"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "28",
                  "--transparent", "true", "--alpha", "0", "--tint", "0x" + panel.name().mid(1)},
      environment());
}

}  // namespace trevio::testing
