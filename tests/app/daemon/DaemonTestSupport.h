#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslSocket>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/daemon/DaemonServer.h"
#include "core/runtime/SharedSetting.h"
#include "tests/support/app/LiveAPIFixture.h"
#include "tests/support/app/ManualClock.h"
#include "tests/support/app/QtPrinting.h"
#include "tests/support/app/TestIdentity.h"

namespace trevio::testing {

// A TLS client on loopback that trusts only the given roots and checks the name "localhost".
class TLSClient {
 public:
  TLSClient(std::uint16_t port, const QList<QSslCertificate>& trusted);

  // Waits for the handshake; false when it failed (an untrusted server, nobody listening) or
  // took longer than `timeout`.
  bool connect(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void send(const QByteArray& bytes);
  // Waits until the server's end of the connection has read everything sent so far.
  bool awaitTakenIn(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Closes our side (the server sees the end of the stream).
  void close();
  // Waits until the server has closed the connection (or `timeout` has passed); answers
  // everything it sent.
  QByteArray awaitReply(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool isConnected() const;
  const QByteArray& received() const { return received_; }

 private:
  std::uint16_t port_;
  QSslSocket socket_;
  QByteArray received_;
};

// A port nobody listens on right now.
std::uint16_t freeLoopbackPort();

// A local server over a fake web service: its identity files in the temporary folder, its
// refresh schedule on a manual clock, its lines, rings and sign-in state kept for the test.
class DaemonServerTest : public LiveAPITest {
 protected:
  void SetUp() override;
  void TearDown() override;

  DaemonServer::Options serverOptions();
  // Builds the server (replacing an earlier one) with serverOptions().
  void makeServer();
  // Writes the identity file the server reads.
  void writeIdentity(const QByteArray& pkcs12);
  // Starts the listener (no refresh schedule) with `pki`'s identity.
  void listenWithTestIdentity();
  QString identityPath() const;
  // Lets the web service hand out `pkcs12` as its next bundles.
  void serveBundle(const QByteArray& pkcs12);

  // One request on a fresh connection trusting `pki`'s root; answers the server's reply.
  QByteArray exchange(const QByteArray& request);
  QByteArray exchange(const QByteArray& request, const TestPKI& trusted);
  // Whether a handshake with a client trusting `trusted` succeeds.
  bool handshakes(const TestPKI& trusted);
  // Answers once the web service has been asked for `count` bundles in all.
  bool awaitCertRequests(std::size_t count);
  // Spins the loop until `count` lines have been printed.
  bool awaitPrinted(std::size_t count);

  TestPKI pki;
  std::shared_ptr<ManualClock> manualClock = std::make_shared<ManualClock>();
  std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
  std::uint16_t port = 0;
  std::vector<std::string> printed;
  std::vector<std::string> rings;
  bool signedIn = true;
  std::optional<QByteArray> seed;
  std::shared_ptr<DaemonServer> server;
};

}  // namespace trevio::testing
