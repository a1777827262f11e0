// One running application per user: a later process hands its arguments over a local socket.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <chrono>
#include <vector>

#include "app/shell/SingleInstance.h"
#include "tests/support/app/EventLoop.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopFor;
using testing::runEventLoopUntil;

struct SingleInstanceTest : ::testing::Test {
  QTemporaryDir dir;
  QString name = dir.filePath("instance");
  std::vector<QStringList> starts;  // the arguments of each later start

  // The running instance.
  SingleInstance running{name};
  void listen() {
    ASSERT_TRUE(
        running.listen([this](const QStringList& arguments) { starts.push_back(arguments); }));
  }
};

TEST_F(SingleInstanceTest, ALaterProcessHandsItsArgumentsToTheRunningOneInOrder) {
  const SingleInstance later(name);
  EXPECT_FALSE(later.forward({"trevio://auth"}, 200ms));  // nobody runs yet

  listen();
  ASSERT_TRUE(later.forward({"trevio://open?path=~/Music", "trevio://auth"}));
  ASSERT_TRUE(runEventLoopUntil([&] { return starts.size() == 1; }));
  EXPECT_EQ(starts[0], (QStringList{"trevio://open?path=~/Music", "trevio://auth"}));

  // A start without addresses still counts as a start.
  ASSERT_TRUE(later.forward({}));
  ASSERT_TRUE(later.forward({"trevio://import/saved"}));
  ASSERT_TRUE(runEventLoopUntil([&] { return starts.size() == 3; }));
  EXPECT_EQ(starts[1], QStringList{});
  EXPECT_EQ(starts[2], QStringList{"trevio://import/saved"});
}

TEST_F(SingleInstanceTest, TheSocketACrashedInstanceLeftBehindIsTakenOver) {
  QFile stale(name);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  EXPECT_FALSE(SingleInstance(name).forward({"trevio://auth"}, 200ms));
  listen();
  ASSERT_TRUE(SingleInstance(name).forward({"trevio://auth"}));
  ASSERT_TRUE(runEventLoopUntil([&] { return starts.size() == 1; }));
}

TEST_F(SingleInstanceTest, OversizedOrUnfinishedMessagesDeliverNothingOfTheirTail) {
  listen();
  const auto send = [&](const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(bytes);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
  };
  send(QByteArray(SingleInstance::kMaxMessageBytes + 10, 'a') + "\n\n");
  send("trevio://auth\ntrevio://import/sav");  // broken off mid-line
  send("trevio://import/sav");                 // nothing whole: not a start without arguments
  runEventLoopFor(300ms);
  EXPECT_EQ(starts, std::vector<QStringList>{QStringList{"trevio://auth"}});
}

}  // namespace
}  // namespace trevio
