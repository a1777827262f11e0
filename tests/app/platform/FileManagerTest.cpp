// Showing folders and files through the desktop's file manager on a D-Bus bus of the test's
// own, and the folder opened instead when no file manager answers.
#include <gtest/gtest.h>

#include <QUrl>
#include <chrono>
#include <vector>

#include "app/platform/FileManager.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/FakeFileManager.h"
#include "tests/support/app/PrivateSessionBus.h"

namespace trevio {
namespace {

using testing::runEventLoopUntil;

struct FileManagerTest : ::testing::Test {
  std::shared_ptr<FileManager> make(QDBusConnection connection) {
    return makeFreedesktopFileManager(connection, [this](const QUrl& url) {
      opened.push_back(url.toString());
      return true;
    });
  }

  testing::PrivateSessionBus bus;
  std::vector<QString> opened;
};

TEST_F(FileManagerTest, AFolderIsShownAndAFileSelectedByTheFileManager) {
  ASSERT_TRUE(bus.isRunning());
  testing::FakeFileManager server(bus.connect());
  ASSERT_TRUE(server.isRegistered());
  const auto manager = make(bus.connect());

  manager->showFolder("/home/ada/Music/Night Drive");
  manager->selectFile("/home/ada/Music/Night Drive/mix #1.wav");
  ASSERT_TRUE(runEventLoopUntil([&] { return server.calls.size() == 2; }));
  EXPECT_EQ(server.calls, (std::vector<QString>{
                              "ShowFolders file:///home/ada/Music/Night%20Drive",
                              "ShowItems file:///home/ada/Music/Night%20Drive/mix%20%231.wav",
                          }));
  testing::runEventLoopFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(opened.empty());
}

TEST_F(FileManagerTest, WithoutAFileManagerTheFolderIsOpenedAndAFileNeverIs) {
  const auto viaBus = make(bus.connect());  // a bus with no file manager on it
  viaBus->showFolder("/home/ada/Music");
  viaBus->selectFile("/home/ada/Music/run-me.sh");
  ASSERT_TRUE(runEventLoopUntil([&] { return opened.size() == 2; }));

  const auto noBus = make(QDBusConnection(QStringLiteral("not connected")));
  noBus->selectFile("/home/ada/Music/run-me.sh");
  EXPECT_EQ(opened, (std::vector<QString>{"file:///home/ada/Music", "file:///home/ada/Music",
                                          "file:///home/ada/Music"}));
}

// Offline: no file manager on the bus (or no bus) and no application that opens folders.
TEST_F(FileManagerTest, APlaceNothingCanShowIsReportedOnce) {
  std::vector<QString> failed;
  const auto refuse = [](const QUrl&) { return false; };
  const auto viaBus = makeFreedesktopFileManager(bus.connect(), refuse);
  const auto noBus = makeFreedesktopFileManager(QDBusConnection(QStringLiteral("none")), refuse);
  for (const auto& manager : {viaBus, noBus}) {
    manager->setFailureHandler([&](const QString& place) { failed.push_back(place); });
  }

  noBus->selectFile("/home/ada/Music/mix.wav");
  EXPECT_EQ(failed, std::vector<QString>{"/home/ada/Music/mix.wav"});
  viaBus->showFolder("/home/ada/Music");
  ASSERT_TRUE(runEventLoopUntil([&] { return failed.size() == 2; }));
  EXPECT_EQ(failed.back(), "/home/ada/Music");
  testing::runEventLoopFor(std::chrono::milliseconds(50));
  EXPECT_EQ(failed.size(), 2u);

  // A file manager that answers leaves nothing to report.
  testing::FakeFileManager server(bus.connect());
  ASSERT_TRUE(server.isRegistered());
  viaBus->showFolder("/home/ada/Music");
  ASSERT_TRUE(runEventLoopUntil([&] { return server.calls.size() == 1; }));
  testing::runEventLoopFor(std::chrono::milliseconds(50));
  EXPECT_EQ(failed.size(), 2u);
}

}  // namespace
}  // namespace trevio
