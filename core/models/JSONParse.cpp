/*
 * Keeps nlohmann's parser away from deeply nested input. A single pass counts the brackets that
 * open outside strings and reports the first one past the limit. Both parse entry points run this
 * pass before handing the text to nlohmann. parseJSON turns a hit into the same parse_error a
 * syntax error gives, and parseJSONOrDiscarded turns it into the discarded value.
 */
#include "core/models/JSONParse.h"

#include <string>

namespace trevio {

std::optional<std::size_t> firstBracketNestedBeyond(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside a string only escapes and the closing quote matter, so a quoted "[" or an escaped \"
    // never changes the depth.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '\0':
        return std::nullopt;  // nlohmann's parse reads no further than a NUL byte
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // The depth includes the bracket just opened, so with a limit of 256 the 257th unclosed
        // bracket returns its offset.
        if (++depth > limit) return i;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

nlohmann::json parseJSON(std::string_view text) {
  // Refused before parsing: nothing that deep is ever built.
  if (const auto offset = firstBracketNestedBeyond(text, kJSONNestingLimit)) {
    // The reported position is the zero-based offset plus one.
    throw nlohmann::json::parse_error::create(
        101, *offset + 1,
        "syntax error while parsing value - nesting deeper than " +
            std::to_string(kJSONNestingLimit) + " levels",
        nullptr);
  }
  return nlohmann::json::parse(text.begin(), text.end());
}

nlohmann::json parseJSONOrDiscarded(std::string_view text) {
  if (firstBracketNestedBeyond(text, kJSONNestingLimit)) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace trevio
