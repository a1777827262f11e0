#include <gtest/gtest.h>

#include "app/daemon/LivePairingClient.h"
#include "core/runtime/SharedSetting.h"
#include "tests/app/daemon/PresenceTestSupport.h"

namespace trevio {
namespace {

const std::string kSubscribePresence = cableSubscribeFrame(kPresenceIdentifier);
const std::string kSubscribeDesktop = cableSubscribeFrame(kDesktopIdentifier);

class LivePairingClientTest : public testing::PresenceTest {
 protected:
  void SetUp() override {
    PresenceTest::SetUp();
    client = livePairingClient(reveal(), {APIConfig{cable.baseURL()}, settings, socketOptions()});
  }
  void TearDown() override {
    client.stop();
    PresenceTest::TearDown();
  }

  std::string storedId() const { return settings->value("trevio.daemonId")->get<std::string>(); }

  std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
  PairingClient client;
};

TEST_F(LivePairingClientTest, OneSocketPerStartEachWithTheSameIdentifier) {
  client.start();
  client.start();
  ASSERT_TRUE(awaitFrames(1));
  cable.send(confirmation(kPresenceIdentifier));
  ASSERT_TRUE(awaitFrames(2));
  EXPECT_EQ(frames()[1], hello(storedId()));
  quietly();
  EXPECT_EQ(cable.connectionCount(), 1u);

  client.stop();
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return cable.last().closed; }));
  EXPECT_EQ(cable.last().closeCode, 1001);
  client.start();
  ASSERT_TRUE(awaitConnections(2));
  cable.send(confirmation(kPresenceIdentifier));
  ASSERT_TRUE(awaitFrames(2));
  EXPECT_EQ(frames()[1], hello(storedId()));
}

TEST_F(LivePairingClientTest, AbletonBeingActiveIsKeptForTheNextSocket) {
  client.setAbletonActive(true);
  client.start();
  ASSERT_TRUE(awaitFrames(2));
  EXPECT_EQ(frames(), (std::vector<std::string>{kSubscribePresence, kSubscribeDesktop}));

  client.setAbletonActive(false);
  client.setAbletonActive(false);
  ASSERT_TRUE(awaitFrames(3));
  EXPECT_EQ(frames()[2], cableUnsubscribeFrame(kDesktopIdentifier));
  clock->advance(Duration::seconds(120));
  quietly();
  EXPECT_EQ(frames().size(), 3u);
}

TEST_F(LivePairingClientTest, RingsReachOnlyARunningSocket) {
  client.ringReceived("early");
  client.start();
  ASSERT_TRUE(awaitFrames(1));
  client.ringReceived("now");
  ASSERT_TRUE(awaitFrames(2));
  EXPECT_NE(frames()[1].find(R"(\"ring\":\"now\")"), std::string::npos);
  client.stop();
  client.ringReceived("late");
  quietly();
  EXPECT_EQ(frames().size(), 2u);
}

TEST_F(LivePairingClientTest, AnOpenFolderCommandReachesTheRevealCallback) {
  client.start();
  ASSERT_TRUE(awaitFrames(1));
  cable.send(message({{"type", "command"},
                      {"daemonId", storedId()},
                      {"name", "openFolder"},
                      {"args", {{"path", "Band/Mixes"}}},
                      {"commandId", "c-1"}}));
  ASSERT_TRUE(awaitFrames(2));
  EXPECT_EQ(opened, std::vector<QString>{dropboxFolder() + "/Band/Mixes"});
}

}  // namespace
}  // namespace trevio
