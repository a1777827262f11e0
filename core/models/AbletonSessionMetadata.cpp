/*
 * Turns the bridge's snapshot bytes into session metadata. Each key is checked on its own: one
 * present key of the wrong type fails the whole decode, while an absent or null key just leaves
 * its field empty. The root note and scale name are collected separately and combined at the end
 * by keyName, which yields a key only when both are usable.
 */
#include "core/models/AbletonSessionMetadata.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/models/Error.h"
#include "core/models/JSONParse.h"
#include "core/models/Numeric.h"
#include "core/models/Text.h"

namespace trevio {
namespace {

// The member `key` unless it is absent or null.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // A null counts as absent, so "tempo": null gives no bpm rather than a type error.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Error wrongType(const char* key, const char* expected) {
  return Error::decoding(std::string("The snapshot's \"") + key + "\" is not " + expected);
}

}  // namespace

AbletonSessionMetadata AbletonSessionMetadata::fromJSON(std::string_view bytes) {
  nlohmann::json json;
  try {
    json = parseJSON(bytes);
  } catch (const nlohmann::json::exception& e) {
    // Parser errors are rethrown as decoding Errors, so callers only ever catch Error.
    throw Error::decoding(std::string("The snapshot is not valid JSON: ") + e.what());
  }
  if (!json.is_object()) throw Error::decoding("The snapshot is not a JSON object");

  AbletonSessionMetadata metadata;
  if (const auto* tempo = member(json, "tempo")) {
    if (!tempo->is_number()) throw wrongType("tempo", "a number");
    // For example, a tempo of 120.6 is stored as 121.
    metadata.bpm = roundedInt64(tempo->get<double>());
  }
  std::optional<std::string> scaleName;
  if (const auto* scale = member(json, "scale_name")) {
    if (!scale->is_string()) throw wrongType("scale_name", "a string");
    scaleName = scale->get<std::string>();
  }
  std::optional<std::int64_t> rootNote;
  if (const auto* root = member(json, "root_note")) {
    // An integer, also when written with a zero fraction (5.0); 5.5 or a number beyond the
    // 64-bit range is not one.
    if (root->is_number_integer() && !root->is_number_unsigned()) {
      rootNote = root->get<std::int64_t>();
    } else if (root->is_number_unsigned()) {
      const auto u = root->get<std::uint64_t>();
      // A value above the int64 maximum cannot be narrowed, so it counts as the wrong type.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw wrongType("root_note", "an integer");
      rootNote = static_cast<std::int64_t>(u);
    } else if (root->is_number_float()) {
      // A float is accepted only when it holds a whole number: 5.0 gives 5, while 5.5 gives no
      // value and throws.
      rootNote = exactInt64(root->get<double>());
      if (!rootNote) throw wrongType("root_note", "an integer");
    } else {
      throw wrongType("root_note", "an integer");
    }
  }
  // A root such as 12 does not throw here; it just leaves the key empty.
  metadata.key = keyName(rootNote, scaleName);
  if (const auto* plugins = member(json, "plugins")) metadata.plugins = JSONValue::decode(*plugins);
  return metadata;
}

std::optional<std::string> AbletonSessionMetadata::keyName(
    std::optional<std::int64_t> rootNote, const std::optional<std::string>& scaleName) {
  static constexpr std::array<const char*, 12> kNotes = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};
  // For example, root 9 with scale " Minor " gives "A minor".
  if (!rootNote || *rootNote < 0 || *rootNote > 11) return std::nullopt;
  if (!scaleName) return std::nullopt;
  const std::string scale = trimmingWhitespace(*scaleName);
  if (scale.empty()) return std::nullopt;
  return std::string(kNotes[static_cast<std::size_t>(*rootNote)]) + " " + lowercased(scale);
}

}  // namespace trevio
