/*
 * Test helpers for the local TLS daemon server. TLSClient is a loopback TLS client whose calls
 * block by spinning the Qt event loop until a condition holds. DaemonServerTest is a gtest fixture
 * that builds a DaemonServer over the fake web service, with a manual clock, in-memory settings
 * and a certificate folder in the temporary directory. SetUp must pick the port before makeServer,
 * because serverOptions copies `port` into the server's options. Tests then install an identity,
 * and each exchange opens a fresh TLSClient, sends one request and collects bytes until the server
 * closes. Server and client share this process, which lets TLSClient find the server's accepted
 * socket among its own descriptors.
 */
#include "tests/app/daemon/DaemonTestSupport.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QSslConfiguration>
#include <QTcpServer>

namespace trevio::testing {
namespace {

// Answers the port in host byte order, or 0 for a non-IPv4 address, so such a socket never matches
// a nonzero port.
std::uint16_t portOf(const sockaddr_in& address) {
  return address.sin_family == AF_INET ? ntohs(address.sin_port) : 0;
}

// The descriptor of this process's end, accepted on `serverPort`, of the connection made from
// `clientPort`; -1 when there is none.
int acceptedEnd(std::uint16_t serverPort, std::uint16_t clientPort) {
  // Each entry of /proc/self/fd is an open descriptor, and getsockname and getpeername fail on
  // anything but a connected socket. Both ends of a loopback connection appear here: the client's
  // end has local = clientPort and peer = serverPort. Requiring local == serverPort and peer ==
  // clientPort therefore selects the server's end only.
  for (const QString& entry :
       QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    const int fd = entry.toInt();
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
        portOf(local) == serverPort && portOf(peer) == clientPort) {
      return fd;
    }
  }
  return -1;
}

}  // namespace

TLSClient::TLSClient(std::uint16_t port, const QList<QSslCertificate>& trusted) : port_(port) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(trusted);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  socket_.setSslConfiguration(tls);
  // Collects bytes as they arrive, so data sent just before the server closes is kept for
  // awaitReply.
  QObject::connect(&socket_, &QSslSocket::readyRead, [this] { received_ += socket_.readAll(); });
}

bool TLSClient::connect(std::chrono::milliseconds timeout) {
  bool failed = false;
  // `failed` is a local captured by reference, so this handler must be disconnected before
  // returning, as done after the wait.
  QObject::connect(&socket_, &QSslSocket::errorOccurred, [&failed] { failed = true; });
  socket_.connectToHostEncrypted("127.0.0.1", port_, "localhost");
  // Stops early on any socket error, such as a failed certificate check, instead of waiting out
  // the full timeout.
  runEventLoopUntil([&] { return failed || socket_.isEncrypted(); }, timeout);
  QObject::disconnect(&socket_, &QSslSocket::errorOccurred, nullptr, nullptr);
  return socket_.isEncrypted();
}

void TLSClient::send(const QByteArray& bytes) {
  socket_.write(bytes);
  // Uses runEventLoopUntil's default timeout. It returns once Qt has handed both the plaintext and
  // the encrypted bytes to the OS, not once the server has read them.
  runEventLoopUntil(
      [this] { return socket_.encryptedBytesToWrite() == 0 && socket_.bytesToWrite() == 0; });
}

// What was sent leaves Qt's buffers, then our send queue once the server's end has it queued,
// then the server's receive queue once the server read it.
bool TLSClient::awaitTakenIn(std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(socket_.socketDescriptor());
  const std::uint16_t from = socket_.localPort();
  // On every poll the three stages are checked in order: Qt's buffers are empty, the kernel send
  // queue (SIOCOUTQ) is empty, and the server's accepted end has zero unread bytes (FIONREAD). The
  // accepted end is looked up afresh on each poll; while it is not found, `server` is -1 and the
  // wait goes on.
  return runEventLoopUntil(
      [&] {
        int unsent = 0;
        int unread = 0;
        if (socket_.encryptedBytesToWrite() > 0 || socket_.bytesToWrite() > 0) return false;
        if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent > 0) return false;
        const int server = acceptedEnd(port_, from);
        return server >= 0 && ::ioctl(server, FIONREAD, &unread) == 0 && unread == 0;
      },
      timeout);
}

void TLSClient::close() {
  socket_.disconnectFromHost();
}

QByteArray TLSClient::awaitReply(std::chrono::milliseconds timeout) {
  // If the timeout passes before the server closes, whatever has arrived so far is still returned.
  runEventLoopUntil([this] { return socket_.state() == QAbstractSocket::UnconnectedState; },
                    timeout);
  // Picks up bytes still buffered that readyRead has not yet delivered.
  received_ += socket_.readAll();
  return received_;
}

bool TLSClient::isConnected() const {
  return socket_.state() == QAbstractSocket::ConnectedState;
}

std::uint16_t freeLoopbackPort() {
  QTcpServer probe;
  // Port 0 lets the OS choose. The probe stops listening when it goes out of scope, so the port is
  // free only at the moment of return. A failed listen answers 0.
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

void DaemonServerTest::SetUp() {
  LiveAPITest::SetUp();
  port = freeLoopbackPort();
  // A fatal assertion here ends SetUp before any server is built on port 0.
  ASSERT_NE(port, 0);
  makeServer();
}

void DaemonServerTest::TearDown() {
  // The server is destroyed before the base fixture's TearDown, which tears down the API and
  // service the server was built on.
  server.reset();
  // Sockets the server let go of are deleted on the next turn of the loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  LiveAPITest::TearDown();
}

DaemonServer::Options DaemonServerTest::serverOptions() {
  DaemonServer::Options o;
  o.port = port;
  o.certStore.directory = dir.filePath("daemon-certs");
  o.certStore.seed = seed;
  o.certStore.allowSeedResource = false;
  o.settings = settings;
  o.clock = manualClock;
  o.executor = executor;
  // Every line the server prints is appended to `printed`, which awaitPrinted polls.
  o.print = [this](const std::string& line) { printed.push_back(line); };
  return o;
}

void DaemonServerTest::makeServer() {
  // Releases the old server first, so its destructor runs before the replacement is constructed.
  server.reset();
  // The sign-in callback reads `signedIn` at call time, so a test can flip it without rebuilding.
  // Rings are recorded in `rings`.
  server = std::make_shared<DaemonServer>(
      *api, [this] { return signedIn; }, [this](std::string ring) { rings.push_back(ring); },
      serverOptions());
}

QString DaemonServerTest::identityPath() const {
  return QDir(dir.filePath("daemon-certs")).filePath("identity.p12");
}

void DaemonServerTest::writeIdentity(const QByteArray& pkcs12) {
  // mkpath also succeeds when the folder already exists.
  QDir().mkpath(dir.filePath("daemon-certs"));
  QFile file(identityPath());
  // An ASSERT in a void helper only returns from the helper; callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(pkcs12), pkcs12.size());
}

void DaemonServerTest::listenWithTestIdentity() {
  // The identity must be on disk before startListener reads it.
  writeIdentity(pki.pkcs12("trevio-daemon"));
  server->startListener();
  ASSERT_TRUE(server->isListening());
}

void DaemonServerTest::serveBundle(const QByteArray& pkcs12) {
  // Stored as base64 in the daemon-cert data the fake service replies with.
  service.daemonCert["pkcs12_b64"] = pkcs12.toBase64().toStdString();
}

QByteArray DaemonServerTest::exchange(const QByteArray& request) {
  return exchange(request, pki);
}

QByteArray DaemonServerTest::exchange(const QByteArray& request, const TestPKI& trusted) {
  // Trusts only the given PKI's root, so a server holding another identity fails the handshake.
  TLSClient client(port, {trusted.root()});
  // A failed handshake marks the test failed but lets it continue, with an empty reply.
  if (!client.connect()) {
    ADD_FAILURE() << "no TLS connection to the local server";
    return {};
  }
  client.send(request);
  return client.awaitReply();
}

bool DaemonServerTest::handshakes(const TestPKI& trusted) {
  TLSClient client(port, {trusted.root()});
  return client.connect();
}

bool DaemonServerTest::awaitCertRequests(std::size_t count) {
  // Counts every recorded GET to the daemon-cert endpoint, including those made before this call.
  return runEventLoopUntil(
      [&] { return service.requestsTo("GET", "/api/v1/daemon-cert").size() >= count; });
}

bool DaemonServerTest::awaitPrinted(std::size_t count) {
  return runEventLoopUntil([&] { return printed.size() >= count; });
}

}  // namespace trevio::testing
