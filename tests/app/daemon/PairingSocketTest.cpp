/*
 * Drives the pairing socket against a fake cable server and a manual clock, and checks the exact
 * text of each frame the client writes. The fixture's open() builds the socket for installation
 * "D-1" and connects it. It then sets abletonActive, calls updateDesktopSubscription, and waits
 * for the presence subscription, plus the desktop one when active. The tests then feed server
 * frames and advance the clock to cover greetings, openFolder commands and their acknowledgements,
 * colocated relays, the one-minute desktop refresh, reconnection after a loss, the incoming size
 * cap and stop(). RawCable swaps the fake server for raw TCP bytes so the tests can see what
 * stop() writes before and after the upgrade is answered.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocketProtocol>

#include "app/api/APIConfig.h"
#include "tests/app/daemon/PresenceTestSupport.h"

namespace trevio {
namespace {

// Expected outgoing frames: the two subscriptions a fresh connection sends, and the "refresh"
// action performed on the desktop channel as the heartbeat.
const std::string kSubscribePresence = cableSubscribeFrame(kPresenceIdentifier);
const std::string kSubscribeDesktop = cableSubscribeFrame(kDesktopIdentifier);
const std::string kHeartbeat = cablePerformFrame("refresh", kDesktopIdentifier);

class PairingSocketTest : public testing::PresenceTest {
 protected:
  void TearDown() override {
    // stop() runs before the pointer is dropped, so the connection is closed and the socket's
    // clock waits are cancelled before the base TearDown flushes deferred deletions.
    if (socket) socket->stop();
    socket.reset();
    PresenceTest::TearDown();
  }

  void open(bool abletonActive = false) {
    const APIConfig config{cable.baseURL()};
    // The origin sent with the upgrade request is the fake server's base URL; the first test
    // checks that it arrives unchanged.
    socket = std::make_shared<PairingSocket>(config.cableURL(), cable.baseURL().toString(), "D-1",
                                             reveal(), socketOptions());
    socket->connect();
    // The flag is set after connect(), yet the desktop subscription still goes out second, after
    // the presence subscription, as the first test's frame list shows.
    socket->abletonActive = abletonActive;
    socket->updateDesktopSubscription();
    // Waits for one frame, the presence subscription, or two when the desktop subscription
    // follows. Because this is a helper, a failed ASSERT returns only from open(), not from the
    // test.
    ASSERT_TRUE(awaitFrames(abletonActive ? 2 : 1));
  }

  std::shared_ptr<PairingSocket> socket;
};

TEST_F(PairingSocketTest, ConnectingSubscribesAndEachPresenceConfirmationIsGreeted) {
  open(true);
  EXPECT_EQ(cable.last().requestURL.toString(),
            "ws://127.0.0.1:" + QString::number(cable.baseURL().port()) + "/cable");
  EXPECT_EQ(cable.last().origin, cable.baseURL().toString());
  EXPECT_EQ(frames(), (std::vector<std::string>{kSubscribePresence, kSubscribeDesktop}));

  // The third frame is the greeting; a later confirmation on a new connection is greeted again, as
  // the reconnection test shows.
  cable.send(confirmation(kPresenceIdentifier));
  ASSERT_TRUE(awaitFrames(3));
  EXPECT_EQ(frames()[2], hello("D-1"));

  // Confirmations of the desktop channel and control frames get no answer; a page's greeting
  // does.
  cable.send(confirmation(kDesktopIdentifier));
  // A frame that carries a "type" is a control frame, and its "message" is never taken as a page
  // payload, even when it is an object as in the welcome frame below.
  cable.send(R"({"type":"ping","message":1700000000})");
  cable.send(R"({"type":"welcome","message":{"type":"web-hello"}})");
  cable.send("not json");
  // Only this untyped frame with an object message reaches the handler, and its web-hello gets the
  // same greeting as a confirmation.
  cable.send(message({{"type", "web-hello"}, {"page", "/projects/1"}}));
  ASSERT_TRUE(awaitFrames(4));
  // The quiet wait before counting proves the four ignored frames produced nothing, not merely
  // that nothing had arrived yet.
  quietly();
  EXPECT_EQ(frames().size(), 4u);
  EXPECT_EQ(frames()[3], hello("D-1"));
}

TEST_F(PairingSocketTest, AnOpenFolderCommandIsRevealedAndAcknowledged) {
  open();
  // Builds a presence-channel message addressed to daemonId; a null commandId leaves the key out
  // entirely.
  const auto command = [](const char* daemonId, const char* path, nlohmann::json commandId) {
    nlohmann::json payload = {{"type", "command"},
                              {"daemonId", daemonId},
                              {"name", "openFolder"},
                              {"args", {{"path", path}}}};
    if (!commandId.is_null()) payload["commandId"] = commandId;
    return message(payload);
  };
  // ordered_json keeps the key order type, commandId, ok, so the built frame can be compared as an
  // exact string with what the socket writes.
  const auto result = [](const char* commandId) {
    nlohmann::ordered_json payload;
    payload["type"] = "result";
    payload["commandId"] = commandId;
    payload["ok"] = true;
    return cableRelayFrame(payload);
  };

  cable.send(command("D-1", "/Band/Mixes", "c-9"));
  ASSERT_TRUE(awaitFrames(2));
  EXPECT_EQ(frames()[1], result("c-9"));
  // Every accepted command is acknowledged, also when the folder does not resolve.
  cable.send(command("D-1", "Band/../../..", 7));
  // Addressed to another installation, so it gets no acknowledgement and no reveal.
  cable.send(command("D-2", "/Band/Mixes", "c-10"));
  cable.send(command("D-1", "Band", nullptr));
  ASSERT_TRUE(awaitFrames(4));
  quietly();
  EXPECT_EQ(frames().size(), 4u);
  // The numeric commandId 7 is not taken as an id, so its acknowledgement carries an empty one,
  // the same as the command with no id at all.
  EXPECT_EQ(frames()[2], result(""));
  EXPECT_EQ(frames()[3], result(""));
  // The reveal callback gets each accepted path unchanged, and only the resolver rejects
  // "Band/../../..", which is recorded as an empty QString in opened.
  EXPECT_EQ(revealed, (std::vector<std::string>{"/Band/Mixes", "Band/../../..", "Band"}));
  EXPECT_EQ(opened, (std::vector<QString>{dropboxFolder() + "/Band/Mixes", QString(),
                                          dropboxFolder() + "/Band"}));
}

TEST_F(PairingSocketTest, RingsAreRelayedAsColocated) {
  open();
  // The ring is relayed on the presence channel as a "colocated" message tagged with this
  // installation's id.
  socket->sendColocated("ring/42");
  ASSERT_TRUE(awaitFrames(2));
  // The payload writes "/" as "\/", and wrapping that payload in the frame's data string escapes
  // the backslash again, which gives "\\\/".
  EXPECT_EQ(frames()[1], R"({"command":"message","identifier":"{\"channel\":\"PresenceChannel\"}",)"
                         R"("data":"{\"action\":\"relay\",\"message\":{\"type\":\"colocated\",)"
                         R"(\"ring\":\"ring\\\/42\",\"daemonId\":\"D-1\"}}"})");
}

TEST_F(PairingSocketTest, TheDesktopSubscriptionIsRefreshedEveryMinuteWhileItStands) {
  open(true);
  socket->updateDesktopSubscription();  // already subscribed: nothing sent
  // At 59 seconds there is no heartbeat yet; the 60th second brings the first.
  clock->advance(Duration::seconds(59));
  quietly();
  EXPECT_EQ(frames().size(), 2u);
  clock->advance(Duration::seconds(1));
  ASSERT_TRUE(awaitFrames(3));
  // A single 120-second advance yields two more heartbeats, one for each minute passed, for three
  // in all.
  clock->advance(Duration::seconds(120));
  ASSERT_TRUE(awaitFrames(5));
  EXPECT_EQ(std::vector(frames().begin() + 2, frames().end()),
            (std::vector<std::string>{kHeartbeat, kHeartbeat, kHeartbeat}));

  // Once the flag is cleared, the first update unsubscribes and the repeated call sends nothing
  // more, which leaves six frames.
  socket->abletonActive = false;
  socket->updateDesktopSubscription();
  socket->updateDesktopSubscription();
  ASSERT_TRUE(awaitFrames(6));
  EXPECT_EQ(frames()[5], cableUnsubscribeFrame(kDesktopIdentifier));
  // Ten minutes later there are still six frames, so unsubscribing also stopped the heartbeat.
  clock->advance(Duration::seconds(600));
  quietly();
  EXPECT_EQ(frames().size(), 6u);
}

TEST_F(PairingSocketTest, ALostConnectionIsReopenedThreeSecondsLater) {
  open(true);
  cable.send(confirmation(kPresenceIdentifier));
  ASSERT_TRUE(awaitFrames(3));

  cable.drop();
  // The heartbeat and the reconnection wait on the clock.
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return clock->sleeperCount() == 2; }));
  socket->sendColocated("lost");  // goes to the failed connection
  // The reopening happens at exactly three seconds: one millisecond short, there is still a single
  // connection.
  clock->advance(Duration::milliseconds(2'999));
  quietly();
  EXPECT_EQ(cable.connectionCount(), 1u);
  clock->advance(Duration::milliseconds(1));
  ASSERT_TRUE(awaitConnections(2));
  ASSERT_TRUE(awaitFrames(2));
  // frames() now reads the new connection. Both subscriptions are sent again because abletonActive
  // is still set, and the ring sent while disconnected never shows up.
  EXPECT_EQ(frames(), (std::vector<std::string>{kSubscribePresence, kSubscribeDesktop}));
  cable.send(confirmation(kPresenceIdentifier));
  ASSERT_TRUE(awaitFrames(3));
  EXPECT_EQ(frames()[2], hello("D-1"));

  // Without limit: a server that goes away again is tried again.
  cable.close();
  // cable.close() ends the connection from the server side; as with drop(), the socket waits on
  // two clock sleepers before reopening.
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return clock->sleeperCount() == 2; }));
  clock->advance(Duration::seconds(3));
  EXPECT_TRUE(awaitConnections(3));
}

TEST_F(PairingSocketTest, AMessageOverAMebibyteIsNotTakenInAndTheConnectionIsReopened) {
  open();
  // Builds an openFolder message of exactly totalBytes. It measures the message with empty
  // padding, then fills the padding with 'p' characters, which need no escaping and add one byte
  // each. For example, a bare size of 150 and a total of 1000 gives 850 characters of padding.
  const auto openFolder = [](std::size_t totalBytes) {
    nlohmann::json payload = {{"type", "command"},
                              {"daemonId", "D-1"},
                              {"name", "openFolder"},
                              {"args", {{"path", "Band/Mixes"}}},
                              {"padding", ""}};
    const std::size_t bare = message(payload).size();
    payload["padding"] = std::string(totalBytes - bare, 'p');
    return message(payload);
  };
  const std::string largest = openFolder(PairingSocket::kMaxIncomingMessageBytes);
  // At the boundary itself, a message of exactly kMaxIncomingMessageBytes is still handled: it is
  // revealed and acknowledged.
  ASSERT_EQ(largest.size(), PairingSocket::kMaxIncomingMessageBytes);
  cable.send(largest);
  ASSERT_TRUE(awaitFrames(2));
  EXPECT_EQ(revealed, std::vector<std::string>{"Band/Mixes"});

  // One byte more, and the socket closes with the too-much-data code without handling the command
  // or acknowledging it.
  cable.send(openFolder(PairingSocket::kMaxIncomingMessageBytes + 1));
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return cable.last().closed; }));
  EXPECT_EQ(cable.last().closeCode, QWebSocketProtocol::CloseCodeTooMuchData);
  EXPECT_EQ(revealed.size(), 1u);
  EXPECT_EQ(frames().size(), 2u);
  // Only the reconnection waits on the clock here, because open() left abletonActive false and so
  // no heartbeat runs.
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return clock->sleeperCount() == 1; }));
  clock->advance(PairingSocket::kReconnectDelay);
  ASSERT_TRUE(awaitConnections(2));
  // The reopened connection subscribes to presence only and greets its confirmation as before.
  ASSERT_TRUE(awaitFrames(1));
  cable.send(confirmation(kPresenceIdentifier));
  ASSERT_TRUE(awaitFrames(2));
  EXPECT_EQ(frames()[1], hello("D-1"));
}

TEST_F(PairingSocketTest, StopClosesAsGoingAwayForGood) {
  open();
  socket->stop();
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return cable.last().closed; }));
  EXPECT_EQ(cable.last().closeCode, 1001);
  // After stop(), sending, resubscribing and a minute on the clock produce no frame, no new
  // connection and no pending clock wait.
  socket->sendColocated("after");
  socket->updateDesktopSubscription();
  clock->advance(Duration::seconds(60));
  quietly();
  EXPECT_EQ(cable.connectionCount(), 1u);
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_EQ(clock->sleeperCount(), 0u);
}

// The service's end as bytes on a plain TCP socket: it keeps what the client sends, answers
// the upgrade request when told to, and notes when the connection ends.
struct RawCable {
  // One parsed client frame: the opcode from the low four bits of the first byte, and the unmasked
  // payload.
  struct Frame {
    int opcode;
    QByteArray payload;
  };

  // Listens on port 0 so the system picks a free port. Each new connection replaces peer, and
  // every byte it sends is appended to received.
  RawCable() {
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      peer = server.nextPendingConnection();
      QObject::connect(peer, &QTcpSocket::readyRead, [this] { received += peer->readAll(); });
      QObject::connect(peer, &QTcpSocket::disconnected, [this] { ended = true; });
    });
  }

  QUrl url() const { return QUrl(QString("ws://127.0.0.1:%1/cable").arg(server.serverPort())); }
  // Offset just past the blank line that ends the HTTP head, or -1 until it arrives; a head whose
  // "\r\n\r\n" starts at index 96 gives 100.
  qsizetype headEnd() const {
    const qsizetype at = received.indexOf("\r\n\r\n");
    return at < 0 ? -1 : at + 4;
  }
  bool requestRead() const { return headEnd() >= 0; }
  QByteArray afterHead() const { return received.mid(headEnd()); }

  // Completes the WebSocket handshake. The key header is found case-insensitively; mid(18) drops
  // the 18 characters of "sec-websocket-key:", and trimmed() removes the space and the "\r" left
  // by splitting on "\n". The accept value is the base64 SHA-1 of the key joined with the
  // protocol's fixed GUID.
  void answerUpgrade() const {
    QByteArray key;
    for (const QByteArray& line : received.left(headEnd()).split('\n')) {
      if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
    }
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    peer->write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
        accept + "\r\n\r\n");
    // flush() writes the answer at once instead of waiting for the event loop.
    peer->flush();
  }

  // The client's frames after the head; each is masked and short in these tests.
  std::vector<Frame> frames() const {
    const QByteArray bytes = afterHead();
    std::vector<Frame> frames;
    // A frame needs at least six bytes: the two-byte header and the four-byte mask. A length of
    // 126 means a 16-bit big-endian length follows. For example, a close frame that starts 0x88
    // 0x82 has opcode 8 and length 2, and its two payload bytes follow the four mask bytes.
    for (qsizetype at = 0; at + 6 <= bytes.size();) {
      const int opcode = bytes[at] & 0x0f;
      qsizetype length = bytes[at + 1] & 0x7f;
      qsizetype header = 2;
      if (length == 126) {
        length = (static_cast<unsigned char>(bytes[at + 2]) << 8) |
                 static_cast<unsigned char>(bytes[at + 3]);
        header = 4;
      }
      const QByteArray mask = bytes.mid(at + header, 4);
      QByteArray payload = bytes.mid(at + header + 4, length);
      // Client frames are masked, so each payload byte is XORed with the mask byte at its index
      // modulo 4.
      for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = payload[i] ^ mask[i % 4];
      frames.push_back({opcode, payload});
      at += header + 4 + length;
    }
    return frames;
  }

  QTcpServer server;
  // Null until the socket connects, and answerUpgrade needs it set.
  QTcpSocket* peer = nullptr;
  QByteArray received;
  bool ended = false;
};

// Before the service's answer the connection is still an HTTP exchange, into which a close
// frame would go as the start of another request: stop() then ends it with nothing more sent.
// An open one still says it is going away.
TEST_F(PairingSocketTest, StopSendsACloseFrameOnlyOnceTheUpgradeIsAnswered) {
  enum class Answer { beforeStop, justAfterStop, never };
  struct Case {
    const char* name;
    Answer answer;
  };
  const Case cases[] = {
      {"answered before the stop", Answer::beforeStop},
      {"answered just after the stop", Answer::justAfterStop},
      {"never answered", Answer::never},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, declared inside the loop so it is destroyed at the end of that
    // case.
    RawCable raw;
    ASSERT_TRUE(raw.server.isListening());
    socket = std::make_shared<PairingSocket>(raw.url(), "http://127.0.0.1", "D-1", reveal(),
                                             socketOptions());
    socket->connect();
    // Waits for the whole upgrade request head, so the socket is mid-handshake in every case.
    ASSERT_TRUE(testing::runEventLoopUntil([&] { return raw.requestRead(); }));
    if (c.answer == Answer::beforeStop) {
      raw.answerUpgrade();
      // Open: the subscription held back until the answer arrives.
      ASSERT_TRUE(testing::runEventLoopUntil([&] { return !raw.frames().empty(); }));
    } else {
      // With no answer yet, nothing follows the head even after a quiet wait, so no frame is
      // written before the handshake completes.
      quietly();
      EXPECT_EQ(raw.afterHead(), QByteArray());
    }

    socket->stop();
    // The answer arrives only after stop() has been called, and still nothing follows the head.
    if (c.answer == Answer::justAfterStop) raw.answerUpgrade();
    // In every case the socket side ends the TCP connection.
    ASSERT_TRUE(testing::runEventLoopUntil([&] { return raw.ended; }));
    if (c.answer == Answer::beforeStop) {
      const auto frames = raw.frames();
      ASSERT_EQ(frames.size(), 2u);
      EXPECT_EQ(frames[0].payload.toStdString(), kSubscribePresence);
      EXPECT_EQ(frames[1].opcode, 0x8);                           // close
      EXPECT_EQ(frames[1].payload, QByteArray::fromHex("03e9"));  // 1001, going away
    } else {
      EXPECT_EQ(raw.afterHead().toHex().toStdString(), "");
    }
    // The socket is released and its deferred deletion runs while this case's RawCable still
    // exists, so the socket does not outlive the server it connected to.
    socket.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(PairingSocketTest, AHandshakeThatNeverCompletesIsGivenUpAfterAMinute) {
  // A server that accepts connections but never answers the upgrade request.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  std::vector<QTcpSocket*> accepted;
  // The loop drains every pending connection each time the signal fires.
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (auto* s = silent.nextPendingConnection()) accepted.push_back(s);
  });
  socket = std::make_shared<PairingSocket>(
      QUrl(QString("ws://127.0.0.1:%1/cable").arg(silent.serverPort())), "http://127.0.0.1", "D-1",
      reveal(), socketOptions());
  socket->connect();
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return accepted.size() == 1; }));
  clock->advance(Duration::seconds(59));
  quietly();
  EXPECT_EQ(accepted.size(), 1u);
  // At the full minute the attempt is given up and a single reconnection wait remains on the
  // clock; three seconds more bring the second attempt.
  clock->advance(Duration::seconds(1));
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return clock->sleeperCount() == 1; }));
  clock->advance(Duration::seconds(3));
  EXPECT_TRUE(testing::runEventLoopUntil([&] { return accepted.size() == 2; }));
}

}  // namespace
}  // namespace trevio
