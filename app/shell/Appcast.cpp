/*
 * Parses an appcast feed into AppcastItem values with a streaming XML reader and picks the newest
 * release above the running version. Version comparison splits each string into runs of digits and
 * runs of letters, drops every other character, and compares the runs pairwise: numbers by value
 * with leading zeros ignored, letters by byte order. newestUpdate uses that comparison both to
 * filter against the current version and to choose among the remaining items.
 */
#include "app/shell/Appcast.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <cctype>

#include "core/models/Error.h"

namespace trevio {
namespace {

// Surrounding whitespace is trimmed; invalid text or any scheme other than http or https leaves
// the field empty.
std::optional<QUrl> webURL(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http")) return std::nullopt;
  return url;
}

struct Token {
  bool numeric = false;
  std::string_view text;
};

// For example, "1.10b2" gives the runs 1, 10, b, 2: a separator is skipped, and a switch between
// digit and letter ends a run.
std::vector<Token> tokens(std::string_view version) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < version.size()) {
    const auto c = static_cast<unsigned char>(version[i]);
    if (!std::isalnum(c)) {
      ++i;
      continue;
    }
    const bool numeric = std::isdigit(c) != 0;
    std::size_t end = i;
    while (end < version.size()) {
      const auto d = static_cast<unsigned char>(version[end]);
      if (!std::isalnum(d) || (std::isdigit(d) != 0) != numeric) break;
      ++end;
    }
    out.push_back({numeric, version.substr(i, end - i)});
    i = end;
  }
  return out;
}

// Leading zeros are stripped but one digit is kept, so "000" becomes "0". After that, the shorter
// string is the smaller number, and strings of equal length compare by text, which matches numeric
// order. For example, "010" against "9" compares "10" with "9" and gives 1. Numbers of any length
// work, since nothing is converted to an integer.
int compareNumbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::vector<AppcastItem> parseAppcast(const QByteArray& xml) {
  std::vector<AppcastItem> items;
  QXmlStreamReader reader(xml);
  // Set only between an item's start and end tags; elements outside any item are skipped.
  std::optional<AppcastItem> item;
  while (!reader.atEnd()) {
    reader.readNext();
    // When an item closes, displayVersion falls back to version, and an item whose version is
    // still empty is dropped.
    if (reader.isEndElement() && reader.name() == u"item" && item) {
      if (item->displayVersion.empty()) item->displayVersion = item->version;
      if (!item->version.empty()) items.push_back(std::move(*item));
      item.reset();
      continue;
    }
    if (!reader.isStartElement()) continue;
    const auto name = reader.name();
    if (name == u"item") {
      item = AppcastItem{};
    } else if (!item) {
      continue;
    } else if (name == u"enclosure") {
      const auto attributes = reader.attributes();
      // Names are compared as local names, so a namespace prefix on the attribute does not matter.
      for (const auto& attribute : attributes) {
        const QString value = attribute.value().toString();
        if (attribute.name() == u"url") item->downloadURL = webURL(value);
        if (attribute.name() == u"version") item->version = value.trimmed().toStdString();
        if (attribute.name() == u"shortVersionString") {
          item->displayVersion = value.trimmed().toStdString();
        }
      }
    } else if (name == u"version") {
      item->version = reader.readElementText().trimmed().toStdString();
    } else if (name == u"shortVersionString") {
      item->displayVersion = reader.readElementText().trimmed().toStdString();
    } else if (name == u"title") {
      item->title = reader.readElementText().trimmed().toStdString();
    } else if (name == u"link") {
      item->infoURL = webURL(reader.readElementText());
    }
  }
  // Items read before a parse error are discarded, because the function throws instead of
  // returning them.
  if (reader.hasError()) {
    throw Error::decoding("The update feed is not valid XML: " +
                          reader.errorString().toStdString());
  }
  return items;
}

int compareVersions(std::string_view a, std::string_view b) {
  const auto left = tokens(a);
  const auto right = tokens(b);
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    const Token& l = left[i];
    const Token& r = right[i];
    // At the same position a number outranks letters; for example, "1.0.1" against "1.0.b" gives
    // 1.
    if (l.numeric != r.numeric) return l.numeric ? 1 : -1;
    const int order = l.numeric ? compareNumbers(l.text, r.text)
                                : (l.text < r.text ? -1 : (l.text == r.text ? 0 : 1));
    if (order != 0) return order;
  }
  if (left.size() == right.size()) return 0;
  // The longer one goes on: with a number it is a later release, with letters a pre-release.
  if (left.size() > right.size()) return left[common].numeric ? 1 : -1;
  return right[common].numeric ? -1 : 1;
}

std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items,
                                        std::string_view currentVersion) {
  std::optional<AppcastItem> newest;
  for (const auto& item : items) {
    // Only strictly newer items qualify, and among equal versions the first one seen is kept,
    // because a replacement needs a result above zero.
    if (compareVersions(item.version, currentVersion) <= 0) continue;
    if (!newest || compareVersions(item.version, newest->version) > 0) newest = item;
  }
  return newest;
}

}  // namespace trevio
