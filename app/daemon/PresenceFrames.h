#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace trevio {

// The two channels of the presence socket, as fixed texts: the service echoes them in its
// confirmations, which are compared as text.
inline constexpr std::string_view kPresenceIdentifier = R"({"channel":"PresenceChannel"})";
inline constexpr std::string_view kDesktopIdentifier =
    R"({"channel":"UserPresenceChannel","platform":"desktop"})";

// Frames sent: compact JSON objects whose "identifier" and "data" are JSON texts in strings.
std::string cableCommandFrame(std::string_view command, std::string_view identifier);
std::string cableSubscribeFrame(std::string_view identifier);
std::string cableUnsubscribeFrame(std::string_view identifier);
// "data" is {"action":"<action>"}, the name inserted as given.
std::string cablePerformFrame(std::string_view action, std::string_view identifier);
// A "relay" message on the presence channel carrying `payload` as a JSON object.
std::string cableRelayFrame(const nlohmann::ordered_json& payload);

// Frames received. Text that is not a JSON object counts as no.
bool isConfirmSubscription(std::string_view text, std::string_view identifier);
// The "message" object of a message frame; nothing for control frames (any with a "type").
std::optional<nlohmann::json> cableMessagePayload(std::string_view text);

struct OpenFolderCommand {
  std::string path;
  std::string commandId;  // empty when the command had none (or not as text)
  bool operator==(const OpenFolderCommand&) const = default;
};

// An "openFolder" command addressed to this installation, with a text "path" in its "args".
std::optional<OpenFolderCommand> parseOpenFolderCommand(const nlohmann::json& payload,
                                                        std::string_view daemonId);

}  // namespace trevio
