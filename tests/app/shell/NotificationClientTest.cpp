// The missing-permission notice through the freedesktop notification service, played by a
// fake server on a D-Bus bus of the test's own.
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <string>
#include <vector>

#include "app/platform/QtMainExecutor.h"
#include "app/shell/LiveShellClients.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/FakeNotificationServer.h"
#include "tests/support/app/PrivateSessionBus.h"

namespace trevio {
namespace {

using testing::FakeNotificationServer;

struct NotificationClientTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start"; }

  // The application's side of the bus: its own connection, like a separate process.
  std::shared_ptr<NotificationCenter> makeCenter(QDBusConnection connection) {
    return makeFreedesktopNotifications(connection, executor);
  }
  NotificationClient client(std::shared_ptr<NotificationCenter> center) {
    return liveNotificationClient(std::move(center),
                                  [this](const std::string& line) { printed.push_back(line); });
  }
  void deliver(const NotificationClient& c) {
    testing::runToEnd(c.deliverSilentFailure(), executor);
  }
  // Waits until what `from` and `peer` sent each other so far (a close, a click) has been
  // handled on both sides: a call from `from` that `peer` answers comes back after all of it.
  void roundTrip(QDBusConnection from, const QDBusConnection& peer) {
    const auto call =
        QDBusMessage::createMethodCall(peer.baseService(), "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "GetCapabilities");
    QDBusPendingCallWatcher watcher(from.asyncCall(call));
    bool answered = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    EXPECT_TRUE(testing::runEventLoopUntil([&] { return answered; }));
  }

  std::shared_ptr<QtMainExecutor> executor = std::make_shared<QtMainExecutor>();
  testing::PrivateSessionBus bus;
  std::vector<std::string> printed;
};

TEST_F(NotificationClientTest, TheNoticeIsPostedSilentlyAndReplacedWhenPostedAgain) {
  FakeNotificationServer server(bus.connect());
  ASSERT_TRUE(server.isRegistered());
  const auto notifications = client(makeCenter(bus.connect()));

  deliver(notifications);
  ASSERT_EQ(server.notices.size(), 1u);
  const auto& notice = server.notices[0];
  EXPECT_EQ(notice.applicationName, "TREVIO");
  EXPECT_EQ(notice.replacesID, 0u);
  EXPECT_EQ(notice.summary, "TREVIO can't see Ableton yet");
  EXPECT_EQ(notice.body,
            "Accessibility access is needed to detect when you bounce a track. Click to enable.");
  EXPECT_EQ(notice.actions, (QStringList{"default", "Open"}));
  EXPECT_EQ(notice.hints, (QVariantMap{{"suppress-sound", true}}));
  EXPECT_EQ(notice.expireTimeout, -1);

  // One notice at a time: a second delivery takes the first one's place.
  const uint firstID = notice.id;
  deliver(notifications);
  ASSERT_EQ(server.notices.size(), 2u);
  EXPECT_EQ(server.notices[1].replacesID, firstID);
  EXPECT_TRUE(printed.empty());
}

TEST_F(NotificationClientTest, ClearingClosesTheShownNoticeOnly) {
  const QDBusConnection serverSide = bus.connect();
  const QDBusConnection appSide = bus.connect();
  FakeNotificationServer server(serverSide);
  const auto notifications = client(makeCenter(appSide));

  notifications.clearSilentFailure();  // nothing shown: nothing to close
  roundTrip(appSide, serverSide);
  EXPECT_TRUE(server.closed.empty());

  deliver(notifications);
  notifications.clearSilentFailure();
  roundTrip(appSide, serverSide);
  EXPECT_EQ(server.closed, std::vector<uint>{server.notices.at(0).id});

  // Dismissed by the user: the server has forgotten it, so there is nothing to close.
  deliver(notifications);
  server.dismiss(server.notices.at(1).id);
  roundTrip(appSide, serverSide);
  notifications.clearSilentFailure();
  roundTrip(appSide, serverSide);
  EXPECT_EQ(server.closed.size(), 1u);
  EXPECT_EQ(server.notices.at(1).replacesID, 0u);
}

TEST_F(NotificationClientTest, AClickOnTheNoticeShowsTheWizardAndOtherClicksDoNothing) {
  const QDBusConnection serverSide = bus.connect();
  const QDBusConnection appSide = bus.connect();
  const QDBusConnection impostorSide = bus.connect();
  FakeNotificationServer server(serverSide);
  const auto center = makeCenter(appSide);
  int wizardShown = 0;
  routeNoticeClicks(*center, [&] { ++wizardShown; });
  deliver(client(center));

  server.click(4242);                             // another application's notification
  FakeNotificationServer impostor(impostorSide);  // a peer that is not the server
  EXPECT_FALSE(impostor.isRegistered());
  impostor.click(server.notices.at(0).id);
  roundTrip(appSide, serverSide);
  roundTrip(appSide, impostorSide);
  EXPECT_EQ(wizardShown, 0);

  server.click(server.notices.at(0).id);
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return wizardShown > 0; }));
  roundTrip(appSide, serverSide);
  EXPECT_EQ(wizardShown, 1);
}

TEST_F(NotificationClientTest, ARefusalOrFailureIsOnePrintedLineAndNoNotice) {
  struct Case {
    std::string name;
    bool serverRuns;
    std::optional<QString> refusal;
    bool disconnected;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no notification server", false, std::nullopt, false,
       "[trevio] notification permission denied; relying on menu badge"},
      {"server refuses", true, QString("too many notifications"), false,
       "[trevio] notification post failed — too many notifications"},
      {"no bus", false, std::nullopt, true,
       "[trevio] notification auth error — "},  // followed by the bus's own reason
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    printed.clear();
    std::optional<FakeNotificationServer> server;
    if (c.serverRuns) {
      server.emplace(bus.connect());
      server->refusal = c.refusal;
    }
    const QDBusConnection connection =
        c.disconnected ? QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "trevio-nobus")
                       : bus.connect();
    const auto notifications = client(makeCenter(connection));
    deliver(notifications);
    deliver(notifications);
    ASSERT_EQ(printed.size(), 2u);
    for (const auto& line : printed) {
      if (c.disconnected) {
        EXPECT_TRUE(line.starts_with(c.line) && line.size() > c.line.size()) << line;
      } else {
        EXPECT_EQ(line, c.line);
      }
    }
    if (server) EXPECT_TRUE(server->notices.empty());
  }
  QDBusConnection::disconnectFromBus("trevio-nobus");
}

}  // namespace
}  // namespace trevio
