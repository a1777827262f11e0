// Web pages and folders opened through the system's xdg-open on a desktop where it finds no
// application, through the system's xdg-open running stand-in browsers, and through stand-ins
// for the other ways xdg-open ends: an end that comes before a browser could have taken the
// page is a failure, which the failure handler hears of once; a later end is the browser's
// (xdg-open without a desktop environment waits on the browser it ran) and no failure; every
// xdg-open started is reaped.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/platform/DesktopServices.h"
#include "app/platform/FileManager.h"
#include "tests/support/app/DesktopWithoutBrowser.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/QtPrinting.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopFor;
using testing::runEventLoopUntil;
using Places = std::vector<QString>;

bool allReaped() {
  return runEventLoopUntil([] { return testing::unreapedChildren().empty(); });
}

struct DesktopOpenerTest : ::testing::Test {
  void SetUp() override {
    if (const auto browser = desktop.installedBrowser()) {
      GTEST_SKIP() << browser->toStdString() << " is installed: xdg-open would open the page";
    }
    pages.setFailureHandler([this](const QUrl& page) { failed.push_back(page.toString()); });
  }

  // A stand-in xdg-open that notes its address, says it runs, waits for the test to open its
  // gate and ends with `ending`.
  void replaceXdgOpen(const QByteArray& ending) {
    const auto quoted = [&](const char* name) { return "'" + desktop.path(name).toUtf8() + "'"; };
    desktop.replaceXdgOpen("echo \"$1\" > " + quoted("address") + "\ntouch " + quoted("running") +
                           "\ni=0; while [ ! -e " + quoted("gate") +
                           " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n" + ending);
  }
  bool running() const { return QFile::exists(desktop.path("running")); }
  void openGate() const { QFile(desktop.path("gate")).open(QIODevice::WriteOnly); }
  QByteArray address() const { return contents("address"); }
  QByteArray contents(const char* name) const {
    QFile file(desktop.path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
  }

  // A browser that shows the page (notes its address), stays up until the test opens its gate
  // and ends with `ending`. xdg-open runs a browser that failed once more: that second run
  // fails at once, as a browser whose profile the first one left locked would.
  void useBrowser(const QByteArray& ending) {
    const auto quoted = [&](const char* name) { return "'" + desktop.path(name).toUtf8() + "'"; };
    desktop.useBrowser("[ -e " + quoted("shown") + " ] && exit 1\necho \"$1\" > " +
                       quoted("shown") + "\ni=0; while [ ! -e " + quoted("gate") +
                       " ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n" + ending);
  }
  bool shown() const { return QFile::exists(desktop.path("shown")); }

  testing::DesktopWithoutBrowser desktop;
  WebPageOpener pages;  // through the desktop's opener
  Places failed;
};

TEST_F(DesktopOpenerTest, APageTheSystemsXdgOpenFindsNoBrowserForReachesTheFailureHandler) {
  ASSERT_FALSE(QStandardPaths::findExecutable("xdg-open").isEmpty()) << "xdg-utils is missing";
  const QString page = "https://trevio.kestan.co/songs/7";

  EXPECT_TRUE(pages.open(QUrl(page)));  // xdg-open started; it gives up later
  ASSERT_TRUE(runEventLoopUntil([&] { return !failed.empty(); }));
  ASSERT_TRUE(allReaped());
  runEventLoopFor(50ms);
  EXPECT_EQ(failed, Places{page});
}

// xdg-open in its generic mode (openbox, i3, sway) runs the browser in the foreground and ends
// when the browser ends, with its status: a browser that showed the page and crashed or was
// killed long after is no page that failed to open.
TEST_F(DesktopOpenerTest, ABrowserThatShowedThePageAndEndsLaterIsNoFailure) {
  ASSERT_FALSE(QStandardPaths::findExecutable("xdg-open").isEmpty()) << "xdg-utils is missing";
  constexpr auto window = 1s;
  WebPageOpener shortWindow(desktopOpener(window));
  shortWindow.setFailureHandler([this](const QUrl& page) { failed.push_back(page.toString()); });
  const QString page = "https://trevio.kestan.co/songs/7";
  for (const char* ending : {"kill -KILL $$", "exit 1"}) {
    SCOPED_TRACE(ending);
    failed.clear();
    for (const char* name : {"shown", "gate"}) QFile::remove(desktop.path(name));
    useBrowser(ending);

    EXPECT_TRUE(shortWindow.open(QUrl(page)));
    ASSERT_TRUE(runEventLoopUntil([&] { return shown(); }));
    runEventLoopFor(window + 300ms);
    EXPECT_EQ(failed, Places{});
    openGate();
    ASSERT_TRUE(allReaped());
    runEventLoopFor(50ms);
    EXPECT_EQ(failed, Places{});
    EXPECT_EQ(contents("shown"), page.toUtf8());
  }
}

// The real window, as shipped: a browser that cannot start fails at once, twice (xdg-open tries
// it again), and xdg-open gives up well inside it.
TEST_F(DesktopOpenerTest, ABrowserThatFailsAtOnceIsAFailureOnce) {
  ASSERT_FALSE(QStandardPaths::findExecutable("xdg-open").isEmpty()) << "xdg-utils is missing";
  const auto quoted = "'" + desktop.path("runs").toUtf8() + "'";
  desktop.useBrowser("echo \"$1\" >> " + quoted + "\nexit 1");
  const QString page = "https://trevio.kestan.co/songs/7";

  EXPECT_TRUE(pages.open(QUrl(page)));
  ASSERT_TRUE(runEventLoopUntil([&] { return !failed.empty(); }));
  ASSERT_TRUE(allReaped());
  runEventLoopFor(50ms);
  EXPECT_EQ(failed, Places{page});
  EXPECT_EQ(contents("runs"), (page + "\n" + page).toUtf8());
}

// A failure is timed by when xdg-open ended, not by when a busy main loop got round to it.
TEST_F(DesktopOpenerTest, AnXdgOpenThatFailedWhileTheLoopWasBusyIsStillAFailure) {
  desktop.replaceXdgOpen("exit 3");
  WebPageOpener shortWindow(desktopOpener(200ms));
  shortWindow.setFailureHandler([this](const QUrl& page) { failed.push_back(page.toString()); });

  EXPECT_TRUE(shortWindow.open(QUrl("https://trevio.kestan.co/songs/7")));
  // The loop is held up past the window, until xdg-open has ended (and waits to be reaped).
  std::this_thread::sleep_for(300ms);
  const auto ended = [] {
    const auto children = testing::unreapedChildren();
    return std::all_of(children.begin(), children.end(), [](int pid) {
      QFile stat("/proc/" + QString::number(pid) + "/stat");
      const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
      return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
    });
  };
  for (int i = 0; i < 2000 && !ended(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(allReaped());
  runEventLoopFor(50ms);
  EXPECT_EQ(failed, Places{"https://trevio.kestan.co/songs/7"});
}

// An xdg-open that is there but cannot be run: the start fails in the child, after the fork,
// and still reaches the handler, once.
TEST_F(DesktopOpenerTest, AnXdgOpenThatCannotBeRunFailsOnce) {
  desktop.replaceXdgOpen("exit 0");
  QFile program(desktop.path("bin/xdg-open"));
  ASSERT_TRUE(program.open(QIODevice::WriteOnly | QIODevice::Truncate));
  program.write("#!/no/such/interpreter\n");
  program.close();

  pages.open(QUrl("https://trevio.kestan.co/songs/7"));  // started or not, the handler hears
  ASSERT_TRUE(runEventLoopUntil([&] { return !failed.empty(); }));
  ASSERT_TRUE(allReaped());
  runEventLoopFor(50ms);
  EXPECT_EQ(failed, Places{"https://trevio.kestan.co/songs/7"});
}

TEST_F(DesktopOpenerTest, AFolderTheSystemsXdgOpenCannotShowIsReportedByTheFileManager) {
  ASSERT_FALSE(QStandardPaths::findExecutable("xdg-open").isEmpty()) << "xdg-utils is missing";
  const auto files = makeFreedesktopFileManager(QDBusConnection(QStringLiteral("no bus")));
  Places notShown;
  files->setFailureHandler([&](const QString& place) { notShown.push_back(place); });
  const QString file = desktop.path("Night Drive.wav");
  QFile(file).open(QIODevice::WriteOnly);

  files->selectFile(file);
  EXPECT_EQ(notShown, Places{});  // xdg-open started; it gives up later
  ASSERT_TRUE(runEventLoopUntil([&] { return !notShown.empty(); }));
  ASSERT_TRUE(allReaped());
  runEventLoopFor(50ms);
  EXPECT_EQ(notShown, Places{file});
}

// The file manager's fallback goes through the same opener: a file manager (here the browser
// xdg-open falls back to) that showed the folder and ends later is no failure either.
TEST_F(DesktopOpenerTest, AFolderShownThroughXdgOpenWhoseViewerEndsLaterIsNoFailure) {
  ASSERT_FALSE(QStandardPaths::findExecutable("xdg-open").isEmpty()) << "xdg-utils is missing";
  if (!QStandardPaths::findExecutable("run-mailcap").isEmpty()) {
    GTEST_SKIP() << "run-mailcap is installed: xdg-open would ask it first";
  }
  constexpr auto window = 1s;
  const auto files =
      makeFreedesktopFileManager(QDBusConnection(QStringLiteral("no bus")), desktopOpener(window));
  Places notShown;
  files->setFailureHandler([&](const QString& place) { notShown.push_back(place); });
  const QString file = desktop.path("Night Drive.wav");
  QFile(file).open(QIODevice::WriteOnly);
  useBrowser("kill -KILL $$");

  files->selectFile(file);
  ASSERT_TRUE(runEventLoopUntil([&] { return shown(); }));
  runEventLoopFor(window + 300ms);
  openGate();
  ASSERT_TRUE(allReaped());
  runEventLoopFor(50ms);
  EXPECT_EQ(notShown, Places{});
  EXPECT_EQ(contents("shown"), QUrl::fromLocalFile(QFileInfo(file).absolutePath()).toEncoded());
}

TEST_F(DesktopOpenerTest, EachWayXdgOpenEndsIsFollowedWithoutHoldingUpTheCaller) {
  struct Case {
    const char* name;
    const char* ending;
    bool fails;
  };
  const Case cases[] = {
      {"a browser took the page", "exit 0", false},
      {"no application for it", "echo 'xdg-open: no method available' >&2; exit 3", true},
      {"killed", "kill -KILL $$", true},
  };
  // Ends told apart by how, not when: a window no start on a loaded machine outlasts.
  WebPageOpener longWindow(desktopOpener(60s));
  longWindow.setFailureHandler([this](const QUrl& page) { failed.push_back(page.toString()); });
  const QUrl page("https://trevio.kestan.co/songs/7?tab=notes%20%26%20files#top");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failed.clear();
    QFile::remove(desktop.path("gate"));
    replaceXdgOpen(c.ending);

    EXPECT_TRUE(longWindow.open(page));
    ASSERT_TRUE(runEventLoopUntil([&] { return running(); }));
    runEventLoopFor(50ms);
    EXPECT_EQ(failed, Places{});  // still running: nothing to say yet
    openGate();
    ASSERT_TRUE(allReaped());
    runEventLoopFor(50ms);
    EXPECT_EQ(failed, c.fails ? Places{page.toString()} : Places{});
    EXPECT_EQ(address(), page.toEncoded());
    QFile::remove(desktop.path("running"));
  }
}

TEST_F(DesktopOpenerTest, WithoutXdgOpenAPageNothingStartsForFailsAtOnceAndOnce) {
  desktop.withoutXdgOpen();
  EXPECT_FALSE(pages.open(QUrl("https://trevio.kestan.co/songs/7")));
  EXPECT_EQ(failed, Places{"https://trevio.kestan.co/songs/7"});
  runEventLoopFor(50ms);
  EXPECT_EQ(failed.size(), 1u);
}

// The delegate clears its handler when it goes; an xdg-open that fails after that has no one
// left to tell.
TEST_F(DesktopOpenerTest, AFailureAfterTheHandlerWasClearedGoesNowhere) {
  replaceXdgOpen("exit 3");
  EXPECT_TRUE(pages.open(QUrl("https://trevio.kestan.co/songs/7")));
  pages.setFailureHandler({});
  openGate();
  ASSERT_TRUE(allReaped());
  runEventLoopFor(50ms);
  EXPECT_EQ(failed, Places{});
}

}  // namespace
}  // namespace trevio
