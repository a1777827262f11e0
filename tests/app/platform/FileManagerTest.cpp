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

}  // namespace
}  // namespace trevio
