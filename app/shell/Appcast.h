#pragma once

#include <QByteArray>
#include <QUrl>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trevio {

// One release offered by the update feed.
struct AppcastItem {
  std::string title;
  std::string version;         // the build it carries, compared with ours
  std::string displayVersion;  // what the user sees; the build when the feed names none
  std::optional<QUrl> downloadURL;
  std::optional<QUrl> infoURL;  // the release's page

  bool operator==(const AppcastItem&) const = default;
};

// The items of an appcast: an RSS feed whose items carry an "enclosure" element, with the
// versions as its attributes "version" and "shortVersionString" or as child elements of those
// names (in any namespace). Items without a version are left out. Throws Error when the
// document is not well-formed XML.
std::vector<AppcastItem> parseAppcast(const QByteArray& xml);

// Orders two versions: runs of digits compare as numbers, runs of letters as text, other
// characters only separate; when one runs out, the longer is newer unless it goes on with
// letters ("1.0b1" is older than "1.0", "1.0.1" newer). Negative, zero or positive.
int compareVersions(std::string_view a, std::string_view b);

// The newest item whose version is newer than `currentVersion`, if any.
std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items,
                                        std::string_view currentVersion);

}  // namespace trevio
