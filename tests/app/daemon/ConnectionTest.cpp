#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tests/app/daemon/DaemonTestSupport.h"

namespace trevio {
namespace {

const QByteArray kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
const QByteArray kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
const QByteArray kCreated = "HTTP/1.1 201 Created\r\n";

// One request per connection over TLS, up to 1 MiB, read until the head and its announced
// body are in.
class ConnectionTest : public testing::DaemonServerTest {
 protected:
  void SetUp() override {
    DaemonServerTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(listenWithTestIdentity());
  }

  std::vector<QByteArray> notesBodies() const {
    std::vector<QByteArray> bodies;
    for (const auto& r : service.requestsTo("POST", "/api/v1/ableton_session_notes")) {
      bodies.push_back(r.body);
    }
    return bodies;
  }
};

TEST_F(ConnectionTest, ARingPreflightRingsAndGetsItsCORSReply) {
  EXPECT_EQ(exchange("OPTIONS /ring?ring=t%C3%B6k HTTP/1.1\r\nOrigin: http://localhost:3000\r\n"
                     "Access-Control-Request-Headers: x-trevio-ring\r\n\r\n"),
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: http://localhost:3000\r\n"
            "Access-Control-Allow-Methods: GET, OPTIONS\r\nAccess-Control-Allow-Headers: "
            "x-trevio-ring\r\n\r\n");
  EXPECT_EQ(rings, std::vector<std::string>{"t\xc3\xb6k"});

  // From a page of any other origin: no ring, and the reply names no origin.
  EXPECT_EQ(exchange("OPTIONS /ring?ring=x HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n"),
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: \r\n"
            "Access-Control-Allow-Methods: GET, OPTIONS\r\nAccess-Control-Allow-Headers: "
            "x-trevio-ring\r\n\r\n");
  EXPECT_EQ(exchange("GET /ring?ring=y HTTP/1.1\r\nOrigin: http://localhost:3000\r\n\r\n"),
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: http://localhost:3000\r\n"
            "\r\n");
  EXPECT_EQ(rings.size(), 1u);
  EXPECT_EQ(exchange("GET /unknown HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST_F(ConnectionTest, MalformedRequestsGetTheBadRequestReply) {
  const QByteArray requests[] = {
      "\r\n\r\n",
      "GARBAGE\r\n\r\n",
      "GET /\xff\xfe HTTP/1.1\r\n\r\n",
      QByteArray("\x16\x03\x01\x00\x05hello\r\n\r\n", 14),
  };
  for (const auto& request : requests) {
    EXPECT_EQ(exchange(request), kBadRequest) << request.toStdString();
  }
  EXPECT_TRUE(rings.empty());
}

TEST_F(ConnectionTest, AMebibyteIsTheMostARequestMayHold) {
  const auto requestOf = [](qsizetype total) {
    QByteArray head = "POST /upload HTTP/1.1\r\nContent-Length: 0000000\r\n\r\n";
    const QByteArray length = QByteArray::number(total - head.size()).rightJustified(7, '0');
    head.replace("0000000", length);
    return head + QByteArray(total - head.size(), 'x');
  };
  EXPECT_EQ(exchange(requestOf(1'048'576)), kNotFound);
  EXPECT_EQ(exchange(requestOf(1'048'577)), kBadRequest);
}

TEST_F(ConnectionTest, ARequestInSmallPiecesIsAnsweredOnceItsBodyIsIn) {
  const QByteArray body = R"({"title":"Sketch"})";
  const QByteArray request =
      "POST /ableton-notes HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) +
      "\r\n\r\n" + body;
  testing::TLSClient client(port, {pki.root()});
  ASSERT_TRUE(client.connect());
  for (qsizetype i = 0; i + 1 < request.size(); i += 5) {
    client.send(request.mid(i, std::min<qsizetype>(5, request.size() - 1 - i)));
  }
  ASSERT_TRUE(client.awaitTakenIn());
  testing::runEventLoopFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(client.received().isEmpty());
  EXPECT_TRUE(client.isConnected());
  client.send(request.right(1));
  EXPECT_TRUE(client.awaitReply().startsWith(kCreated));
  EXPECT_EQ(notesBodies(), std::vector<QByteArray>{body});
}

TEST_F(ConnectionTest, ABodyIsNotAwaitedWithoutAPositiveLength) {
  // Whatever came with the head is the body; nothing more is waited for.
  struct Case {
    QByteArray lengthLine;
    QByteArray extra;
    QByteArray reply;
  };
  const Case cases[] = {
      {"", "", kBadRequest},
      {"Content-Length: 0\r\n", "", kBadRequest},
      {"Content-Length: -5\r\n", "", kBadRequest},
      {"Content-Length: ten\r\n", "", kBadRequest},
      {"", "[]", kCreated},
  };
  for (const auto& c : cases) {
    testing::TLSClient client(port, {pki.root()});
    ASSERT_TRUE(client.connect());
    client.send("POST /ableton-notes HTTP/1.1\r\n" + c.lengthLine + "\r\n" + c.extra);
    EXPECT_TRUE(client.awaitReply().startsWith(c.reply)) << c.lengthLine.toStdString();
  }
  EXPECT_EQ(notesBodies(), std::vector<QByteArray>{"[]"});
}

TEST_F(ConnectionTest, APeerThatClosesEarlyHasItsShortBodyProcessed) {
  testing::TLSClient client(port, {pki.root()});
  ASSERT_TRUE(client.connect());
  client.send("POST /ableton-notes HTTP/1.1\r\nContent-Length: 40\r\n\r\n[1,2]");
  ASSERT_TRUE(client.awaitTakenIn());
  testing::runEventLoopFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(notesBodies().empty());
  client.close();
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return !notesBodies().empty(); }));
  EXPECT_EQ(notesBodies(), std::vector<QByteArray>{"[1,2]"});
  EXPECT_TRUE(testing::runEventLoopUntil([&] { return server->openConnections() == 0; }));
}

TEST_F(ConnectionTest, ALargeHeadIsNotWorkedThroughAgainForEveryPieceOfBody) {
  // The main thread's own CPU time while a body arrives one byte at a time, after a 460 KiB
  // head and after a small one. Reading the head again for every byte makes the first far
  // dearer; counted per thread, so a busy machine does not tilt it.
  const auto threadCPUTime = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  // Until the server has taken in what it was sent (the head's one parse is not counted): two
  // slices of the loop in a row cost next to nothing.
  const auto settle = [&] {
    for (int slice = 0, quiet = 0; slice < 200 && quiet < 2; ++slice) {
      const auto before = threadCPUTime();
      testing::runEventLoopFor(std::chrono::milliseconds(50));
      quiet = threadCPUTime() - before < std::chrono::milliseconds(5) ? quiet + 1 : 0;
    }
  };
  constexpr int kBodyBytes = 100;
  const auto trickledBody = [&](qsizetype headSize) {
    QByteArray head =
        "POST /upload HTTP/1.1\r\nContent-Length: " + QByteArray::number(kBodyBytes) + "\r\n";
    while (head.size() < headSize) {
      head += "X-Padding-" + QByteArray::number(head.size()) + ": " + QByteArray(40, 'p') + "\r\n";
    }
    testing::TLSClient client(port, {pki.root()});
    EXPECT_TRUE(client.connect());
    client.send(head + "\r\n");
    settle();
    const auto start = threadCPUTime();
    for (int i = 0; i < kBodyBytes; ++i) {
      client.send("x");
      testing::runEventLoopFor(std::chrono::milliseconds(1));  // one piece per byte
    }
    EXPECT_EQ(client.awaitReply(), kNotFound);
    return threadCPUTime() - start;
  };
  const auto small = trickledBody(0);
  const auto large = trickledBody(460 * 1024);
  // Read again for every byte, the large head costs seconds; room for a sanitizer build on a
  // loaded machine, where both vary.
  EXPECT_LT(large, small * 4 + std::chrono::milliseconds(250))
      << "small head: " << small.count() << " ns, large head: " << large.count() << " ns";
}

}  // namespace
}  // namespace trevio
