#pragma once

#include <string>
#include <string_view>

namespace trevio {

// Lower-cases UTF-8 text: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals, with
// the special forms of U+0130 (to "i" and a combining dot) and the Kelvin and Angstrom signs.
// Bytes that are not valid UTF-8 pass through unchanged.
std::string lowercased(std::string_view text);

// Removes tabs and the Unicode space separators (category Zs) from both ends; line breaks
// stay.
std::string trimmingWhitespace(std::string_view text);

}  // namespace trevio
