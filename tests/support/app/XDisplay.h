#pragma once

// What a test that looks at a real screen runs beside it: programs it starts and ends, and an X
// display of its own (an Xvfb server) with a window manager and a tray where it asks for them.
#include <QColor>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace trevio::testing {

// A program run for the test, ended with it; what it prints is collected, so a failure says why.
class StartedProgram {
 public:
  StartedProgram(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  void stop();
  void signal(int number);
  void say(const char* line);
  // Whether `line` and a line break came before the time ran out or the program ended.
  bool waitFor(const QString& line, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Whether `done` came to hold of its output before the time ran out or the program ended.
  bool waitUntil(const std::function<bool(const QString&)>& done,
                 std::chrono::milliseconds timeout);
  bool finish();
  bool running() const { return process_.state() != QProcess::NotRunning; }
  const QString& output() const { return output_; }

 private:
  QProcess process_;
  QString output_;
};

// An Xvfb server of the test's own, on a display number the server picks.
class XDisplay {
 public:
  explicit XDisplay(QSize screen = QSize(1280, 800));
  ~XDisplay();

  // Whether the server runs; where it does not, problem() says why.
  bool started() const { return !name_.isEmpty(); }
  const QString& problem() const { return problem_; }
  const QString& name() const { return name_; }
  // This process's environment with DISPLAY naming the server.
  QProcessEnvironment environment() const;

  // Starts a window manager (openbox) and returns once it manages the display; false, with
  // problem() saying why, where it cannot.
  bool startWindowManager();
  // Starts a tray (trayer) along the top right of the screen, on a panel 28 high of `panel`.
  std::unique_ptr<StartedProgram> startTray(const QColor& panel) const;

 private:
  std::unique_ptr<StartedProgram> server_;
  std::unique_ptr<StartedProgram> windowManager_;
  QString name_;
  QString problem_;
};

}  // namespace trevio::testing
