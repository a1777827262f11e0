#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/JSONValue.h"

namespace trevio {

// What the bridge Remote Script tells about the Ableton Live set that made a bounce.
struct AbletonSessionMetadata {
  std::optional<std::int64_t> bpm;   // the tempo rounded to whole beats per minute
  std::optional<std::string> key;    // "A minor", "C# dorian"
  std::optional<JSONValue> plugins;  // exactly as the bridge reported them

  // Decodes the bridge's snapshot file: one JSON object with the optional keys "tempo"
  // (number), "scale_name" (string), "root_note" (integer) and "plugins" (any); null counts
  // as absent. Throws Error (a decoding error) for malformed JSON, a top level that is not an
  // object or a present key of the wrong type. A tempo whose rounded value does not fit a
  // 64-bit integer gives no bpm.
  static AbletonSessionMetadata fromJSON(std::string_view bytes);

  // The root note's name (0 = "C" ... 11 = "B", sharps only), a space and the scale name
  // trimmed and lower-cased; no value for a root outside 0-11 or a missing or blank scale.
  static std::optional<std::string> keyName(std::optional<std::int64_t> rootNote,
                                            const std::optional<std::string>& scaleName);

  bool operator==(const AbletonSessionMetadata&) const = default;
};

std::ostream& operator<<(std::ostream& os, const AbletonSessionMetadata& metadata);

}  // namespace trevio
