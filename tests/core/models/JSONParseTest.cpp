// The one JSON parse every reader uses: nesting past the limit is malformed text.
#include "core/models/JSONParse.h"

#include <gtest/gtest.h>

#include "core/models/AbletonSessionMetadata.h"
#include "core/models/Error.h"
#include "tests/support/core/InChildProcess.h"

namespace trevio {
namespace {

using testing::nestedJSON;

// Builds `levels` objects, each holding the next under key "a", around the number 1; for 2 this
// gives {"a":{"a":1}}, two levels deep.
std::string nestedObjects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

// An array of `count` empty arrays.
std::string siblings(std::size_t count) {
  std::string text = "[";
  // Every child sits at depth 2, so width never adds to depth: 3 gives [[],[],[]].
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "[]" : ",[]";
  return text + "]";
}

TEST(JSONParseTest, NestingUpToTheLimitParsesAndDeeperIsMalformed) {
  const std::size_t limit = kJSONNestingLimit;
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  // Brackets inside a string must not count toward depth, and escapes decide where a string ends.
  // The two backslash cases differ only in whether the quote after the backslash is escaped. Text
  // after a NUL byte is never read, so the deep arrays behind it are ignored.
  const Case cases[] = {
      {"arrays at the limit", nestedJSON(limit), true},
      {"arrays one past the limit", nestedJSON(limit + 1), false},
      {"objects at the limit", nestedObjects(limit), true},
      {"objects one past the limit", nestedObjects(limit + 1), false},
      {"arrays and objects mixed past the limit",
       nestedJSON(limit / 2, nestedObjects(limit / 2 + 1)), false},
      {"many siblings at one level", siblings(4 * limit), true},
      {"brackets inside a string", R"({"a":")" + std::string(10 * limit, '[') + R"("})", true},
      {"an escaped quote does not end the string",
       R"(["\")" + std::string(10 * limit, '{') + R"("])", true},
      {"an escaped backslash does end it", R"(["\\",)" + nestedJSON(limit) + "]", false},
      {"nothing after a NUL byte is read", std::string("[1]\0", 4) + nestedJSON(2 * limit), true},
      {"thirty thousand levels", nestedJSON(30'000), false},
      {"malformed text", "{\"a\":", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // parseJSONOrDiscarded reports a refusal as a discarded value rather than throwing.
    const nlohmann::json value = parseJSONOrDiscarded(c.text);
    EXPECT_EQ(!value.is_discarded(), c.parses);
    if (c.parses) {
      // Accepted text must give exactly what the plain nlohmann parse gives, so the depth check
      // changes only what is refused; parseJSON must return the same value.
      EXPECT_EQ(value, nlohmann::json::parse(c.text));
      EXPECT_EQ(parseJSON(c.text), value);
    } else {
      // parseJSON refuses with nlohmann's parse_error for both deep and malformed text, so callers
      // catch one type.
      EXPECT_THROW(parseJSON(c.text), nlohmann::json::parse_error);
    }
  }
}

TEST(JSONParseTest, TheRefusalNamesTheLimitAndWhereItWasPassed) {
  try {
    // The object's brace is one level and the 300 arrays follow it, so the limit is crossed
    // partway through the run of arrays.
    parseJSON(R"({"a": )" + nestedJSON(300) + "}");
    ADD_FAILURE() << "no error";
  } catch (const nlohmann::json::parse_error& e) {
    // The offset points into the run of arrays, 256 past the six-byte prefix, not at the end of
    // the text; the message names the limit.
    EXPECT_EQ(e.byte, 6u + 256u);
    EXPECT_NE(std::string(e.what()).find("nesting deeper than 256 levels"), std::string::npos);
  }
  // The result is the zero-based offset of the first bracket deeper than the limit: in "[[[]]]"
  // with limit 2, the third '[' at offset 2.
  EXPECT_EQ(firstBracketNestedBeyond("[[[]]]", 2), 2u);
  // Depth drops back to zero between the two groups, so neither group passes 2.
  EXPECT_EQ(firstBracketNestedBeyond("[[]][[]]", 2), std::nullopt);
}

// The snapshot's plugins are decoded recursively: a deep file is refused before that.
TEST(JSONParseTest, ADeeplyNestedSnapshotIsNotValidJSON) {
  testing::expectInChildProcess([] {
    try {
      // 100,000 arrays under "plugins" are far past the limit, so the text must be refused as
      // invalid JSON before any recursive decoding of plugins.
      AbletonSessionMetadata::fromJSON(R"({"tempo":120,"plugins":)" + nestedJSON(100'000) + "}");
    } catch (const Error& e) {
      // The child's verdict is true only when fromJSON throws this error; returning normally
      // counts as failure.
      return e.localizedDescription().starts_with("The snapshot is not valid JSON");
    }
    return false;
  });
}

}  // namespace
}  // namespace trevio
