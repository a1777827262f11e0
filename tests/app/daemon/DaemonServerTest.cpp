/*
 * Tests how the daemon server brings up, keeps and restarts its TLS listener. The identity comes
 * from the file, else the seed, and the server logs a line each time it starts, fails to start or
 * fails to pull. A refresh pulls a bundle from the web service at start and then every 86,400 s on
 * the manual clock. Only a bundle that opens is written to the file, and the listener is then
 * restarted with it. The checks read the printed lines, the file, the service's recorded requests
 * and whether a client trusting a given root completes a handshake.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <functional>

#include "tests/app/daemon/DaemonTestSupport.h"

namespace trevio {
namespace {

using testing::ScriptedReply;
using testing::TestPKI;

// Passphrase the server uses by default, so bundles built with it open.
const QByteArray kPassphrase = "trevio-daemon";
// The one line printed when neither the file nor the seed yields a usable identity.
const std::string kNoIdentity = "[trevio] No TLS identity available; local server not started";
// A ring preflight from an allowed origin; here it only has to ring and get answered.
const QByteArray kRing =
    "OPTIONS /ring?ring=tok HTTP/1.1\r\nOrigin: https://trevio.kestan.co\r\n\r\n";

class DaemonListenerTest : public testing::DaemonServerTest {
 protected:
  std::string listening() const {
    return "[trevio] Local TLS server listening on " + std::to_string(port);
  }
  // Returns empty bytes when the file cannot be opened, so a missing file and an empty one read
  // the same.
  QByteArray fileContents() const {
    QFile file(identityPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

TEST_F(DaemonListenerTest, ListensWithTheIdentityFileAndSendsItsIntermediates) {
  writeIdentity(pki.pkcs12(kPassphrase));
  server->startListener();
  EXPECT_EQ(printed, std::vector<std::string>{listening()});
  EXPECT_TRUE(server->isListening());
  // The client trusts only the root: the handshake needs the intermediate from the server.
  EXPECT_TRUE(handshakes(pki));
  TestPKI stranger;
  // A client that trusts only another PKI's root must fail the handshake, which shows the server
  // presents this PKI's chain.
  EXPECT_FALSE(handshakes(stranger));
}

TEST_F(DaemonListenerTest, WithoutAUsableIdentityNothingListens) {
  TestPKI other;
  struct Case {
    const char* name;
    std::optional<QByteArray> file;
    std::optional<QByteArray> seed;
    std::string line;
  };
  // Every case but the last prints the same line, so it cannot tell which step failed; the key
  // type the TLS stack cannot present gets a line of its own.
  const Case cases[] = {
      {"no file, no seed", std::nullopt, std::nullopt, kNoIdentity},
      {"an empty file wins over a good seed", QByteArray(), pki.pkcs12(kPassphrase), kNoIdentity},
      {"another passphrase", other.pkcs12("other-secret"), std::nullopt, kNoIdentity},
      {"certificates without a key", pki.certificatesOnly(kPassphrase), std::nullopt, kNoIdentity},
      {"not PKCS#12", QByteArray("hello"), std::nullopt, kNoIdentity},
      {"a key the TLS stack cannot present", testing::ed25519Identity(kPassphrase), std::nullopt,
       "[trevio] sec_identity_create failed"},
  };
  for (const auto& c : cases) {
    QFile::remove(identityPath());
    if (c.file) writeIdentity(*c.file);
    // The seed is set before the server is rebuilt, and the printed lines are cleared after it, so
    // only startListener's line is compared.
    seed = c.seed;
    makeServer();
    printed.clear();
    server->startListener();
    EXPECT_EQ(printed, std::vector<std::string>{c.line}) << c.name;
    EXPECT_FALSE(server->isListening()) << c.name;
  }
}

TEST_F(DaemonListenerTest, TheSeedServesUntilTheFirstRefreshWritesTheFile) {
  TestPKI fresh;
  const QByteArray bundle = fresh.pkcs12(kPassphrase);
  seed = pki.pkcs12(kPassphrase);
  makeServer();
  serveBundle(bundle);
  server->start();
  EXPECT_EQ(printed, std::vector<std::string>{listening()});
  // The second listening line comes from the restart after the first refresh wrote the served
  // bundle.
  ASSERT_TRUE(awaitPrinted(2));
  EXPECT_EQ(printed[1], listening());
  EXPECT_EQ(fileContents(), bundle);
  // The written file is readable and writable by its owner only, with no execute bit, unlike the
  // store's folder.
  EXPECT_EQ(QFile::permissions(identityPath()),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  EXPECT_TRUE(handshakes(fresh));
  // After the restart, the seed's identity no longer handshakes, so the listener really switched
  // to the new file.
  EXPECT_FALSE(handshakes(pki));
  // A new store reads the file, not the seed.
  EXPECT_EQ(server->certStore()->currentPKCS12(), fileContents());
}

TEST_F(DaemonListenerTest, WithNoIdentityTheFirstRefreshBringsTheListenerUp) {
  serveBundle(pki.pkcs12(kPassphrase));
  server->start();
  ASSERT_TRUE(awaitPrinted(2));
  EXPECT_EQ(printed, (std::vector<std::string>{kNoIdentity, listening()}));
  EXPECT_TRUE(handshakes(pki));
}

TEST_F(DaemonListenerTest, TheIdentityIsRefreshedEveryDayOnTheClock) {
  writeIdentity(pki.pkcs12(kPassphrase));
  serveBundle(pki.pkcs12(kPassphrase));
  server->start();
  ASSERT_TRUE(awaitCertRequests(1));
  ASSERT_TRUE(awaitPrinted(2));

  // One second short of a day brings no second pull; the next second does, and each further day
  // adds one more.
  manualClock->advance(Duration::seconds(86'399));
  testing::runEventLoopFor(std::chrono::milliseconds(100));
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/daemon-cert").size(), 1u);
  manualClock->advance(Duration::seconds(1));
  EXPECT_TRUE(awaitCertRequests(2));
  manualClock->advance(Duration::seconds(86'400));
  EXPECT_TRUE(awaitCertRequests(3));
  // The four lines are the start's listening line plus one more for each of the three pulls, since
  // each pull restarts the listener.
  ASSERT_TRUE(awaitPrinted(4));
  EXPECT_TRUE(handshakes(pki));
}

TEST_F(DaemonListenerTest, AFailedPullLeavesTheRunningListenerAlone) {
  const QByteArray good = pki.pkcs12(kPassphrase);
  writeIdentity(good);
  service.script("GET", "/api/v1/daemon-cert", ScriptedReply::raw(500, "boom"));
  server->start();
  ASSERT_TRUE(awaitPrinted(2));
  EXPECT_EQ(printed,
            (std::vector<std::string>{listening(),
                                      "[trevio] daemon cert pull failed (using last-good/seed): "
                                      "HTTP 500: boom"}));
  // The 500 reply is logged, but the file and the running listener stay as they were.
  EXPECT_EQ(fileContents(), good);
  EXPECT_TRUE(handshakes(pki));
}

TEST_F(DaemonListenerTest, ABundleThatDoesNotOpenNeverReplacesTheLastGoodOne) {
  const QByteArray good = pki.pkcs12(kPassphrase);
  writeIdentity(good);
  TestPKI other;
  // The line break and unpadded cases show that decoding is strict: even base64 of good bytes is
  // refused once a newline is inside.
  const std::pair<const char*, std::string> bundles[] = {
      {"not base64", "@@@@"},
      {"base64 with a line break", good.toBase64().insert(8, '\n').toStdString()},
      {"unpadded", "aGVsbG8"},
      {"empty", ""},
      {"not PKCS#12", QByteArray("hello world!").toBase64().toStdString()},
      {"another passphrase", other.pkcs12("other-secret").toBase64().toStdString()},
  };
  // The pull made at start fails too, so every refresh in the loop starts from the same good file.
  service.daemonCert["pkcs12_b64"] = "@@@@";
  server->start();
  ASSERT_TRUE(awaitCertRequests(1));
  for (const auto& [name, bundle] : bundles) {
    service.daemonCert["pkcs12_b64"] = bundle;
    run(server->refreshCert());
    EXPECT_EQ(fileContents(), good) << name;
  }
  // Refused bundles print nothing and cause no restart, so the start's listening line is the only
  // one.
  EXPECT_EQ(printed, std::vector<std::string>{listening()});
  EXPECT_TRUE(handshakes(pki));
}

TEST_F(DaemonListenerTest, ATakenPortIsReportedAndTriedAgainByTheDailyRefresh) {
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, port));
  writeIdentity(pki.pkcs12(kPassphrase));
  serveBundle(pki.pkcs12(kPassphrase));
  server->start();
  const std::string taken = "[trevio] Failed to bind TLS listener on " + std::to_string(port) +
                            " (port taken?): The bound address is already in use";
  // A failed bind is logged and marks the start as failed, and the refresh at start tries to bind
  // again and prints the same line.
  EXPECT_EQ(printed, std::vector<std::string>{taken});
  EXPECT_TRUE(server->startFailed());
  ASSERT_TRUE(awaitPrinted(2));
  EXPECT_EQ(printed[1], taken);

  squatter.close();
  // Once the port is free, the next daily refresh binds it.
  manualClock->advance(Duration::seconds(86'400));
  ASSERT_TRUE(awaitPrinted(3));
  EXPECT_EQ(printed[2], listening());
  EXPECT_TRUE(handshakes(pki));
}

TEST_F(DaemonListenerTest, TheClientStartsRefreshesAndStops) {
  writeIdentity(pki.pkcs12(kPassphrase));
  serveBundle(pki.pkcs12(kPassphrase));
  // The fixture's server is dropped so that only the client's own server listens on the port.
  server.reset();
  auto client = liveDaemonClient(
      *api, [] { return true; }, [this](std::string ring) { rings.push_back(ring); },
      serverOptions());
  client.start();
  ASSERT_TRUE(awaitPrinted(2));
  // Called from a task of another executor, the refresh still runs on the main one.
  testing::runToEnd(client.refreshCert(), std::make_shared<QtMainExecutor>());
  // The two pulls are the one at start and the one asked for here, and the third printed line is
  // the restart after it.
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/daemon-cert").size(), 2u);
  EXPECT_EQ(printed.size(), 3u);
  exchange(kRing);
  EXPECT_EQ(rings, std::vector<std::string>{"tok"});

  client.stop();
  EXPECT_FALSE(handshakes(pki));
  // After stop, a full day passes with no further pull, so stopping also stops the daily refresh.
  manualClock->advance(Duration::seconds(86'400));
  testing::runEventLoopFor(std::chrono::milliseconds(100));
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/daemon-cert").size(), 2u);
}

TEST_F(DaemonListenerTest, ARefreshAfterStopKeepsTheFileForTheNextStart) {
  writeIdentity(pki.pkcs12(kPassphrase));
  service.script("GET", "/api/v1/daemon-cert", ScriptedReply::raw(500, "later"));
  server->start();
  ASSERT_TRUE(awaitPrinted(2));
  server->stop();

  TestPKI fresh;
  const QByteArray bundle = fresh.pkcs12(kPassphrase);
  serveBundle(bundle);
  // A refresh while stopped still writes the new file, but it does not bring the listener up.
  run(server->refreshCert());
  EXPECT_EQ(fileContents(), bundle);
  EXPECT_FALSE(server->isListening());
  server->startListener();
  EXPECT_TRUE(handshakes(fresh));
}

// A connection accepted before the restart keeps its half-sent request and gets its answer after
// the new listener is up.
TEST_F(DaemonListenerTest, ConnectionsOfTheOldListenerFinishAfterARestart) {
  writeIdentity(pki.pkcs12(kPassphrase));
  serveBundle(pki.pkcs12(kPassphrase));
  server->start();
  ASSERT_TRUE(awaitPrinted(2));

  testing::TLSClient old(port, {pki.root()});
  ASSERT_TRUE(old.connect());
  old.send("OPTIONS /ring?ring=old HTTP/1.1\r\nOrigin: https://trevio.kestan.co\r\n");
  run(server->refreshCert());
  EXPECT_EQ(printed.size(), 3u);
  old.send("\r\n");
  EXPECT_TRUE(old.awaitReply().startsWith("HTTP/1.1 204 No Content\r\n"));
  EXPECT_EQ(rings, std::vector<std::string>{"old"});
}

}  // namespace
}  // namespace trevio
