// A snapshot file nested too deeply gives no snapshot, like any file that is not valid JSON,
// instead of overflowing the stack. The case runs in a child process with a small stack.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/observation/BridgeSocket.h"
#include "tests/app/observation/ObservationTesting.h"
#include "tests/support/core/InChildProcess.h"

namespace trevio {
namespace {

using testing::expectInChildProcess;
using testing::nestedJSON;

// Plays the bridge for one request on a loopback port: answers it with `reply`.
class OneReplyBridge {
 public:
  explicit OneReplyBridge(std::string reply) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, reply = std::move(reply)] {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return;
      char request[64];
      sockaddr_in peer{};
      socklen_t peerLength = sizeof peer;
      if (::recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&peer),
                     &peerLength) < 0) {
        return;
      }
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
    });
  }
  ~OneReplyBridge() {
    thread_.join();
    ::close(fd_);
  }

  BridgeEndpoint endpoint() const { return {"127.0.0.1", port_}; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(NestedSnapshotTest, ASnapshotFileNestedTooDeeplyGivesNoSnapshot) {
  testing::TempFolder folder;
  const std::string file = folder / "snapshot.json";
  std::ofstream(file) << R"({"tempo":120,"plugins":)" << nestedJSON(100'000) << "}";
  expectInChildProcess([&] {
    OneReplyBridge bridge(R"({"file":")" + file + R"("})");
    return BridgeSocket::fetchSnapshot(bridge.endpoint()) == std::nullopt;
  });
}

}  // namespace
}  // namespace trevio
