/*
 * Checks the helpers that build and read cable frames, with no socket involved. The tests cover
 * the exact text of subscribe, unsubscribe, perform and relay frames, and when a frame confirms a
 * subscription. They also cover which frames carry a page payload, that deeply nested input is
 * rejected without overflowing the stack, and which payloads are openFolder commands for this
 * installation. Expected strings are compared byte for byte, so key order and escaping are part of
 * what is tested.
 */
#include <gtest/gtest.h>

#include "app/daemon/PresenceFrames.h"
#include "tests/support/core/InChildProcess.h"

namespace trevio {
namespace {

const std::string kPresence = R"({"channel":"PresenceChannel"})";
const std::string kDesktop = R"({"channel":"UserPresenceChannel","platform":"desktop"})";

TEST(PresenceFramesTest, FramesAreJSONTextsInsideJSONStrings) {
  // 29 and 54 are the lengths of the identifiers written compactly, with no spaces. This matters
  // because a confirmation is matched against the identifier as text.
  EXPECT_EQ(kPresenceIdentifier.size(), 29u);
  EXPECT_EQ(kDesktopIdentifier.size(), 54u);
  // The identifier is itself JSON carried as a string, so its quotes appear escaped in the frame.
  EXPECT_EQ(cableSubscribeFrame(kPresenceIdentifier),
            R"({"command":"subscribe","identifier":"{\"channel\":\"PresenceChannel\"}"})");
  EXPECT_EQ(cableUnsubscribeFrame(kDesktopIdentifier),
            R"({"command":"unsubscribe","identifier":"{\"channel\":\"UserPresenceChannel\",)"
            R"(\"platform\":\"desktop\"}"})");
  // data is likewise a JSON text inside a string, holding the action name.
  EXPECT_EQ(cablePerformFrame("refresh", kDesktopIdentifier),
            R"({"command":"message","identifier":"{\"channel\":\"UserPresenceChannel\",)"
            R"(\"platform\":\"desktop\"}","data":"{\"action\":\"refresh\"}"})");

  nlohmann::ordered_json hello;
  hello["type"] = "hello";
  hello["daemonId"] = "D-1";
  hello["capabilities"] = {"openFolder"};
  // The relayed payload sits as an object under "message" in data, next to action "relay", and
  // keeps its ordered_json key order.
  EXPECT_EQ(cableRelayFrame(hello),
            R"({"command":"message","identifier":"{\"channel\":\"PresenceChannel\"}",)"
            R"("data":"{\"action\":\"relay\",\"message\":{\"type\":\"hello\",)"
            R"(\"daemonId\":\"D-1\",\"capabilities\":[\"openFolder\"]}}"})");

  // "/" is written escaped, inside the payload and again in the frame around it.
  nlohmann::ordered_json colocated;
  colocated["ring"] = "a/b";
  EXPECT_EQ(cableRelayFrame(colocated),
            R"({"command":"message","identifier":"{\"channel\":\"PresenceChannel\"}",)"
            R"("data":"{\"action\":\"relay\",\"message\":{\"ring\":\"a\\\/b\"}}"})");
  // A value that cannot be written at all becomes "{}".
  nlohmann::ordered_json broken;
  // "\xff" is not valid UTF-8. Only the message part becomes empty, and the frame with action
  // "relay" is still written.
  broken["ring"] = std::string("\xff");
  EXPECT_EQ(nlohmann::json::parse(cableRelayFrame(broken))["data"],
            R"({"action":"relay","message":{}})");
}

TEST(PresenceFramesTest, OnlyAConfirmationOfTheSameIdentifierConfirms) {
  struct Case {
    std::string text;
    bool confirms;
  };
  // Key order does not matter. A space inside the identifier text, a reject type, an identifier
  // given as an object, a missing identifier, a top-level array and non-JSON all fail to confirm.
  const Case cases[] = {
      {R"({"type":"confirm_subscription","identifier":")" +
           std::string(R"({\"channel\":\"PresenceChannel\"})") + R"("})",
       true},
      {R"({"identifier":"{\"channel\":\"PresenceChannel\"}","type":"confirm_subscription"})", true},
      {R"({"type":"confirm_subscription","identifier":"{\"channel\": \"PresenceChannel\"}"})",
       false},
      {R"({"type":"reject_subscription","identifier":"{\"channel\":\"PresenceChannel\"}"})", false},
      {R"({"type":"confirm_subscription","identifier":{"channel":"PresenceChannel"}})", false},
      {R"({"type":"confirm_subscription"})", false},
      {R"(["confirm_subscription"])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isConfirmSubscription(c.text, kPresenceIdentifier), c.confirms) << c.text;
  }
}

TEST(PresenceFramesTest, APayloadIsTheMessageObjectOfAFrameWithoutType) {
  struct Case {
    std::string text;
    std::optional<nlohmann::json> payload;
  };
  // A payload needs a frame with no "type" key at all (even a null type counts as present) and a
  // "message" that is an object. The identifier's value plays no part.
  const Case cases[] = {
      {R"({"identifier":"x","message":{"type":"web-hello"}})",
       nlohmann::json{{"type", "web-hello"}}},
      {R"({"type":"ping","message":1700000000})", std::nullopt},
      {R"({"type":null,"message":{"type":"web-hello"}})", std::nullopt},
      {R"({"message":"text"})", std::nullopt},
      {R"({"identifier":"x"})", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cableMessagePayload(c.text), c.payload) << c.text;
}

// A frame nested too deeply is ignored like any frame that is not a JSON object, instead of
// overflowing the stack: in a process of its own with a small stack.
TEST(PresenceFramesTest, AFrameNestedTooDeeplyIsIgnored) {
  // 100'000 levels of nesting, used once inside a message and once in an extra field of a
  // confirmation.
  const std::string deep = testing::nestedJSON(100'000);
  const std::string message = R"({"identifier":"{}","message":{"ring":)" + deep + "}}";
  const std::string confirmation =
      R"({"type":"confirm_subscription","identifier":"{}","extra":)" + deep + "}";
  // The child passes only if both calls reject their frame: no payload and no confirmation.
  testing::expectInChildProcess(
      [&] { return !cableMessagePayload(message) && !isConfirmSubscription(confirmation, "{}"); });
}

TEST(PresenceFramesTest, AnOpenFolderCommandMustBeForThisInstallation) {
  // Starts from a complete command and applies changes as a JSON merge patch, where a null value
  // removes its key. command({}) passes a null json, so is_object() skips the patch.
  const auto command = [](nlohmann::json changes) {
    nlohmann::json payload = {{"type", "command"},
                              {"daemonId", "D-1"},
                              {"name", "openFolder"},
                              {"args", {{"path", "/Band/Mixes"}}},
                              {"commandId", "c-9"}};
    if (changes.is_object()) payload.merge_patch(changes);
    return payload;
  };
  struct Case {
    const char* name;
    nlohmann::json payload;
    std::optional<OpenFolderCommand> expected;
  };
  // A missing or non-text commandId still yields a command, with an empty id. A wrong daemonId,
  // name or type, a non-text path, or args that are missing or not an object yield nothing.
  const Case cases[] = {
      {"complete", command({}), OpenFolderCommand{"/Band/Mixes", "c-9"}},
      {"no command id", command({{"commandId", nullptr}}), OpenFolderCommand{"/Band/Mixes", ""}},
      {"numeric command id", command({{"commandId", 7}}), OpenFolderCommand{"/Band/Mixes", ""}},
      {"another installation", command({{"daemonId", "D-2"}}), std::nullopt},
      {"another command", command({{"name", "deleteFolder"}}), std::nullopt},
      {"another type", command({{"type", "result"}}), std::nullopt},
      {"path not text", command({{"args", {{"path", 3}}}}), std::nullopt},
      {"no args", command({{"args", nullptr}}), std::nullopt},
      {"args not an object", command({{"args", "/Band"}}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseOpenFolderCommand(c.payload, "D-1"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace trevio
