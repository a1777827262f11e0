// What the application starts inherits nothing of ours: the system's xdg-open, started by the
// desktop's opener and by the workspace, runs a stand-in browser (or the opener runs it itself,
// where there is no xdg-open) that lists the descriptors it was given, while this process holds
// descriptors that are not close-on-exec (as the browser engine's sockets, shared memory and
// pipes are). Only standard input (the null device), output and error may reach it.
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <chrono>
#include <string>
#include <vector>

#include "app/platform/ChildProcess.h"
#include "app/platform/DesktopServices.h"
#include "app/platform/QtMainExecutor.h"
#include "app/platform/Workspace.h"
#include "tests/support/app/DesktopWithoutBrowser.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/QtPrinting.h"
#include "tests/support/core/InChildProcess.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopFor;
using testing::runEventLoopUntil;

// Descriptors of this process that anything it starts would inherit, unless it sees to it.
struct InheritableDescriptors {
  explicit InheritableDescriptors(const QString& file) {
    EXPECT_EQ(::pipe(pipe), 0);
    const int opened = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT, 0600);
    duplicate = ::dup(opened);  // a dup is never close-on-exec
    ::close(opened);
    EXPECT_GE(duplicate, 3);
  }
  ~InheritableDescriptors() {
    for (const int fd : {pipe[0], pipe[1], duplicate}) ::close(fd);
  }
  int pipe[2] = {-1, -1};
  int duplicate = -1;
};

struct ChildProcessTest : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(QStandardPaths::findExecutable("xdg-open").isEmpty()) << "xdg-utils is missing";
    // `ls` lists the descriptors it was started with, and the one it reads the list through
    // (named by path: some tests take xdg-open off PATH, and all else with it).
    const QByteArray listing = "'" + desktop.path("listing").toUtf8() + "'";
    desktop.useBrowser("/bin/ls -l /proc/self/fd > " + listing + ".part\n/bin/mv " + listing +
                       ".part " + listing);
  }

  // The descriptors `ls` had beyond standard input, output and error, and beyond its own look
  // at /proc, with what they are; empty when it had none.
  std::vector<std::string> inherited() const {
    QFile file(desktop.path("listing"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString listing = QString::fromLocal8Bit(file.readAll());
    static const QRegularExpression entry(R"((\d+) -> (.*)$)", QRegularExpression::MultilineOption);
    static const QRegularExpression ownLook(R"(^/proc/\d+/fd$)");
    std::vector<std::string> found;
    int standard = 0;
    for (auto it = entry.globalMatch(listing); it.hasNext();) {
      const auto match = it.next();
      const int fd = match.captured(1).toInt();
      if (fd <= 2) {
        ++standard;
        if (fd == 0) EXPECT_EQ(match.captured(2), "/dev/null");
      } else if (!ownLook.match(match.captured(2)).hasMatch()) {
        found.push_back(match.captured(0).toStdString());
      }
    }
    EXPECT_EQ(standard, 3) << listing.toStdString();
    return found;
  }
  bool listedAndReaped() const {
    return QFile::exists(desktop.path("listing")) && testing::unreapedChildren().empty();
  }

  testing::DesktopWithoutBrowser desktop;
  InheritableDescriptors held{desktop.path("held")};
};

// Through xdg-open, and where there is none, straight to the browser (which Qt's opener would
// have started itself, detached with every descriptor of ours).
TEST_F(ChildProcessTest, WhatTheDesktopsOpenerStartsHasOnlyTheStandardStreams) {
  for (const bool withXdgOpen : {true, false}) {
    SCOPED_TRACE(withXdgOpen ? "through xdg-open" : "without xdg-open");
    QFile::remove(desktop.path("listing"));
    if (!withXdgOpen) desktop.withoutXdgOpen();
    bool failed = false;
    EXPECT_TRUE(openWithDesktop(QUrl("https://trevio.kestan.co/songs/7"), [&] { failed = true; }));
    ASSERT_TRUE(runEventLoopUntil([&] { return listedAndReaped(); }));
    runEventLoopFor(50ms);
    EXPECT_FALSE(failed);
    EXPECT_EQ(inherited(), std::vector<std::string>{});
  }
}

TEST_F(ChildProcessTest, WhatTheWorkspaceOpensWithHasOnlyTheStandardStreams) {
  const auto workspace = makeProcWorkspace(std::make_shared<QtMainExecutor>());
  workspace->open("https://trevio.kestan.co/songs/7");
  ASSERT_TRUE(runEventLoopUntil([&] { return listedAndReaped(); }));
  EXPECT_EQ(inherited(), std::vector<std::string>{});
}

// The descriptors are marked close-on-exec, not closed: QProcess's own pipe, which tells us of an
// exec that failed in the child, still does.
TEST_F(ChildProcessTest, AProgramThatCannotRunIsStillReportedAsNeverStarted) {
  QFile badInterpreter(desktop.path("bad-interpreter"));
  ASSERT_TRUE(badInterpreter.open(QIODevice::WriteOnly));
  badInterpreter.write("#!/no/such/interpreter\n");
  badInterpreter.close();
  badInterpreter.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  for (const QString& program : {desktop.path("bad-interpreter"), desktop.path("missing")}) {
    SCOPED_TRACE(program.toStdString());
    QProcess process;
    inheritNothingOfOurs(process);
    process.start(program, {});
    EXPECT_FALSE(process.waitForStarted());
    EXPECT_EQ(process.error(), QProcess::FailedToStart);
    EXPECT_EQ(process.state(), QProcess::NotRunning);
  }

  // One that runs is started and followed to its end.
  QProcess process;
  inheritNothingOfOurs(process);
  process.start("/bin/sh", {"-c", "read line; [ -z \"$line\" ] && exit 7"});
  ASSERT_TRUE(process.waitForFinished());
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 7);  // standard input: nothing to read
}

// A child process started from the test executable, where the marking may touch everything.
TEST(ChildProcessFallbackTest, EachWayOfMarkingLeavesNoDescriptorToInherit) {
  for (const auto mark :
       {&markCloseOnExecFrom, &markListedCloseOnExecFrom, &markAllCloseOnExecFrom}) {
    testing::expectInChildProcess([mark] {
      int spare[2];
      if (::pipe(spare) != 0 || ::dup2(spare[0], 300) != 300) return false;
      if (!mark(3)) return false;
      for (const QString& entry :
           QDir("/proc/self/fd")
               .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = entry.toInt();
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags == -1) continue;  // the listing's own, closed since
        if ((fd <= 2) == ((flags & FD_CLOEXEC) != 0)) return false;
      }
      return true;
    });
  }
}

}  // namespace
}  // namespace trevio
