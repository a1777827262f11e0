#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace trevio {

// One request to the local server, read strictly and literally: nothing is normalised beyond
// lower-cased header names and trimmed header lines.
struct LocalHTTPRequest {
  QString method;                      // as sent, case included
  QString path;                        // the request target as sent, query included
  QByteArray body;                     // every byte after the first blank line
  std::map<QString, QString> headers;  // lower-cased names; the last line of a name wins
  std::set<QString> repeatedHeaders;   // lower-cased names given on more than one line

  // Nothing when the head is not UTF-8 or its request line has fewer than two words. Bytes
  // without a blank line are all head.
  static std::optional<LocalHTTPRequest> parse(const QByteArray& bytes);

  // The "content-length" header as a decimal integer (sign allowed, negative kept); 0 when
  // absent or not exactly a number within the 64-bit range.
  std::int64_t contentLength() const;

  std::optional<QString> header(const QString& lowerCaseName) const;

  // Whether the "origin" header names one of `allowed`, compared as exact text. Two "origin"
  // lines name no page that can be trusted, so such a request counts as a foreign page's.
  bool hasAllowedOrigin(const std::set<QString>& allowed) const;

  bool operator==(const LocalHTTPRequest&) const = default;
};

// The request target's path and its query items. Items need a non-empty key and value; values
// are percent-decoded when that gives UTF-8 (kept as sent otherwise), keys never; a later item
// of the same key wins.
std::pair<QString, std::map<QString, QString>> splitPathAndQuery(const QString& target);

}  // namespace trevio
