#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace trevio {

// The deepest nesting of arrays and objects in any JSON the application reads. No document it
// reads comes near it; the decoders that walk a document recurse once per level, so a deeper
// one (a damaged file, a hostile local process) would overflow the stack.
inline constexpr int kJSONNestingLimit = 256;

// nlohmann's parse, with nesting deeper than the limit refused as malformed text is. Every JSON
// the application reads (files, replies, frames, settings) goes through one of these.
// Throws nlohmann::json::exception: a parse_error, or an out_of_range for a number too large.
nlohmann::json parseJSON(std::string_view text);
// The discarded value (`is_discarded()`) where parseJSON would throw.
nlohmann::json parseJSONOrDiscarded(std::string_view text);
inline nlohmann::json parseJSONOrDiscarded(const char* first, const char* last) {
  return parseJSONOrDiscarded(std::string_view(first, static_cast<std::size_t>(last - first)));
}

// The offset of the first bracket that opens a level deeper than `limit`, or none. Brackets
// inside strings do not count. Exact for well-formed JSON; malformed text fails to parse at or
// before the first place this count could go wrong.
std::optional<std::size_t> firstBracketNestedBeyond(std::string_view text, int limit);

}  // namespace trevio
