#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace trevio {

// A URL (RFC 3986 reference): web addresses such as an import's form page or a song page,
// and file locations. Two URLs are equal when their texts are equal, character for character;
// nothing is normalised.
class URL {
 public:
  // Parses an absolute URL or a relative reference. No value for an empty text, characters
  // outside the URL character set (spaces, non-ASCII, quotes, ...), a malformed percent
  // escape, an invalid scheme or a non-numeric port.
  static std::optional<URL> parse(std::string_view text);

  // The file URL of an absolute path ("file:///Applications/Ableton%20Live%2012.app"), or
  // no value for a relative path.
  static std::optional<URL> fileURL(std::string_view path);

  const std::string& string() const { return text_; }
  const std::optional<std::string>& scheme() const { return scheme_; }
  const std::optional<std::string>& host() const { return host_; }
  const std::optional<int>& port() const { return port_; }
  // The path as written (percent escapes kept).
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The path with its percent escapes decoded: the file-system path of a file URL.
  std::string decodedPath() const;

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  URL() = default;

  std::string text_;
  std::optional<std::string> scheme_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

std::ostream& operator<<(std::ostream& os, const URL& url);

// Decodes %XX escapes; a malformed escape stays as written.
std::string percentDecoded(std::string_view text);

}  // namespace trevio
