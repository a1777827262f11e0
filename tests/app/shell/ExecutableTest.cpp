// The shipped executable itself, started as a user starts it: what the in-process tests cannot
// see is main's own wiring (the order of set-up, the resources it finds next to itself, the
// single-instance hand-over between two real processes).
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include "tests/app/shell/RunningApp.h"

namespace {

using trevio::testing::isolatedUser;
using trevio::testing::RunningApp;

using namespace std::chrono_literals;

constexpr char kListening[] = "[trevio] Local TLS server listening on 53428";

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
  // does, so what the application still holds (history saves, the workers) ends first; the
  // next start is then the instance.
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

// Collects what `apps` print until `done` holds; false when `timeoutMs` passes first.
bool watch(const std::vector<RunningApp*>& apps, const std::function<bool()>& done,
           int timeoutMs = trevio::testing::kAppStartTimeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    for (RunningApp* app : apps) {
      app->process().waitForReadyRead(10);
      app->collect();
    }
  }
  return true;
}

// What `app` prints meanwhile, for room for what should not come.
void collectFor(RunningApp& app, int ms) {
  watch(
      {&app}, [] { return false; }, ms);
}

// Whether `app` has started and listens, with what it said where not.
::testing::AssertionResult listens(RunningApp& app) {
  if (app.waitForOutput(kListening)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << app.output().toStdString() << app.errors().toStdString();
}

// A double-click on the launcher, a login item and a click, two addresses from the browser:
// however close together two starts come, one runs and the other hands its address to it.
TEST(ExecutableTest, TwoStartsCloseTogetherLeaveOneInstanceThatActsOnEachAddressOnce) {
  for (const auto gap : {0ms, 100ms, 200ms, 400ms, 600ms}) {
    SCOPED_TRACE(testing::Message() << "second start " << gap.count() << " ms after the first");
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QProcessEnvironment environment = isolatedUser(root);
    const std::array<QString, 2> addresses = {QStringLiteral("trevio://auth?start=first"),
                                              QStringLiteral("trevio://auth?start=second")};
    RunningApp first(environment, {addresses[0]});
    std::this_thread::sleep_for(gap);
    RunningApp second(environment, {addresses[1]});
    const std::vector<RunningApp*> both = {&first, &second};
    const auto ended = [](RunningApp* app) {
      return app->process().state() == QProcess::NotRunning;
    };
    const auto received = [](RunningApp* app, const QString& address) {
      return app->output().count(QStringLiteral("[trevio] Received URL: ") + address + '\n');
    };

    // Two instances would each listen, each in its own network: wait for either outcome.
    ASSERT_TRUE(watch(both, [&] {
      return ended(&first) || ended(&second) ||
             (first.output().contains(kListening) && second.output().contains(kListening));
    }));
    ASSERT_TRUE(ended(&first) != ended(&second))
        << "first:\n"
        << first.output().toStdString() << first.errors().toStdString() << "second:\n"
        << second.output().toStdString() << second.errors().toStdString();
    RunningApp& instance = ended(&first) ? second : first;
    RunningApp& handedOver = ended(&first) ? first : second;
    handedOver.collect();
    EXPECT_EQ(handedOver.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(handedOver.process().exitCode(), 0) << handedOver.errors().toStdString();
    EXPECT_TRUE(handedOver.output().contains(
        QStringLiteral("[trevio] TREVIO is already running; handed over 1 argument(s)")))
        << handedOver.output().toStdString();
    EXPECT_FALSE(handedOver.output().contains(kListening));

    ASSERT_TRUE(watch({&instance},
                      [&] {
                        return received(&instance, addresses[0]) > 0 &&
                               received(&instance, addresses[1]) > 0;
                      }))
        << instance.output().toStdString() << instance.errors().toStdString();
    watch(
        {&instance}, [] { return false; }, 500);  // room for what should not come
    EXPECT_EQ(instance.output().count(kListening), 1);
    EXPECT_EQ(received(&instance, addresses[0]), 1) << instance.output().toStdString();
    EXPECT_EQ(received(&instance, addresses[1]), 1) << instance.output().toStdString();
    EXPECT_FALSE(instance.errors().contains(QStringLiteral("single-instance")))
        << instance.errors().toStdString();

    ASSERT_EQ(::kill(pid_t(instance.process().processId()), SIGTERM), 0);
    ASSERT_TRUE(instance.finish());
    EXPECT_EQ(instance.process().exitCode(), 0) << instance.errors().toStdString();
  }
}

// A start while the running copy quits (the session logging out and in, an update's relaunch)
// waits for it to go and is then the instance, acting on its own address. One case holds the
// quitting copy still once it has closed its socket, as a slow quit (history still being saved)
// does; in another the copy is killed, and nothing it started keeps its claim.
TEST(ExecutableTest, AStartJustAfterTheInstanceWasToldToQuitIsTheInstanceOnceItHasGone) {
  enum class Ending { quit, quitHeld, killed };
  struct Case {
    std::chrono::milliseconds gap;
    Ending ending;
  };
  const Case cases[] = {{0ms, Ending::quit},
                        {20ms, Ending::quit},
                        {60ms, Ending::quit},
                        {0ms, Ending::quitHeld},
                        {0ms, Ending::killed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "started " << c.gap.count() << " ms after the signal, "
                                    << "ending " << static_cast<int>(c.ending));
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QProcessEnvironment environment = isolatedUser(root);
    RunningApp ending(environment, {});
    ASSERT_TRUE(listens(ending));
    const pid_t endingID = pid_t(ending.process().processId());

    ASSERT_EQ(::kill(endingID, c.ending == Ending::killed ? SIGKILL : SIGTERM), 0);
    if (c.ending == Ending::quitHeld) {
      const QString socket =
          environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/trevio-instance");
      ASSERT_TRUE(watch({&ending}, [&] { return !QFile::exists(socket); }));
      ASSERT_EQ(::kill(endingID, SIGSTOP), 0);
    }
    std::this_thread::sleep_for(c.gap);
    const QString address = QStringLiteral("trevio://auth?start=after");
    RunningApp next(environment, {address});
    if (c.ending == Ending::quitHeld) {
      collectFor(next, 1500);
      EXPECT_EQ(next.process().state(), QProcess::Running);
      EXPECT_EQ(next.output().toStdString(), "");  // neither running nor handing over: waiting
      ASSERT_EQ(::kill(endingID, SIGCONT), 0);
    }
    ASSERT_TRUE(ending.finish());
    if (c.ending != Ending::killed) {
      EXPECT_EQ(ending.process().exitCode(), 0) << ending.errors().toStdString();
    }
    EXPECT_FALSE(ending.output().contains(address));

    ASSERT_TRUE(next.waitForOutput(QStringLiteral("[trevio] Received URL: ") + address))
        << next.output().toStdString() << next.errors().toStdString();
    ASSERT_TRUE(listens(next));
    EXPECT_EQ(next.process().state(), QProcess::Running);
    EXPECT_FALSE(next.output().contains(QStringLiteral("handed over")));

    ASSERT_EQ(::kill(pid_t(next.process().processId()), SIGTERM), 0);
    ASSERT_TRUE(next.finish());
    EXPECT_EQ(next.process().exitCode(), 0) << next.errors().toStdString();
  }
}

// A copy that never answers (hung, or stopped) holds a later start only so long: the start says
// so and ends, and never runs as a second instance.
TEST(ExecutableTest, AStartThatTheRunningCopyNeverAnswersSaysSoAndEnds) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QProcessEnvironment environment = isolatedUser(root);
  RunningApp hung(environment, {});
  ASSERT_TRUE(listens(hung));
  const pid_t hungID = pid_t(hung.process().processId());
  ASSERT_EQ(::kill(hungID, SIGSTOP), 0);

  RunningApp later(environment, {QStringLiteral("trevio://auth")});
  ASSERT_TRUE(later.finish(60'000));
  ::kill(hungID, SIGCONT);
  EXPECT_EQ(later.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(later.process().exitCode(), 1);
  EXPECT_FALSE(later.output().contains(kListening)) << later.output().toStdString();
  EXPECT_TRUE(later.errors().contains(QStringLiteral(
      "[trevio] Another TREVIO is running but did not answer within 30 seconds, so this start "
      "ends. Quit that TREVIO (or end it, if it does not quit) and start TREVIO again.\n")))
      << later.errors().toStdString();
}

// A launcher may start TREVIO with its standard streams closed: none of its own files takes
// their numbers, or what it prints would go into it, and every program it starts (a browser
// that runs for hours) would be handed it; the instance's lock among them.
TEST(ExecutableTest, AStartWithItsStandardStreamsClosedLendsNoneOfItsFilesTheirNumbers) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QProcessEnvironment environment = isolatedUser(root);
  RunningApp closed(environment, {},
                    {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                     QStringLiteral("exec \"$0\" \"$@\" <&- >&- 2>&-")});
  const QString socket =
      environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/trevio-instance");
  ASSERT_TRUE(watch({&closed}, [&] {
    return QFile::exists(socket) || closed.process().state() == QProcess::NotRunning;
  }));
  const QString descriptors = QStringLiteral("/proc/%1/fd/").arg(closed.process().processId());
  for (const int fd : {0, 1, 2}) {
    EXPECT_EQ(QFile::symLinkTarget(descriptors + QString::number(fd)).toStdString(), "/dev/null")
        << fd;
  }

  RunningApp later(environment, {QStringLiteral("trevio://auth")});
  ASSERT_TRUE(later.finish());
  EXPECT_EQ(later.process().exitCode(), 0) << later.errors().toStdString();
  EXPECT_TRUE(later.output().contains(QStringLiteral("handed over 1 argument(s)")))
      << later.output().toStdString() << later.errors().toStdString();
  ASSERT_EQ(::kill(pid_t(closed.process().processId()), SIGTERM), 0);
  ASSERT_TRUE(closed.finish());
  EXPECT_EQ(closed.process().exitCode(), 0);
}

}  // namespace
