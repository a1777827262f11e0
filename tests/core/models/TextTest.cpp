// Text helpers, checked number conversions and the home-folder seam.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/models/HomeDirectory.h"
#include "core/models/Numeric.h"
#include "core/models/Text.h"
#include "core/runtime/IssueReporter.h"

namespace trevio {
namespace {

TEST(TextTest, LowerCasing) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Case mapping covers Latin, Greek and Cyrillic; İ becomes i plus a combining dot, growing from
  // two bytes to three, and the Kelvin sign maps to ASCII k. Characters without a lowercase form,
  // and text holding an invalid byte, come back unchanged.
  const Case cases[] = {
      {"Harmonic MINOR", "harmonic minor"},
      {"\xC3\x89OLIEN", "\xC3\xA9olien"},                        // ÉOLIEN
      {"\xC5\x81ydian", "\xC5\x82ydian"},                        // Łydian
      {"\xCE\x94\xCE\xA9", "\xCE\xB4\xCF\x89"},                  // ΔΩ
      {"\xD0\x9C\xD0\x98\xD0\x9D", "\xD0\xBC\xD0\xB8\xD0\xBD"},  // МИН
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ
      {"\xE2\x84\xAA", "k"},                                     // Kelvin sign
      {"\xC3\x97\xC3\x9F", "\xC3\x97\xC3\x9F"},                  // × and ß stay
      {"bad\xFF"
       "byte",
       "bad\xFF"
       "byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercased(c.text), c.expected) << c.text;
}

TEST(TextTest, TrimmingTakesSpaceSeparatorsAndTabsButNotLineBreaks) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Unicode space separators are trimmed along with tabs, but a newline at either end is kept;
  // inner spaces stay, and text made only of spaces becomes empty.
  const Case cases[] = {
      {"  Minor\t", "Minor"},
      {"\xC2\xA0Minor\xE3\x80\x80", "Minor"},  // no-break space, ideographic space
      {"\xE2\x80\x83Minor\xE2\x80\xAF", "Minor"},
      {"Minor\n", "Minor\n"},
      {"\nMinor", "\nMinor"},
      {"Harmonic Minor", "Harmonic Minor"},
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimmingWhitespace(c.text), c.expected) << c.text;
}

TEST(NumericTest, ConversionsToInt64AreChecked) {
  const double inf = std::numeric_limits<double>::infinity();
  // 2^63, one past the largest int64, so its negative is exactly int64's minimum.
  const double twoTo63 = 9223372036854775808.0;
  struct Case {
    double x;
    std::optional<std::int64_t> exact;
    std::optional<std::int64_t> rounded;
  };
  // exactInt64 accepts only whole values; roundedInt64 rounds halves away from zero, so 119.5
  // gives 120 and -0.5 gives -1. Both refuse 2^63, infinities and NaN, and both turn -0.0 into 0.
  const Case cases[] = {
      {3.0, 3, 3},
      {-0.0, 0, 0},
      {119.5, std::nullopt, 120},
      {-0.5, std::nullopt, -1},
      {120.49, std::nullopt, 120},
      {-twoTo63, std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int64_t>::min()},
      {twoTo63, std::nullopt, std::nullopt},
      {inf, std::nullopt, std::nullopt},
      {-inf, std::nullopt, std::nullopt},
      {std::nan(""), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exactInt64(c.x), c.exact) << c.x;
    EXPECT_EQ(roundedInt64(c.x), c.rounded) << c.x;
  }
}

TEST(HomeDirectoryTest, TestsSetTheirOwnHome) {
  {
    // The home set here lasts until the block ends, then the previous one returns.
    ScopedHomeDirectory home("/Users/test");
    EXPECT_EQ(homeDirectory(), "/Users/test");
    // With no name given, the user name is the home's last component.
    EXPECT_EQ(userName(), "test");
    {
      // An explicit user name overrides that, and the removable-media folders are built from it.
      ScopedHomeDirectory inner("/home/other", "ada");
      EXPECT_EQ(homeDirectory(), "/home/other");
      EXPECT_EQ(removableMediaFolders(),
                (std::vector<std::string>{"/media/ada", "/run/media/ada"}));
    }
    // Leaving the inner scope restores the outer home and its user name.
    EXPECT_EQ(homeDirectory(), "/Users/test");
    EXPECT_EQ(userName(), "test");
  }
  // The collector must exist before the read so it catches the report.
  IssueCollector issues;
  // With no home set, the read yields an empty string and reports an issue instead of failing.
  EXPECT_EQ(homeDirectory(), "");
  EXPECT_EQ(issues.messages(),
            std::vector<std::string>{"The home directory was read before it was set"});
}

}  // namespace
}  // namespace trevio
