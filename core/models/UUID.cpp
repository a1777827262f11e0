/*
 * Creates, parses and prints 16-byte identifiers. random fills the bytes from std::random_device
 * and stamps the version 4 and variant bits. parse reads the dashed 36-character form in either
 * case, and uuidString writes it back in upper case.
 */
#include "core/models/UUID.h"

#include <random>

namespace trevio {
namespace {

constexpr bool isDashPosition(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

UUID UUID::random() {
  thread_local std::random_device source;
  UUID id;
  // Each 32-bit draw fills four bytes, lowest byte first, so 16 bytes take four draws.
  for (std::size_t i = 0; i < id.bytes.size(); i += 4) {
    const auto word = static_cast<std::uint32_t>(source());
    for (std::size_t k = 0; k < 4; ++k)
      id.bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UUID id;
  std::size_t byte = 0;
  // Dashes fall at 8, 13, 18 and 23 and leave even-length hex runs, so text[i + 1] stays in range
  // and 32 digits fill exactly 16 bytes.
  for (std::size_t i = 0; i < text.size();) {
    if (isDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return id;
}

std::string UUID::uuidString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const UUID& id) {
  return os << id.uuidString();
}

}  // namespace trevio
