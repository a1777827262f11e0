/*
 * Builds the text frames sent on the cable socket and reads the frames received on it. Outgoing
 * frames are ordered JSON written by jsonString(), and their "identifier" and "data" are JSON
 * texts nested as strings. Incoming text is parsed once into an object, and the helpers then check
 * single members by exact type and text.
 */
#include "app/daemon/PresenceFrames.h"

#include "app/daemon/CompactJSON.h"
#include "core/models/JSONParse.h"

namespace trevio {
namespace {

std::optional<nlohmann::json> parseObject(std::string_view text) {
  auto parsed = parseJSONOrDiscarded(text);
  // Anything that is not an object, such as an array, gives nothing.
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member that is missing or is not a string counts as a mismatch.
bool isString(const nlohmann::json* value, std::string_view expected) {
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

std::string cableCommandFrame(std::string_view command, std::string_view identifier) {
  nlohmann::ordered_json frame;
  frame["command"] = std::string(command);
  frame["identifier"] = std::string(identifier);
  return jsonString(frame);
}

std::string cableSubscribeFrame(std::string_view identifier) {
  return cableCommandFrame("subscribe", identifier);
}

std::string cableUnsubscribeFrame(std::string_view identifier) {
  return cableCommandFrame("unsubscribe", identifier);
}

std::string cablePerformFrame(std::string_view action, std::string_view identifier) {
  nlohmann::ordered_json frame;
  frame["command"] = "message";
  frame["identifier"] = std::string(identifier);
  // The action is spliced in unescaped. "refresh" gives the data string {"action":"refresh"}.
  frame["data"] = R"({"action":")" + std::string(action) + R"("})";
  return jsonString(frame);
}

std::string cableRelayFrame(const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json frame;
  frame["command"] = "message";
  frame["identifier"] = std::string(kPresenceIdentifier);
  // The payload is serialized first, then embedded as the "message" member of the relay data text.
  frame["data"] = R"({"action":"relay","message":)" + jsonString(payload) + "}";
  return jsonString(frame);
}

bool isConfirmSubscription(std::string_view text, std::string_view identifier) {
  const auto frame = parseObject(text);
  return frame && isString(member(*frame, "type"), "confirm_subscription") &&
         isString(member(*frame, "identifier"), identifier);
}

std::optional<nlohmann::json> cableMessagePayload(std::string_view text) {
  const auto frame = parseObject(text);
  // Any frame with a "type" member, whatever its value, is treated as control and gives no
  // payload.
  if (!frame || member(*frame, "type")) return std::nullopt;
  const auto* message = member(*frame, "message");
  if (!message || !message->is_object()) return std::nullopt;
  return *message;
}

std::optional<OpenFolderCommand> parseOpenFolderCommand(const nlohmann::json& payload,
                                                        std::string_view daemonId) {
  if (!payload.is_object() || !isString(member(payload, "type"), "command") ||
      !isString(member(payload, "daemonId"), daemonId) ||
      !isString(member(payload, "name"), "openFolder")) {
    return std::nullopt;
  }
  const auto* args = member(payload, "args");
  if (!args || !args->is_object()) return std::nullopt;
  const auto* path = member(*args, "path");
  if (!path || !path->is_string()) return std::nullopt;
  const auto* commandId = member(payload, "commandId");
  // The path must be a string, while a missing or non-string commandId becomes an empty string.
  return OpenFolderCommand{path->get<std::string>(), commandId && commandId->is_string()
                                                         ? commandId->get<std::string>()
                                                         : std::string()};
}

}  // namespace trevio
