#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "tests/app/daemon/DaemonTestSupport.h"
#include "tests/support/core/InChildProcess.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopFor;
using testing::runEventLoopUntil;
using testing::ScriptedReply;
using testing::TLSClient;

const QByteArray kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
const QByteArray kCreated = "HTTP/1.1 201 Created\r\n";
const QByteArray kBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
const QByteArray kRing =
    "OPTIONS /ring?ring=tok HTTP/1.1\r\nOrigin: https://trevio.kestan.co\r\n\r\n";
const QByteArray kNote = "POST /ableton-notes HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
const QByteArray kPicker = "GET /ableton-notes/picker HTTP/1.1\r\n\r\n";
// A page's ring is answered within 2 s; the sanitizer build, several times slower at TLS, gets
// more room on a loaded machine.
#if __has_feature(address_sanitizer)
constexpr auto kRingWithin = 6s;
#else
constexpr auto kRingWithin = 2s;
#endif
// A TLS record announcing a 512-byte ClientHello, and the first few bytes of it.
const QByteArray kHalfClientHello =
    QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + QByteArray(16, 'r');

// Plain TCP connections that never finish a TLS handshake: silent, or stopped part way
// through their ClientHello. Made with the system's own calls, so they connect without the
// event loop turning, that is with no help from the server but the system's queue.
class StalledHandshakes {
 public:
  StalledHandshakes(std::uint16_t port, int count, QByteArray sent) : sent_(std::move(sent)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      fds_.push_back(fd);
    }
  }
  ~StalledHandshakes() { close(); }
  StalledHandshakes(const StalledHandshakes&) = delete;
  StalledHandshakes& operator=(const StalledHandshakes&) = delete;

  // Whether every one got through the TCP handshake at once (one the system turned away tries
  // again only a second later); each then sends its bytes.
  bool connected() {
    const auto deadline = std::chrono::steady_clock::now() + 500ms;
    for (const int fd : fds_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd writable{fd, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      if (::poll(&writable, 1, static_cast<int>(std::max(left, 0ms).count())) != 1 ||
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        return false;
      }
      if (!sent_.isEmpty()) ::send(fd, sent_.constData(), sent_.size(), MSG_NOSIGNAL);
    }
    return true;
  }
  // How many the server has not closed.
  std::size_t stillOpen() const {
    return std::count_if(fds_.begin(), fds_.end(), [](int fd) {
      char byte = 0;
      return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
    });
  }
  void close() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  QByteArray sent_;
  std::vector<int> fds_;
};

// What any local process can do to the server: hold connections in their handshake, trickle a
// request, keep requests waiting on a slow web service. None of it may keep a page's ring out.
class ConnectionLimitsTest : public testing::DaemonServerTest {
 protected:
  void SetUp() override {
    DaemonServerTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(listenWithTestIdentity());
  }

  // Whether an allowed page's ring, on a fresh connection, rings and is answered in time.
  bool ringAnsweredInTime() {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t ringsBefore = rings.size();
    TLSClient page(port, {pki.root()});
    if (!page.connect(kRingWithin)) return false;
    page.send(kRing);
    const QByteArray reply = page.awaitReply(kRingWithin);
    return reply.startsWith("HTTP/1.1 204 No Content\r\n") && rings.size() == ringsBefore + 1 &&
           std::chrono::steady_clock::now() - start < kRingWithin;
  }
};

TEST_F(ConnectionLimitsTest, StalledHandshakesNeverKeepAPageWaiting) {
  struct Case {
    int count;
    QByteArray sent;
  };
  const Case cases[] = {{10, ""}, {31, ""},  {31, kHalfClientHello},
                        {65, ""}, {200, ""}, {200, kHalfClientHello}};
  for (const auto& c : cases) {
    const std::string name =
        std::to_string(c.count) + (c.sent.isEmpty() ? " silent" : " half ClientHello");
    StalledHandshakes stalled(port, c.count, c.sent);
    EXPECT_TRUE(stalled.connected()) << name;
    EXPECT_TRUE(ringAnsweredInTime()) << "while " << name << " are held";
    // They count in the cap like any other connection: at the cap, the ring took the place of
    // the oldest.
    const std::size_t held = std::min<std::size_t>(c.count, DaemonServer::kMaxConnections - 1);
    EXPECT_EQ(server->openConnections(), held) << name;

    stalled.close();
    EXPECT_TRUE(runEventLoopUntil([&] { return server->openConnections() == 0; })) << name;
    EXPECT_TRUE(ringAnsweredInTime()) << "after " << name << " were closed";
  }
}

TEST_F(ConnectionLimitsTest, AcceptingStartsAgainAfterTheProcessRanOutOfDescriptors) {
  testing::expectInChildProcess([&] {
    // The run below is made once first: the sanitizers need descriptors of their own the first
    // time they check a type. Then a fresh listener, whose first accept is the one to fail.
    const bool rangBefore = ringAnsweredInTime();
    server->stop();
    server->startListener();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // The client's connection is made before every other descriptor is taken.
    StalledHandshakes first(port, 1, "");
    std::vector<int> taken;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) taken.push_back(fd);
    const bool connected = first.connected();
    runEventLoopFor(200ms);
    for (int fd : taken) ::close(fd);
    runEventLoopFor(200ms);
    const bool paused = server->openConnections() == 0;
    // After the pause, the connection that waited in the queue is taken, and any after it.
    manualClock->advance(Duration::seconds(1));
    const bool accepted = runEventLoopUntil([&] { return server->openConnections() == 1; });
    const bool rang = ringAnsweredInTime();
    std::fprintf(stderr, "rang before %d, connected %d, paused %d, accepted %d, rang %d\n",
                 rangBefore, connected, paused, accepted, rang);
    return rangBefore && connected && paused && accepted && rang;
  });
}

TEST_F(ConnectionLimitsTest, AHandshakeMustBeOverWithinFiveSeconds) {
  StalledHandshakes silent(port, 1, "");
  StalledHandshakes half(port, 1, kHalfClientHello);
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(half.connected());
  ASSERT_TRUE(runEventLoopUntil([&] { return server->openConnections() == 2; }));
  TLSClient page(port, {pki.root()});
  ASSERT_TRUE(page.connect());

  manualClock->advance(Duration::milliseconds(4'900));
  runEventLoopFor(50ms);
  EXPECT_EQ(silent.stillOpen() + half.stillOpen(), 2u);
  manualClock->advance(Duration::milliseconds(100));
  EXPECT_TRUE(runEventLoopUntil([&] { return silent.stillOpen() + half.stillOpen() == 0; }));
  // The page's handshake is over; its request has longer.
  EXPECT_TRUE(page.isConnected());
  page.send(kRing);
  EXPECT_TRUE(page.awaitReply().startsWith("HTTP/1.1 204 No Content\r\n"));
}

TEST_F(ConnectionLimitsTest, ARequestMustBeInWithin15SecondsOfItsConnection) {
  // Silent, trickling its head, trickling its body: every piece is news, but the 15 s count
  // from the connection.
  TLSClient silent(port, {pki.root()});
  TLSClient head(port, {pki.root()});
  TLSClient body(port, {pki.root()});
  ASSERT_TRUE(silent.connect());
  ASSERT_TRUE(head.connect());
  ASSERT_TRUE(body.connect());
  body.send("POST /ableton-notes HTTP/1.1\r\nContent-Length: 40\r\n\r\n");
  for (int second = 1; second < 15; ++second) {
    manualClock->advance(Duration::seconds(1));
    head.send("G");
    body.send("[");
  }
  runEventLoopFor(50ms);
  EXPECT_TRUE(silent.isConnected() && head.isConnected() && body.isConnected());

  manualClock->advance(Duration::seconds(1));
  EXPECT_TRUE(runEventLoopUntil(
      [&] { return !silent.isConnected() && !head.isConnected() && !body.isConnected(); }));
  EXPECT_TRUE(silent.received().isEmpty() && head.received().isEmpty() &&
              body.received().isEmpty());
  EXPECT_TRUE(runEventLoopUntil([&] { return server->openConnections() == 0; }));
  EXPECT_TRUE(service.requests().empty());

  // While the reply waits on the web service, the silence is the server's own.
  ScriptedReply slow;
  slow.delay = 300ms;
  service.script("POST", "/api/v1/ableton_session_notes", slow);
  TLSClient waiting(port, {pki.root()});
  ASSERT_TRUE(waiting.connect());
  waiting.send(kNote);
  ASSERT_TRUE(runEventLoopUntil([&] { return !service.requests().empty(); }));
  manualClock->advance(Duration::seconds(61));
  EXPECT_TRUE(waiting.awaitReply().startsWith(kCreated));
}

TEST_F(ConnectionLimitsTest, AtTheCapTheConnectionIdleLongestMakesRoom) {
  std::vector<std::unique_ptr<TLSClient>> clients;
  for (std::size_t i = 0; i < DaemonServer::kMaxConnections; ++i) {
    clients.push_back(std::make_unique<TLSClient>(port, QList{pki.root()}));
    ASSERT_TRUE(clients.back()->connect());
    manualClock->advance(Duration::milliseconds(10));
  }
  ASSERT_TRUE(runEventLoopUntil(
      [&] { return server->openConnections() == DaemonServer::kMaxConnections; }));
  // The first speaks up, so the second is now the one idle longest.
  clients[0]->send("GET /unknown HTTP/1.1\r\n");
  ASSERT_TRUE(clients[0]->awaitTakenIn());
  runEventLoopFor(50ms);

  TLSClient newcomer(port, {pki.root()});
  ASSERT_TRUE(newcomer.connect());
  ASSERT_TRUE(runEventLoopUntil([&] { return !clients[1]->isConnected(); }));
  EXPECT_TRUE(clients[0]->isConnected());
  EXPECT_TRUE(clients[2]->isConnected());
  EXPECT_EQ(server->openConnections(), DaemonServer::kMaxConnections);
  newcomer.send("GET /unknown HTTP/1.1\r\n\r\n");
  EXPECT_EQ(newcomer.awaitReply(), kNotFound);
  clients[0]->send("\r\n");
  EXPECT_EQ(clients[0]->awaitReply(), kNotFound);
}

TEST_F(ConnectionLimitsTest, AtMostFourRequestsWaitOnTheWebServiceTheRestAreTurnedAway) {
  ScriptedReply never;
  never.neverReply = true;
  service.script("POST", "/api/v1/ableton_session_notes", never, -1);
  service.script("GET", "/api/v1/projects", never, -1);
  std::vector<std::unique_ptr<TLSClient>> clients;
  for (std::size_t i = 0; i < DaemonServer::kMaxConnections; ++i) {
    clients.push_back(std::make_unique<TLSClient>(port, QList{pki.root()}));
    ASSERT_TRUE(clients.back()->connect());
    clients.back()->send(i % 2 == 0 ? kNote : kPicker);
  }
  const auto waiting = [&] {
    return std::count_if(clients.begin(), clients.end(),
                         [](const auto& c) { return c->isConnected(); });
  };
  EXPECT_TRUE(runEventLoopUntil([&] { return waiting() == 4; })) << waiting() << " waiting";
  runEventLoopFor(300ms);
  EXPECT_EQ(service.requests().size(), 4u);
  for (const auto& c : clients) {
    if (!c->isConnected()) EXPECT_EQ(c->received(), kBusy);
  }

  EXPECT_TRUE(ringAnsweredInTime());
  // The user's own work is not queued behind them in the web-service client.
  testing::RunningTask<TrevioAPI::DirectUploadResponse> upload(
      api->createDirectUpload(writeFile("bounce.wav", "abc")), executor);
  EXPECT_NO_THROW(upload.wait());
}

}  // namespace
}  // namespace trevio
