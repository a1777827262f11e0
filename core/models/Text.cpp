/*
 * Lower-cases and trims UTF-8 text one scalar at a time. decodeAt reads the scalar that starts at
 * a byte offset and reports length zero for anything malformed, overlong, out of range or a
 * surrogate. lowercased re-encodes each decoded scalar through lowerScalar and append and copies
 * undecodable bytes one by one. trimmingWhitespace walks inward from both ends with isWhitespace
 * and stops at the first non-space or undecodable scalar.
 */
#include "core/models/Text.h"

#include <cstddef>
#include <cstdint>

namespace trevio {
namespace {

struct Decoded {
  char32_t scalar;
  std::size_t length;  // 0 when the bytes at the position are not valid UTF-8
};

// Requires i < text.size(). Example: bytes C3 A9 give lead bits 0x03, then (0x03 << 6) | 0x29 =
// 0xE9, with length 2.
Decoded decodeAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t scalar = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    scalar = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    scalar = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    scalar = lead & 0x07;
  } else {
    return {0, 0};
  }
  // A sequence cut off by the end of the text is rejected before any continuation byte is read.
  if (i + length > text.size()) return {0, 0};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
    scalar = (scalar << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, this is the smallest scalar each length may encode, so C0 80 (zero in two
  // bytes) is rejected as overlong.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (scalar < kSmallest[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    return {0, 0};
  }
  return {scalar, length};
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t lowerScalar(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;
  // Latin Extended-A pairs each capital with the next code point, and which parity is the capital
  // flips at 0x139 and 0x179, so 0x100 becomes 0x101 but 0x139 becomes 0x13A.
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x178) return 0xFF;
    const bool evenUpper = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (evenUpper && c % 2 == 0) return c + 1;
    if (oddUpper && c % 2 == 1) return c + 1;
    return c;
  }
  if (c == 0x386) return 0x3AC;
  // Greek accented capitals sit at fixed offsets from their lower-case forms, for example 0x388 +
  // 0x25 = 0x3AD.
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c == 0x1E9E) return 0xDF;
  if (c == 0x212A) return U'k';
  if (c == 0x212B) return 0xE5;
  return c;
}

bool isWhitespace(char32_t c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string lowercased(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decodeAt(text, i);
    if (d.length == 0) {
      // An invalid byte is copied alone and decoding resumes at the very next byte, so a broken
      // sequence passes through unchanged.
      out += text[i++];
      continue;
    }
    // U+0130 bypasses lowerScalar and becomes 'i' plus U+0307, growing from two bytes to three, so
    // the reserve above is only a starting size.
    if (d.scalar == 0x130) {
      out += 'i';
      append(out, 0x307);
    } else {
      append(out, lowerScalar(d.scalar));
    }
    i += d.length;
  }
  return out;
}

std::string trimmingWhitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decodeAt(text, begin);
    if (d.length == 0 || !isWhitespace(d.scalar)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last scalar.
    std::size_t lead = end - 1;
    while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const Decoded d = decodeAt(text, lead);
    // The step back from end stops at a lead byte but never passes begin, and the decoded scalar
    // must end exactly at end; a stray or truncated tail stops trimming and keeps those bytes.
    if (d.length != end - lead || !isWhitespace(d.scalar)) break;
    end = lead;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace trevio
