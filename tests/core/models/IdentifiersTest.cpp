// URL and UUID values: parsing, text forms and equality.
#include <gtest/gtest.h>

#include <set>

#include "core/models/URL.h"
#include "core/models/UUID.h"

namespace trevio {
namespace {

// Checks URL and UUID values: URL::parse keeps the exact input text and rejects malformed
// references, components and decodedPath are read from it, equality compares text, fileURL escapes
// an absolute path, and UUIDs parse without regard to case, print in upper case and come out of
// random() as version-4 identifiers.
TEST(URLTest, ParsesValidReferencesAndRejectsTheRest) {
  for (const char* text : {
           "https://trevio.app/imports/42/edit",
           "https://trevio.app:8443/songs/7?tab=files&x=%20y#top",
           "trevio://import/done?song_url=https%3A%2F%2Ftrevio.app%2Fsongs%2F7",
           "http://[::1]:3000/",
           "http://user:pw@localhost",
           "mailto:someone@example.com",
           "/relative/path",
           "file:///Applications/Ableton%20Live%2012%20Suite.app",
       }) {
    const auto url = URL::parse(text);
    ASSERT_TRUE(url.has_value()) << text;
    // string() returns the input unchanged, so parsing does not normalize.
    EXPECT_EQ(url->string(), text);
  }
  // Rejected: empty text, raw spaces, quotes or non-ASCII bytes, bad or cut-short percent escapes,
  // a non-numeric or out-of-range port such as 99999, a scheme starting with a digit, a second
  // fragment mark and an unclosed IPv6 bracket.
  for (const char* text : {
           "",
           "https://trevio.app/a b",
           "https://trevio.app/%zz",
           "https://trevio.app/%2",
           "https://trevio.app/caf\xC3\xA9",
           "https://trevio.app/\"x\"",
           "https://trevio.app:80a/",
           "https://trevio.app:99999/",
           "1https://trevio.app",
           "https://trevio.app/#a#b",
           "http://[::1/",
       }) {
    EXPECT_EQ(URL::parse(text), std::nullopt) << text;
  }
}

TEST(URLTest, ExposesItsComponents) {
  const auto url = *URL::parse("https://trevio.app:8443/songs/a%20b?tab=files#top");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), "trevio.app");
  EXPECT_EQ(url.port(), 8443);
  // path() keeps escapes; decodedPath() undoes them.
  EXPECT_EQ(url.path(), "/songs/a%20b");
  EXPECT_EQ(url.decodedPath(), "/songs/a b");
  EXPECT_EQ(url.query(), "tab=files");
  EXPECT_EQ(url.fragment(), "top");

  const auto relative = *URL::parse("songs/7");
  EXPECT_EQ(relative.scheme(), std::nullopt);
  EXPECT_EQ(relative.host(), std::nullopt);
  EXPECT_EQ(relative.path(), "songs/7");
}

TEST(URLTest, EqualityIsByText) {
  EXPECT_EQ(URL::parse("https://trevio.app/a"), URL::parse("https://trevio.app/a"));
  EXPECT_NE(URL::parse("https://trevio.app/a"), URL::parse("https://trevio.app/a/"));
  // A trailing slash or an upper-case scheme makes a different URL.
  EXPECT_NE(URL::parse("https://trevio.app/a"), URL::parse("HTTPS://trevio.app/a"));
}

TEST(URLTest, FileURLsEscapeThePath) {
  const auto url = URL::fileURL("/Applications/Ableton Live 12 Suite.app");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->string(), "file:///Applications/Ableton%20Live%2012%20Suite.app");
  EXPECT_EQ(url->decodedPath(), "/Applications/Ableton Live 12 Suite.app");
  // decodedPath restores the path exactly even with a space, '#', '?' and non-ASCII bytes in it.
  EXPECT_EQ(URL::fileURL("/Users/a/Caf\xC3\xA9 #1?.wav")->decodedPath(),
            "/Users/a/Caf\xC3\xA9 #1?.wav");
  // Only absolute paths become file URLs.
  EXPECT_EQ(URL::fileURL("relative"), std::nullopt);
}

TEST(UUIDTest, TextFormRoundTripsInUpperCase) {
  const auto id = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(UUID::parse(id->uuidString()), id);
  // Only the hyphenated 8-4-4-4-12 hex form parses: missing hyphens, a short group, another
  // separator, a non-hex digit or braces all fail.
  for (const char* text :
       {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"}) {
    EXPECT_EQ(UUID::parse(text), std::nullopt) << text;
  }
}

TEST(UUIDTest, RandomIdentifiersAreVersionFourAndDistinct) {
  std::set<UUID> seen;
  for (int i = 0; i < 100; ++i) {
    const UUID id = UUID::random();
    const std::string text = id.uuidString();
    // Offset 14 is the version digit and offset 19 the variant digit, which must be 8, 9, A or B.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(UUID::parse(text), id);
    seen.insert(id);
  }
  // The set size shows no duplicate in 100 draws.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace trevio
