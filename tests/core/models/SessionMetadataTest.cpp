// JSON values and the decoding of the bridge's snapshot file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/models/AbletonSessionMetadata.h"
#include "core/models/Error.h"
#include "core/models/JSONValue.h"

namespace trevio {
namespace {

// Shorthands for a JSONValue number or string in the tables below.
JSONValue number(double x) {
  return {JSONValue::Number{x}};
}
JSONValue string(std::string s) {
  return {JSONValue::String{std::move(s)}};
}

TEST(JSONValueTest, DecodesEveryKindAndKeepsBooleansApartFromNumbers) {
  // Decoding keeps true as a Bool rather than the number 1, and stores integer input as a Number.
  const auto decoded = JSONValue::decode(nlohmann::json::parse(R"([true, 1, "1", null])"));
  EXPECT_EQ(decoded,
            (JSONValue{JSONValue::Array{
                {{JSONValue::Bool{true}}, number(1.0), string("1"), {JSONValue::Null{}}}}}));
  // Numbers compare by value, so 1 and 1.0 are equal, while a Bool never equals a Number.
  EXPECT_EQ(number(1), number(1.0));
  EXPECT_NE(JSONValue{JSONValue::Bool{true}}, number(1));

  // The expected object lists "a" before "b" though the text has them the other way, so object
  // equality here does not depend on key order in the text.
  const auto object = JSONValue::decode(nlohmann::json::parse(R"({"b": {"c": []}, "a": -2.5})"));
  EXPECT_EQ(object, (JSONValue{JSONValue::Object{{
                        {"a", number(-2.5)},
                        {"b", {JSONValue::Object{{{"c", {JSONValue::Array{}}}}}}},
                    }}}));
}

TEST(JSONValueTest, EncodingGivesBackTheSameJSON) {
  const auto text = R"({"a":[true,null,"x",1,2.5,{"n":-3}]})";
  const auto value = JSONValue::decode(nlohmann::json::parse(text));
  // Whole-valued numbers encode without a fraction, so 1 and -3 print back as written and the dump
  // matches the input exactly.
  EXPECT_EQ(value.encode().dump(), text);
  // A JSONValue also converts to nlohmann::json directly, and that route round-trips too.
  EXPECT_EQ(JSONValue::decode(nlohmann::json(value)), value);
}

TEST(JSONValueTest, ABinaryValueIsUnsupported) {
  try {
    // A binary value has no JSON text form; decode throws the app's Error with this message.
    JSONValue::decode(nlohmann::json::binary({1, 2}));
    FAIL() << "decoded a binary value";
  } catch (const Error& e) {
    EXPECT_EQ(e.localizedDescription(), "Unsupported JSON value");
  }
}

TEST(AbletonSessionMetadataTest, DecodesTheSnapshotKeys) {
  const JSONValue plugins{JSONValue::Array{{string("Serum")}}};
  struct Case {
    const char* json;
    AbletonSessionMetadata expected;
  };
  // Expected values are {bpm, key, plugins}. Tempo rounds half away from zero (127.5 to 128, -0.5
  // to -1) and 0.49999999999999994 stays 0. A root note 0 to 11 names C to B and the trimmed scale
  // is lowercased, so 9 with "Minor" gives "A minor"; a trailing newline is not trimmed. A key
  // needs both parts, in range and non-blank, or it is dropped without error. Null acts as absent,
  // unknown keys are ignored and plugins keep any JSON shape.
  const Case cases[] = {
      {"{}", {}},
      {R"({"tempo": 120, "root_note": 9, "scale_name": "Minor", "plugins": ["Serum"]})",
       {120, "A minor", plugins}},
      {R"({"tempo": 127.5})", {128, {}, {}}},
      {R"({"tempo": 127.4999})", {127, {}, {}}},
      {R"({"tempo": 0.49999999999999994})", {0, {}, {}}},
      {R"({"tempo": -0.5})", {-1, {}, {}}},
      {R"({"tempo": 1e300})", {{}, {}, {}}},  // no whole number fits: no bpm
      {R"({"tempo": null, "scale_name": null, "root_note": null, "plugins": null})", {}},
      {R"({"root_note": 1, "scale_name": "  Dorian\t"})", {{}, "C# dorian", {}}},
      {R"({"root_note": 11, "scale_name": "Harmonic Minor"})", {{}, "B harmonic minor", {}}},
      {R"({"root_note": 0, "scale_name": "Major\n"})", {{}, "C major\n", {}}},
      {R"({"root_note": 0, "scale_name": "\u00a0\u3000Major"})", {{}, "C major", {}}},
      {R"({"root_note": 4.0, "scale_name": "PHRYGIAN"})", {{}, "E phrygian", {}}},
      {R"({"root_note": 12, "scale_name": "Minor"})", {}},
      {R"({"root_note": -1, "scale_name": "Minor"})", {}},
      {R"({"root_note": 0})", {}},
      {R"({"root_note": 0, "scale_name": "   "})", {}},
      {R"({"scale_name": "Minor"})", {}},
      {R"({"plugins": []})", {{}, {}, JSONValue{JSONValue::Array{}}}},
      {R"({"plugins": {"a": 1}})", {{}, {}, JSONValue{JSONValue::Object{{{"a", number(1)}}}}}},
      {R"({"tempo": 90, "other": "ignored"})", {90, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(AbletonSessionMetadata::fromJSON(c.json), c.expected);
  }
}

TEST(AbletonSessionMetadataTest, FailsAsAWholeOnMalformedSnapshots) {
  // Wrong types, a fractional root note, a non-object top level and broken text fail the whole
  // decode; a root note of 12 merely drops the key, whereas 1e30 is an error.
  for (const char* json : {
           R"({"tempo": "120"})",
           R"({"tempo": true})",
           R"({"scale_name": 3})",
           R"({"root_note": 4.5})",
           R"({"root_note": "4"})",
           R"({"root_note": true})",
           R"({"root_note": 1e30})",
           R"([1, 2])",
           R"("tempo")",
           "",
           "{",
           R"({"tempo": 120,})",
       }) {
    SCOPED_TRACE(json);
    try {
      AbletonSessionMetadata::fromJSON(json);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      // Every failure, from parsing or from types, is reported in NSCocoaErrorDomain.
      EXPECT_EQ(e.domain(), "NSCocoaErrorDomain");
    }
  }
}

}  // namespace
}  // namespace trevio
