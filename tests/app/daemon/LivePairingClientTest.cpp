/*
 * Tests the live pairing client against the fake cable server of PresenceTest. The cases cover
 * subscription frames, the hello carrying the stored daemon id, ring forwarding, the openFolder
 * command and the cookies sent with the socket upgrade. SetUp builds the client with the fixture's
 * reveal callback, the cable's base URL, in-memory settings and socket options. TearDown stops the
 * client before the fixture shuts the cable down. Tests wait through awaitFrames and
 * awaitConnections, and advance the fake clock to release timed reconnects.
 */
#include <gtest/gtest.h>

#include <QNetworkCookie>

#include "app/api/EventLog.h"
#include "app/api/SharedCookieJar.h"
#include "app/api/TrevioAPI.h"
#include "app/daemon/LivePairingClient.h"
#include "app/platform/WebCookieStore.h"
#include "core/runtime/SharedSetting.h"
#include "tests/app/daemon/PresenceTestSupport.h"
#include "tests/support/app/RecordingSystemLog.h"

namespace trevio {
namespace {

// The first frames the client is expected to send, built once for all tests.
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

  // Assumes the client has already stored trevio.daemonId; the hello frame must carry this id.
  std::string storedId() const { return settings->value("trevio.daemonId")->get<std::string>(); }

  std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
  PairingClient client;
};

TEST_F(LivePairingClientTest, OneSocketPerStartEachWithTheSameIdentifier) {
  // A second start while running must not open another connection, as connectionCount shows below.
  client.start();
  client.start();
  ASSERT_TRUE(awaitFrames(1));
  // The hello goes out only after the presence subscription is confirmed, so it is the second
  // frame.
  cable.send(confirmation(kPresenceIdentifier));
  ASSERT_TRUE(awaitFrames(2));
  EXPECT_EQ(frames()[1], hello(storedId()));
  quietly();
  EXPECT_EQ(cable.connectionCount(), 1u);

  client.stop();
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return cable.last().closed; }));
  // 1001 is the WebSocket going-away close code.
  EXPECT_EQ(cable.last().closeCode, 1001);
  client.start();
  // A new start opens a new socket, which sends a hello with the same stored id again.
  ASSERT_TRUE(awaitConnections(2));
  cable.send(confirmation(kPresenceIdentifier));
  ASSERT_TRUE(awaitFrames(2));
  EXPECT_EQ(frames()[1], hello(storedId()));
}

TEST_F(LivePairingClientTest, AbletonBeingActiveIsKeptForTheNextSocket) {
  // Set before start, so the first socket subscribes to the desktop channel right after presence.
  client.setAbletonActive(true);
  client.start();
  ASSERT_TRUE(awaitFrames(2));
  EXPECT_EQ(frames(), (std::vector<std::string>{kSubscribePresence, kSubscribeDesktop}));

  client.setAbletonActive(false);
  // A repeated false sends no second unsubscribe, so only one third frame is expected.
  client.setAbletonActive(false);
  ASSERT_TRUE(awaitFrames(3));
  EXPECT_EQ(frames()[2], cableUnsubscribeFrame(kDesktopIdentifier));
  // Two minutes pass on the fake clock without a fourth frame, so nothing is sent later on a
  // timer.
  clock->advance(Duration::seconds(120));
  quietly();
  EXPECT_EQ(frames().size(), 3u);
}

TEST_F(LivePairingClientTest, RingsReachOnlyARunningSocket) {
  // A ring before start is dropped, not queued: after start only the subscribe frame and the "now"
  // ring appear.
  client.ringReceived("early");
  client.start();
  ASSERT_TRUE(awaitFrames(1));
  client.ringReceived("now");
  ASSERT_TRUE(awaitFrames(2));
  // The ring sits inside JSON-encoded text in the frame, hence the escaped quotes.
  EXPECT_NE(frames()[1].find(R"(\"ring\":\"now\")"), std::string::npos);
  client.stop();
  // After stop, rings are dropped, and the count stays at two.
  client.ringReceived("late");
  quietly();
  EXPECT_EQ(frames().size(), 2u);
}

TEST_F(LivePairingClientTest, AnOpenFolderCommandReachesTheRevealCallback) {
  client.start();
  ASSERT_TRUE(awaitFrames(1));
  // The command names this daemon by its stored id; the second frame that follows shows it was
  // handled.
  cable.send(message({{"type", "command"},
                      {"daemonId", storedId()},
                      {"name", "openFolder"},
                      {"args", {{"path", "Band/Mixes"}}},
                      {"commandId", "c-1"}}));
  ASSERT_TRUE(awaitFrames(2));
  // The relative path is resolved below the fixture's dropbox folder before it reaches the reveal
  // callback.
  EXPECT_EQ(opened, std::vector<QString>{dropboxFolder() + "/Band/Mixes"});
}

TEST_F(LivePairingClientTest, TheUpgradeRequestCarriesTheWebServiceSessionForTheCablesHost) {
  // The web-service client as the application builds it, signed in through the web views.
  EventLog eventLog{std::make_shared<testing::RecordingSystemLog>()};
  auto webStore = std::make_shared<InMemoryWebCookieStore>();
  TrevioAPI api(eventLog, APIConfig{cable.baseURL()}, {.webDataStore = webStore});
  const auto cookie = [](const char* name, const char* value, const char* domain, bool secure) {
    QNetworkCookie c(name, value);
    c.setDomain(domain);
    c.setPath("/");
    c.setSecure(secure);
    return c;
  };
  // Only the first cookie is expected in the header: the second is for another domain, and the
  // third is secure-only while the cable connection is plain.
  webStore->setCookie(cookie("_trevio_session", "s3cr3t", "127.0.0.1", false));
  webStore->setCookie(cookie("_other_session", "not-for-this-host", "other.example", false));
  webStore->setCookie(cookie("https_only", "not-over-ws", "127.0.0.1", true));
  // Copies the web store's cookies into the API's jar, which the socket later reads through
  // webServiceCookies.
  testing::runToEnd(api.syncCookies(), executor);

  auto options = LivePairingClientOptions{APIConfig{cable.baseURL()}, settings, socketOptions()};
  options.socket.cookies = webServiceCookies(api);
  client = livePairingClient(reveal(), options);
  client.start();
  ASSERT_TRUE(awaitFrames(1));
  EXPECT_EQ(cable.last().cookieHeader, "_trevio_session=s3cr3t");
  // The upgrade request names the service's base URL as its origin.
  EXPECT_EQ(cable.last().origin, cable.baseURL().toString());

  // Each connection reads the storage afresh: a session renewed since goes with the next.
  api.cookieJar().insertCookie(cookie("_trevio_session", "renewed", "127.0.0.1", false));
  // After the drop, the client waits on the fake clock; waiting for one sleeper ensures the
  // advance below wakes that wait rather than passing too early.
  cable.drop();
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return clock->sleeperCount() == 1; }));
  clock->advance(PairingSocket::kReconnectDelay);
  ASSERT_TRUE(awaitConnections(2));
  EXPECT_EQ(cable.last().cookieHeader, "_trevio_session=renewed");
}

}  // namespace
}  // namespace trevio
