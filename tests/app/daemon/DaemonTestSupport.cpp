#include "tests/app/daemon/DaemonTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QSslConfiguration>
#include <QTcpServer>

namespace trevio::testing {

TLSClient::TLSClient(std::uint16_t port, const QList<QSslCertificate>& trusted) : port_(port) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(trusted);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  socket_.setSslConfiguration(tls);
  QObject::connect(&socket_, &QSslSocket::readyRead, [this] { received_ += socket_.readAll(); });
}

bool TLSClient::connect(std::chrono::milliseconds timeout) {
  bool failed = false;
  QObject::connect(&socket_, &QSslSocket::errorOccurred, [&failed] { failed = true; });
  socket_.connectToHostEncrypted("127.0.0.1", port_, "localhost");
  runEventLoopUntil([&] { return failed || socket_.isEncrypted(); }, timeout);
  QObject::disconnect(&socket_, &QSslSocket::errorOccurred, nullptr, nullptr);
  return socket_.isEncrypted();
}

void TLSClient::send(const QByteArray& bytes) {
  socket_.write(bytes);
  runEventLoopUntil(
      [this] { return socket_.encryptedBytesToWrite() == 0 && socket_.bytesToWrite() == 0; });
}

void TLSClient::close() {
  socket_.disconnectFromHost();
}

QByteArray TLSClient::awaitReply(std::chrono::milliseconds timeout) {
  runEventLoopUntil([this] { return socket_.state() == QAbstractSocket::UnconnectedState; },
                    timeout);
  received_ += socket_.readAll();
  return received_;
}

bool TLSClient::isConnected() const {
  return socket_.state() == QAbstractSocket::ConnectedState;
}

std::uint16_t freeLoopbackPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

void DaemonServerTest::SetUp() {
  LiveAPITest::SetUp();
  port = freeLoopbackPort();
  ASSERT_NE(port, 0);
  makeServer();
}

void DaemonServerTest::TearDown() {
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
  o.print = [this](const std::string& line) { printed.push_back(line); };
  return o;
}

void DaemonServerTest::makeServer() {
  server.reset();
  server = std::make_shared<DaemonServer>(
      *api, [this] { return signedIn; }, [this](std::string ring) { rings.push_back(ring); },
      serverOptions());
}

QString DaemonServerTest::identityPath() const {
  return QDir(dir.filePath("daemon-certs")).filePath("identity.p12");
}

void DaemonServerTest::writeIdentity(const QByteArray& pkcs12) {
  QDir().mkpath(dir.filePath("daemon-certs"));
  QFile file(identityPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(pkcs12), pkcs12.size());
}

void DaemonServerTest::listenWithTestIdentity() {
  writeIdentity(pki.pkcs12("trevio-daemon"));
  server->startListener();
  ASSERT_TRUE(server->isListening());
}

void DaemonServerTest::serveBundle(const QByteArray& pkcs12) {
  service.daemonCert["pkcs12_b64"] = pkcs12.toBase64().toStdString();
}

QByteArray DaemonServerTest::exchange(const QByteArray& request) {
  return exchange(request, pki);
}

QByteArray DaemonServerTest::exchange(const QByteArray& request, const TestPKI& trusted) {
  TLSClient client(port, {trusted.root()});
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
  return runEventLoopUntil(
      [&] { return service.requestsTo("GET", "/api/v1/daemon-cert").size() >= count; });
}

bool DaemonServerTest::awaitPrinted(std::size_t count) {
  return runEventLoopUntil([&] { return printed.size() >= count; });
}

}  // namespace trevio::testing
