/*
 * Parses raw bytes from the local server into a LocalHTTPRequest and reads typed values back out
 * of it. parse() splits the head from the body at the first blank line, requires the head to be
 * strict UTF-8, and fills method, path, headers and repeatedHeaders. contentLength(), header() and
 * hasAllowedOrigin() then read only those fields. splitPathAndQuery() works on the path text by
 * itself, and percentDecoded() decodes only query values.
 */
#include "app/daemon/LocalHTTPRequest.h"

#include <QStringDecoder>
#include <QStringList>
#include <limits>

namespace trevio {
namespace {

// The CRLF pair that ends the last header line, followed by the empty line that ends the head.
const QByteArray kHeadEnd = "\r\n\r\n";

std::optional<QString> strictUTF8(const QByteArray& bytes) {
  // The decoder is stateless, so each call stands alone, and any malformed sequence sets
  // hasError(). Bytes such as a lone 0xFF therefore give nothing instead of replacement
  // characters.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Tab and the Unicode space separators only: a stray CR or LF stays part of its line.
bool isBlank(QChar c) {
  return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isBlank(text[start])) ++start;
  while (end > start && isBlank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

// Returns the digit's value for either case, so 'B' and 'b' both give 11, and -1 for anything
// else.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict percent decoding: every "%" must begin an escape of two hexadecimal digits and the
// decoded bytes must be UTF-8; otherwise nothing.
std::optional<QString> percentDecoded(const QString& value) {
  // Works on the UTF-8 bytes, so literal non-ASCII characters pass through unchanged, and only the
  // escapes must form valid UTF-8 together with them.
  const QByteArray in = value.toUtf8();
  QByteArray out;
  // Each escape of three bytes becomes one byte, so the output is never longer than the input.
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.append(in[i]);
      continue;
    }
    // A "%" needs two more bytes after it. "a%2F" passes (i = 1, 1 + 2 < 4), while "a%2" fails (1
    // + 2 >= 3).
    if (i + 2 >= in.size()) return std::nullopt;
    const int hi = hexValue(in[i + 1]);
    const int lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example "%2F" gives 2 * 16 + 15 = 47, which is "/".
    out.append(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return strictUTF8(out);
}

}  // namespace

std::optional<LocalHTTPRequest> LocalHTTPRequest::parse(const QByteArray& bytes) {
  // Finds the first blank line only; any later CRLFCRLF stays in the body.
  const qsizetype end = bytes.indexOf(kHeadEnd);
  const QByteArray head = end < 0 ? bytes : bytes.left(end);
  // Only the head must be UTF-8; the body keeps its raw bytes.
  const auto text = strictUTF8(head);
  if (!text) return std::nullopt;

  const QStringList lines = text->split(QStringLiteral("\r\n"));
  // Runs of spaces count as one separator, so "GET  /a HTTP/1.1" gives "GET" and "/a". Words after
  // the second, such as the version, are ignored.
  const QStringList words = lines.front().split(u' ', Qt::SkipEmptyParts);
  if (words.size() < 2) return std::nullopt;

  LocalHTTPRequest request;
  request.method = words[0];
  request.path = words[1];
  // With no blank line the body stays empty.
  if (end >= 0) request.body = bytes.mid(end + kHeadEnd.size());
  // Starts after the request line. Lines without a colon are skipped.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(u':');
    if (colon < 0) continue;
    const QString name = trimmedBlanks(lines[i].left(colon)).toLower();
    // The check runs before the assignment, so a name gets into repeatedHeaders only on its second
    // line. "Origin: a" then "origin: b" leaves "b" and marks "origin".
    if (request.headers.contains(name)) request.repeatedHeaders.insert(name);
    request.headers[name] = trimmedBlanks(lines[i].mid(colon + 1));
  }
  return request;
}

std::int64_t LocalHTTPRequest::contentLength() const {
  const auto value = header(QStringLiteral("content-length"));
  if (!value || value->isEmpty()) return 0;
  qsizetype i = 0;
  bool negative = false;
  if ((*value)[0] == u'+' || (*value)[0] == u'-') {
    negative = (*value)[0] == u'-';
    i = 1;
  }
  if (i == value->size()) return 0;
  // Accumulated as a negative number, so the most negative value fits too.
  std::int64_t n = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < value->size(); ++i) {
    const char16_t c = (*value)[i].unicode();
    if (c < u'0' || c > u'9') return 0;
    const int digit = c - u'0';
    // This refuses any digit that would take n * 10 - digit below the 64-bit minimum. Integer
    // division rounds toward zero, which is the ceiling for these negative values.
    if (n < (kMin + digit) / 10) return 0;
    n = n * 10 - digit;
  }
  if (negative) return n;
  // "9223372036854775808" reaches the minimum but has no positive counterpart, so it gives 0.
  // "-9223372036854775808" was already returned as is.
  if (n == kMin) return 0;
  return -n;
}

std::optional<QString> LocalHTTPRequest::header(const QString& lowerCaseName) const {
  // The lookup is exact, so the caller must pass a lower-case name to match the stored keys.
  const auto it = headers.find(lowerCaseName);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

bool LocalHTTPRequest::hasAllowedOrigin(const std::set<QString>& allowed) const {
  const auto origin = header(QStringLiteral("origin"));
  // A request with no "origin" header is refused, and so is one with several "origin" headers,
  // even when their values are allowed.
  return origin && !repeatedHeaders.contains(QStringLiteral("origin")) && allowed.contains(*origin);
}

std::pair<QString, std::map<QString, QString>> splitPathAndQuery(const QString& target) {
  // Only the first "?" splits the target; any later "?" stays in the query.
  const qsizetype mark = target.indexOf(u'?');
  if (mark < 0) return {target, {}};
  std::map<QString, QString> items;
  for (const QString& piece : target.mid(mark + 1).split(u'&', Qt::SkipEmptyParts)) {
    // Leading "=" are passed over; the key runs to the next "=", the value is the rest.
    qsizetype keyStart = 0;
    while (keyStart < piece.size() && piece[keyStart] == u'=') ++keyStart;
    const qsizetype equals = piece.indexOf(u'=', keyStart);
    if (equals < 0) continue;
    const QString key = piece.mid(keyStart, equals - keyStart);
    const QString value = piece.mid(equals + 1);
    if (key.isEmpty() || value.isEmpty()) continue;
    // For example "/a?x=1&==y=%2F&z=&w" gives path "/a" and the items x = "1" and y = "/". Here z
    // has an empty value and w has no "=", so both are dropped. A value such as "%zz" is kept
    // exactly as sent.
    items[key] = percentDecoded(value).value_or(value);
  }
  return {target.left(mark), std::move(items)};
}

}  // namespace trevio
