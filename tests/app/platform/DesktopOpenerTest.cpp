// Web pages and folders opened through the system's xdg-open on a desktop where it finds no
// application, and through stand-ins for the other ways xdg-open ends: however late it fails,
// the failure handler hears of it once, and every xdg-open started is reaped.
#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QUrl>
#include <chrono>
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
  QByteArray address() const {
    QFile file(desktop.path("address"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
  }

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
  const QUrl page("https://trevio.kestan.co/songs/7?tab=notes%20%26%20files#top");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failed.clear();
    QFile::remove(desktop.path("gate"));
    replaceXdgOpen(c.ending);

    EXPECT_TRUE(pages.open(page));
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
