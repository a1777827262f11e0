// The shipped executable itself, started as a user starts it: what the in-process tests cannot
// see is main's own wiring (the order of set-up, the resources it finds next to itself, the
// single-instance hand-over between two real processes).
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <csignal>

#include "tests/app/shell/RunningApp.h"

namespace {

using trevio::testing::isolatedUser;
using trevio::testing::RunningApp;

// What the application says on standard error when the desktop shows no tray icons.
constexpr char kNoTrayLine[] =
    "[trevio] This desktop shows no tray icons: start TREVIO again to open its menu";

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
