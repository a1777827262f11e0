// The shipped executable itself, started as a user starts it: what the in-process tests cannot
// see is main's own wiring (the order of set-up, the resources it finds next to itself, the
// single-instance hand-over between two real processes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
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

// Sends `signal` to `app`, which quits as the menu's Quit does and ends well.
void quitsOn(RunningApp& app, int signal) {
  SCOPED_TRACE(signal);
  ASSERT_EQ(::kill(pid_t(app.process().processId()), signal), 0);
  ASSERT_TRUE(app.finish()) << app.errors().toStdString();
  EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << app.errors().toStdString();
  EXPECT_EQ(app.process().exitCode(), 0) << app.errors().toStdString();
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
  // does, so what the application still holds (history saves, the workers) ends first; the
  // next start is then the instance.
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

    quitsOn(instance, SIGTERM);
  }
}

// Where the instance's files live for the user `environment` stands for.
QString runtimeFile(const QProcessEnvironment& environment, const char* name) {
  return environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + '/' + QString::fromUtf8(name);
}

// A start while the running copy quits (the session logging out and in, an update's relaunch)
// either hands its address to that copy before it stops taking any, or waits for it to go and
// is then the instance; either way the address is acted on once. Where the copy is killed,
// nothing it started keeps its claim.
TEST(ExecutableTest, AStartJustAfterTheInstanceWasToldToQuitIsTheInstanceOnceItHasGone) {
  struct Case {
    std::chrono::milliseconds gap;
    bool killed;
  };
  for (const Case& c : {Case{0ms, false}, Case{20ms, false}, Case{60ms, false}, Case{0ms, true}}) {
    SCOPED_TRACE(testing::Message() << "started " << c.gap.count() << " ms after the signal"
                                    << (c.killed ? ", killed" : ""));
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QProcessEnvironment environment = isolatedUser(root);
    RunningApp ending(environment, {});
    ASSERT_TRUE(listens(ending));
    ASSERT_EQ(::kill(pid_t(ending.process().processId()), c.killed ? SIGKILL : SIGTERM), 0);
    if (c.killed) ASSERT_TRUE(ending.finish());  // what it started may still run
    std::this_thread::sleep_for(c.gap);
    const QString address = QStringLiteral("trevio://auth?start=after");
    const QString received = QStringLiteral("[trevio] Received URL: ") + address + '\n';
    RunningApp next(environment, {address});
    const std::vector<RunningApp*> both = {&ending, &next};
    // It handed over and ended, or it listens as the instance.
    ASSERT_TRUE(watch(both,
                      [&] {
                        return next.process().state() == QProcess::NotRunning ||
                               next.output().contains(kListening);
                      }))
        << next.output().toStdString() << next.errors().toStdString();
    ASSERT_TRUE(ending.finish());
    if (!c.killed) {
      EXPECT_EQ(ending.process().exitCode(), 0) << ending.errors().toStdString();
    }
    if (next.output().contains(QStringLiteral("handed over"))) {
      ASSERT_TRUE(next.finish());
      EXPECT_FALSE(c.killed);
      EXPECT_EQ(next.process().exitCode(), 0) << next.errors().toStdString();
      EXPECT_EQ(ending.output().count(received), 1) << ending.output().toStdString();
      EXPECT_FALSE(next.output().contains(kListening));
      continue;
    }
    EXPECT_FALSE(ending.output().contains(address));
    ASSERT_TRUE(next.waitForOutput(received))
        << next.output().toStdString() << next.errors().toStdString();
    EXPECT_EQ(next.process().state(), QProcess::Running);

    quitsOn(next, SIGTERM);
  }
}

// A copy in the middle of its quit holds the instance's lock with its socket already closed: a
// start then waits, saying nothing, and is the instance with its own address once the lock is
// let go. The test holds the lock itself, as that copy would.
TEST(ExecutableTest, AStartWhileTheQuittingCopyStillHoldsTheClaimWaitsAndThenIsTheInstance) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QProcessEnvironment environment = isolatedUser(root);
  const QByteArray lockPath = QFile::encodeName(runtimeFile(environment, "trevio-instance.lock"));
  int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  const QString address = QStringLiteral("trevio://auth?start=after");
  RunningApp next(environment, {address});
  collectFor(next, 1500);
  EXPECT_EQ(next.process().state(), QProcess::Running);
  EXPECT_EQ(next.output().toStdString(), "");  // neither running nor handing over: waiting
  EXPECT_EQ(next.errors().toStdString(), "");
  ::close(lock);  // the copy has ended

  ASSERT_TRUE(next.waitForOutput(QStringLiteral("[trevio] Received URL: ") + address))
      << next.output().toStdString() << next.errors().toStdString();
  ASSERT_TRUE(listens(next));
  EXPECT_FALSE(next.output().contains(QStringLiteral("handed over")));
  quitsOn(next, SIGTERM);
}

// A copy that never answers (hung, or stopped) holds a later start only so long: the start says
// so and ends, and never runs as a second instance. Told to start again, the user would have the
// address acted on twice if the copy, once going again, acted on it too: it does not.
TEST(ExecutableTest, AStartThatTheRunningCopyNeverAnswersSaysSoAndEnds) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QProcessEnvironment environment = isolatedUser(root);
  RunningApp hung(environment, {});
  ASSERT_TRUE(listens(hung));
  const pid_t hungID = pid_t(hung.process().processId());
  ASSERT_EQ(::kill(hungID, SIGSTOP), 0);

  RunningApp later(environment, {QStringLiteral("trevio://auth?start=gave-up")});
  ASSERT_TRUE(later.finish(60'000));
  ::kill(hungID, SIGCONT);
  EXPECT_EQ(later.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(later.process().exitCode(), 1);
  EXPECT_FALSE(later.output().contains(kListening)) << later.output().toStdString();
  EXPECT_TRUE(later.errors().contains(QStringLiteral(
      "[trevio] Another TREVIO is running but did not answer within 30 seconds, so this start "
      "ends. Quit that TREVIO (or end it, if it does not quit) and start TREVIO again.\n")))
      << later.errors().toStdString();

  // Starts are taken in the order they came: once the next one is acted on, so would the first
  // have been.
  RunningApp again(environment, {QStringLiteral("trevio://auth?start=again")});
  ASSERT_TRUE(again.finish());
  EXPECT_EQ(again.process().exitCode(), 0) << again.errors().toStdString();
  ASSERT_TRUE(
      hung.waitForOutput(QStringLiteral("[trevio] Received URL: trevio://auth?start=again")))
      << hung.output().toStdString();
  EXPECT_FALSE(hung.output().contains(QStringLiteral("gave-up"))) << hung.output().toStdString();
  quitsOn(hung, SIGTERM);
}

// Whether `app` took `address` from a later start: the start ended having handed it over, and
// the app alone acted on it.
::testing::AssertionResult handsOver(RunningApp& app, const QProcessEnvironment& environment,
                                     const QString& address) {
  RunningApp later(environment, {address});
  // A second instance would listen, in a network of its own, and not end.
  watch({&later}, [&] {
    return later.process().state() == QProcess::NotRunning || later.output().contains(kListening);
  });
  if (later.process().state() != QProcess::NotRunning) {
    return ::testing::AssertionFailure() << "the later start did not end\n"
                                         << later.output().toStdString();
  }
  later.finish();
  if (later.process().exitCode() != 0 ||
      !later.output().contains(QStringLiteral("handed over 1 argument(s)"))) {
    return ::testing::AssertionFailure()
           << later.output().toStdString() << later.errors().toStdString();
  }
  if (!app.waitForOutput(QStringLiteral("[trevio] Received URL: ") + address)) {
    return ::testing::AssertionFailure() << app.output().toStdString();
  }
  return ::testing::AssertionSuccess();
}

// Where the lock cannot be made, or its file was removed under the running copy (a cleaner of
// old temporary files, where the runtime folder is Qt's fallback in the temporary folder), the
// running copy's socket still keeps later starts from running as a second instance.
TEST(ExecutableTest, WithoutItsLockFileTheRunningCopyStillTakesLaterStarts) {
  struct Case {
    const char* name;
    bool folderAtTheLocksName;
  };
  for (const Case& c :
       {Case{"lock file removed", false}, Case{"a folder at the lock's name", true}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QProcessEnvironment environment = isolatedUser(root);
    const QString lockPath = runtimeFile(environment, "trevio-instance.lock");
    if (c.folderAtTheLocksName) ASSERT_TRUE(QDir().mkdir(lockPath));
    RunningApp first(environment, {});
    ASSERT_TRUE(listens(first));
    if (c.folderAtTheLocksName) {
      EXPECT_TRUE(first.errors().contains(QStringLiteral("Cannot make sure only one TREVIO runs")))
          << first.errors().toStdString();
    } else {
      ASSERT_TRUE(QFile::remove(lockPath));
    }
    EXPECT_TRUE(handsOver(first, environment, QStringLiteral("trevio://auth?start=second")));
    EXPECT_TRUE(handsOver(first, environment, QStringLiteral("trevio://auth?start=third")));
    EXPECT_EQ(first.output().count(kListening), 1);
    quitsOn(first, SIGTERM);
  }
}

// Any process of the user can connect to the instance's socket. Many connections that send
// nothing, more than the copy has descriptors for, neither end the socket for the rest of the
// run nor keep a later start out.
TEST(ExecutableTest, ManySilentConnectionsLeaveTheSocketTakingLaterStarts) {
  constexpr int kConnections = 1100;
  constexpr rlim_t kAppDescriptors = 1024;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_max, rlim_t{kConnections + 200}) << "this test needs more descriptors";
  rlimit raised = limit;
  raised.rlim_cur = std::max<rlim_t>(limit.rlim_cur, kConnections + 200);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QProcessEnvironment environment = isolatedUser(root);
  RunningApp instance(
      environment, {},
      {QStringLiteral("prlimit"), QStringLiteral("--nofile=%1:%1").arg(kAppDescriptors),
       QStringLiteral("--")});
  ASSERT_TRUE(listens(instance));

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(runtimeFile(environment, "trevio-instance"));
  std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
  std::vector<int> silent;
  const QDeadlineTimer deadline(120'000);
  while (silent.size() < std::size_t(kConnections) && !deadline.hasExpired()) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      silent.push_back(fd);
      continue;
    }
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, EAGAIN) << "the socket is gone after " << silent.size() << " connections";
    std::this_thread::sleep_for(1ms);  // its queue is full until it accepts
  }
  ASSERT_EQ(silent.size(), std::size_t(kConnections));

  EXPECT_TRUE(handsOver(instance, environment, QStringLiteral("trevio://auth?start=during")));
  for (const int fd : silent) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_TRUE(handsOver(instance, environment, QStringLiteral("trevio://auth?start=after")));
  EXPECT_EQ(instance.output().count(kListening), 1);
  quitsOn(instance, SIGTERM);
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
  quitsOn(closed, SIGTERM);
}

}  // namespace
