/*
 * Parses URL text into parts by peeling components off in a fixed order: fragment, query, scheme,
 * authority, and whatever remains is the path. Each part is checked against the URL character set
 * with isValidPart, and the original text is kept whole for string() and equality. fileURL
 * percent-encodes a path and then goes through parse, and decodedPath and percentDecoded undo the
 * escapes.
 */
#include "core/models/URL.h"

#include <cctype>
#include <cstddef>

namespace trevio {
namespace {

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

bool isSubDelimiter(char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}

// Every character of `part` is one of `extra`, unreserved, a sub-delimiter or a well-formed
// percent escape.
bool isValidPart(std::string_view part, std::string_view extra) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '%') {
      if (i + 2 >= part.size() || !isHex(part[i + 1]) || !isHex(part[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isUnreserved(c) || isSubDelimiter(c) || extra.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

bool isValidScheme(std::string_view s) {
  if (s.empty() || std::isalpha(static_cast<unsigned char>(s[0])) == 0) return false;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// Assumes c is a hex digit, which each caller checks with isHex first.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  URL url;
  url.text_ = std::string(text);
  std::string_view rest = text;

  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (!isValidPart(fragment, ":@/?")) return std::nullopt;
    url.fragment_ = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    if (!isValidPart(query, ":@/?")) return std::nullopt;
    url.query_ = std::string(query);
    rest = rest.substr(0, question);
  }
  // A colon ends the scheme only if no '/' comes before it, so 'a/b:c' is all path while
  // 'mailto:x' has the scheme 'mailto'.
  if (const auto colon = rest.find(':');
      colon != std::string_view::npos &&
      rest.substr(0, colon).find('/') == std::string_view::npos) {
    const std::string_view scheme = rest.substr(0, colon);
    if (!isValidScheme(scheme)) return std::nullopt;
    url.scheme_ = std::string(scheme);
    rest = rest.substr(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // User info runs to the last '@' of the authority; it is checked but not stored.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      if (!isValidPart(authority.substr(0, at), ":")) return std::nullopt;
      authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    // A bracketed host keeps its brackets in host(), and after ']' only a port may follow.
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      if (!isValidPart(authority.substr(1, close - 1), ":")) return std::nullopt;
      host = authority.substr(0, close + 1);
      authority = authority.substr(close + 1);
      if (!authority.empty() && authority[0] != ':') return std::nullopt;
    } else {
      const auto colon = authority.find(':');
      host = authority.substr(0, colon);
      authority = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
      if (!isValidPart(host, "")) return std::nullopt;
    }
    url.host_ = std::string(host);
    if (authority.starts_with(':')) {
      const std::string_view port = authority.substr(1);
      // More than five digits cannot be a port, and this limit also keeps value from overflowing
      // int before the 65535 check.
      if (port.size() > 5) return std::nullopt;
      int value = 0;
      for (char c : port) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
        value = value * 10 + (c - '0');
      }
      // 'host:' with an empty port is accepted and leaves port() empty.
      if (!port.empty()) {
        if (value > 65535) return std::nullopt;
        url.port_ = value;
      }
    }
  }
  // Without '//', the whole remainder is the path, such as 'x' in 'mailto:x'.
  if (!isValidPart(rest, ":@/")) return std::nullopt;
  url.path_ = std::string(rest);
  return url;
}

std::optional<URL> URL::fileURL(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (char c : path) {
    if (isUnreserved(c) || c == '/' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' ||
        c == ')' || c == '*' || c == '+' || c == ',' || c == '=' || c == ':' || c == '@') {
      text += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      text += '%';
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0x0F];
    }
  }
  return parse(text);
}

std::string URL::decodedPath() const {
  return percentDecoded(path_);
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const URL& url) {
  return os << url.string();
}

}  // namespace trevio
