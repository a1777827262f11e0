#include "app/observation/BridgeSocket.h"

#include "app/platform/FileContents.h"
#include "core/models/JSONParse.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

namespace trevio {
namespace {

constexpr std::size_t snapshotReplyCapacity = 65'536;
constexpr double snapshotTimeout = 0.75;
constexpr std::size_t versionReplyCapacity = 256;
constexpr double versionTimeout = 0.4;
// Far above any Live set's state, far below what would hurt to hold.
constexpr std::size_t snapshotFileLimit = 8 * 1024 * 1024;

sockaddr_in addressOf(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = ::inet_addr(host.c_str());
  return address;
}

// The reply to "snapshot": the path of the file the script has just written.
struct SnapshotRef {
  std::string file;
};

std::optional<SnapshotRef> decodeSnapshotRef(const std::string& bytes) {
  const auto json = parseJSONOrDiscarded(bytes);
  if (!json.is_object()) return std::nullopt;
  auto file = json.find("file");
  if (file == json.end() || !file->is_string()) return std::nullopt;
  return SnapshotRef{file->get<std::string>()};
}

// The reply to "version"; a missing or null "v" is a script without a version.
struct VersionReply {
  std::optional<std::int64_t> v;
};

std::optional<VersionReply> decodeVersionReply(const std::string& bytes) {
  const auto json = parseJSONOrDiscarded(bytes);
  if (!json.is_object()) return std::nullopt;
  auto v = json.find("v");
  if (v == json.end() || v->is_null()) return VersionReply{};
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  if (!v->is_number_integer()) return std::nullopt;
  return VersionReply{v->get<std::int64_t>()};
}

}  // namespace

std::optional<std::string> BridgeSocket::request(const std::string& command, std::size_t capacity,
                                                 const std::string& host, std::uint16_t port,
                                                 double timeoutSeconds) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(timeoutSeconds);
  timeout.tv_usec = static_cast<suseconds_t>(
      static_cast<std::int32_t>((timeoutSeconds - std::floor(timeoutSeconds)) * 1'000'000));
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const sockaddr_in address = addressOf(host, port);
  // Connected, the socket hears only the bridge's own address and port: the kernel drops any
  // other sender's datagrams.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, command.data(), command.size(), 0) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<char> buffer(capacity, 0);
  const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::optional<AbletonSessionMetadata> BridgeSocket::fetchSnapshot(const BridgeEndpoint& endpoint) {
  const auto reply =
      request("snapshot", snapshotReplyCapacity, endpoint.host, endpoint.port, snapshotTimeout);
  if (!reply) return std::nullopt;
  const auto ref = decodeSnapshotRef(*reply);
  if (!ref) return std::nullopt;
  // The script owns the file: it is only read. The reply may name anything; only this user's
  // regular files up to the limit are.
  const auto bytes = readFileContents(ref->file, snapshotFileLimit, FileOwner::thisUser);
  if (!bytes) return std::nullopt;
  try {
    return AbletonSessionMetadata::fromJSON(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> BridgeSocket::fetchVersion(const BridgeEndpoint& endpoint) {
  const auto reply =
      request("version", versionReplyCapacity, endpoint.host, endpoint.port, versionTimeout);
  if (!reply) return std::nullopt;
  const auto decoded = decodeVersionReply(*reply);
  if (!decoded) return std::nullopt;
  return decoded->v;
}

bool bridgePortTaken(const BridgeEndpoint& endpoint) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = addressOf(endpoint.host, endpoint.port);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return !bound;
}

}  // namespace trevio
