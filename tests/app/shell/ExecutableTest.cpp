// The shipped executable itself, started as a user starts it: what the in-process tests cannot
// see is main's own wiring (the order of set-up, the resources it finds next to itself, the
// single-instance hand-over between two real processes).
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <csignal>

namespace {

// What the application says on standard error when the desktop shows no tray icons.
constexpr char kNoTrayLine[] =
    "[trevio] This desktop shows no tray icons: start TREVIO again to open its menu";

constexpr int kStartTimeoutMs = 120'000;  // the browser engine starts slowly under the sanitizers

// A started `trevio` whose standard output is collected as it arrives.
class RunningApp {
 public:
  RunningApp(const QProcessEnvironment& environment, const QStringList& arguments) {
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral(TREVIO_EXECUTABLE), arguments);
  }
  ~RunningApp() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10'000);
    }
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // True once `text` has been printed; false when the process ends or time runs out first.
  bool waitForOutput(const QString& text, int timeoutMs = kStartTimeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!output_.contains(text)) {
      if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) {
        collect();
        return output_.contains(text);
      }
      process_.waitForReadyRead(100);
      collect();
    }
    return true;
  }

  bool finish(int timeoutMs = kStartTimeoutMs) {
    const bool finished = process_.waitForFinished(timeoutMs);
    collect();
    return finished;
  }

  QProcess& process() { return process_; }
  const QString& output() const { return output_; }
  const QString& errors() const { return errors_; }

 private:
  void collect() {
    output_ += QString::fromUtf8(process_.readAllStandardOutput());
    errors_ += QString::fromUtf8(process_.readAllStandardError());
  }

  QProcess process_;
  QString output_;
  QString errors_;
};

// A user of its own: home, configuration, data and runtime folders in a temporary folder, no
// session bus, no display.
QProcessEnvironment isolatedUser(const QTemporaryDir& root) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const auto folder = [&root](const QString& name) {
    const QString path = root.filePath(name);
    QDir().mkpath(path);
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
  };
  environment.insert(QStringLiteral("HOME"), folder(QStringLiteral("home")));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder(QStringLiteral("config")));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), folder(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder(QStringLiteral("cache")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder(QStringLiteral("run")));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + root.filePath(QStringLiteral("no-bus")));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox"));
  // The browser engine is built without the sanitizers and frees some objects with a sized
  // delete of another size; the process is killed at the end, so leaks are not looked for.
  environment.insert(QStringLiteral("ASAN_OPTIONS"),
                     QStringLiteral("new_delete_type_mismatch=0:detect_leaks=0"));
  return environment;
}

TEST(ExecutableTest, StartsItsServerTakesTheAddressesOfASecondStartAndQuitsOnSignals) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QProcessEnvironment environment = isolatedUser(root);
  const QString home = environment.value(QStringLiteral("HOME"));

  // Addresses keep the case they arrived with until the handler has compared them.
  RunningApp first(environment, {QStringLiteral("TREVIO://auth")});
  ASSERT_TRUE(first.waitForOutput(QStringLiteral("[trevio] Local TLS server listening on 53428")))
      << first.output().toStdString() << first.errors().toStdString();
  ASSERT_TRUE(first.waitForOutput(QStringLiteral("[trevio] Rejected: scheme=TREVIO, host=auth")))
      << first.output().toStdString();
  EXPECT_TRUE(
      first.output().contains(QStringLiteral("[trevio] Received URL: TREVIO://auth\n"
                                             "[trevio] Rejected: scheme=TREVIO, host=auth")))
      << first.output().toStdString();
  // Off screen there is no tray: the user is told where the menu is.
  EXPECT_TRUE(first.errors().contains(QString::fromUtf8(kNoTrayLine)))
      << first.errors().toStdString();

  // The desktop opening an address starts a second copy, which hands it over and ends.
  RunningApp second(environment, {QStringLiteral("trevio://open?path=~/Missing"),
                                  QStringLiteral("trevio://AUTH")});
  ASSERT_TRUE(second.finish()) << second.errors().toStdString();
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 0);
  EXPECT_TRUE(second.output().contains(
      QStringLiteral("[trevio] TREVIO is already running; handed over 2 argument(s)")))
      << second.output().toStdString();

  EXPECT_TRUE(first.waitForOutput(QStringLiteral("[trevio] Rejected: scheme=trevio, host=AUTH")))
      << first.output().toStdString();
  EXPECT_TRUE(first.output().contains(QStringLiteral("[trevio] Received URL: trevio://AUTH")));
  EXPECT_TRUE(first.output().contains(QStringLiteral("[trevio] Path does not exist: ") + home +
                                      QStringLiteral("/Missing")));
  EXPECT_TRUE(first.output().contains(
      QStringLiteral("[trevio] Received URL: trevio://open?path=~/Missing")));
  EXPECT_EQ(first.process().state(), QProcess::Running) << first.errors().toStdString();

  // The session ending sends SIGTERM, Ctrl+C in a terminal SIGINT: either quits as the menu
  // does, so what the application still holds (history saves, the workers) ends first. In this
  // test, since every start takes the server's port.
  const auto quitsOn = [](RunningApp& app, int signal) {
    SCOPED_TRACE(signal);
    ASSERT_EQ(::kill(pid_t(app.process().processId()), signal), 0);
    ASSERT_TRUE(app.finish()) << app.errors().toStdString();
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << app.errors().toStdString();
    EXPECT_EQ(app.process().exitCode(), 0) << app.errors().toStdString();
  };
  quitsOn(first, SIGTERM);
  RunningApp third(environment, {});
  ASSERT_TRUE(third.waitForOutput(QStringLiteral("[trevio] Local TLS server listening on 53428")))
      << third.output().toStdString() << third.errors().toStdString();
  quitsOn(third, SIGINT);
}

}  // namespace
