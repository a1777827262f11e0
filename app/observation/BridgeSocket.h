#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/models/AbletonSessionMetadata.h"

namespace trevio {

// Where the bridge Remote Script inside Ableton Live listens.
struct BridgeEndpoint {
  std::string host = "127.0.0.1";
  std::uint16_t port = 11010;

  bool operator==(const BridgeEndpoint&) const = default;
};

// The system's side of the bridge's datagram protocol. Every call blocks (never on the main
// thread), opens its own socket and answers nothing on any failure.
namespace BridgeSocket {

// Sends `command` as one datagram and reads at most one reply of at most `capacity` bytes from
// that same address and port, waiting `timeoutSeconds` for it.
std::optional<std::string> request(const std::string& command, std::size_t capacity,
                                   const std::string& host, std::uint16_t port,
                                   double timeoutSeconds);

// "snapshot": the reply names a JSON file that holds the open Live set's state; it is read
// only when it is a regular file of this user of at most 8 MiB.
std::optional<AbletonSessionMetadata> fetchSnapshot(const BridgeEndpoint& endpoint = {});

// "version": the version the loaded script reports; nothing when it reports none.
std::optional<std::int64_t> fetchVersion(const BridgeEndpoint& endpoint = {});

}  // namespace BridgeSocket

// Whether something holds the bridge's port: true exactly when binding it fails.
bool bridgePortTaken(const BridgeEndpoint& endpoint = {});

}  // namespace trevio
