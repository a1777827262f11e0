// One running application per user: a later process hands its arguments over a local socket.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <chrono>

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
  QStringList received;

  // The running instance.
  SingleInstance running{name};
  void listen() {
    ASSERT_TRUE(running.listen([this](const QString& argument) { received << argument; }));
  }
};

TEST_F(SingleInstanceTest, ALaterProcessHandsItsArgumentsToTheRunningOneInOrder) {
  const SingleInstance later(name);
  EXPECT_FALSE(later.forward({"trevio://auth"}, 200ms));  // nobody runs yet

  listen();
  ASSERT_TRUE(later.forward({"trevio://open?path=~/Music", "trevio://auth"}));
  ASSERT_TRUE(runEventLoopUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (QStringList{"trevio://open?path=~/Music", "trevio://auth"}));

  // A start without addresses hands over nothing, and still finds the running one.
  ASSERT_TRUE(later.forward({}));
  ASSERT_TRUE(later.forward({"trevio://import/saved"}));
  ASSERT_TRUE(runEventLoopUntil([&] { return received.size() == 3; }));
  EXPECT_EQ(received.back(), "trevio://import/saved");
}

TEST_F(SingleInstanceTest, TheSocketACrashedInstanceLeftBehindIsTakenOver) {
  QFile stale(name);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  EXPECT_FALSE(SingleInstance(name).forward({"trevio://auth"}, 200ms));
  listen();
  ASSERT_TRUE(SingleInstance(name).forward({"trevio://auth"}));
  ASSERT_TRUE(runEventLoopUntil([&] { return received.size() == 1; }));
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
  send(QByteArray(SingleInstance::kMaxMessageBytes + 10, 'a') + '\n');
  send("trevio://auth\ntrevio://import/sav");  // broken off mid-line
  runEventLoopFor(300ms);
  EXPECT_EQ(received, QStringList{"trevio://auth"});
}

}  // namespace
}  // namespace trevio
