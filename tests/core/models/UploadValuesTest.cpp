// Analytics values from the web service's events, and the equality rules of upload values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/models/AnalyticsValue.h"
#include "core/models/BounceDraft.h"
#include "core/models/Error.h"
#include "core/models/History.h"
#include "core/models/TrevioAPIValues.h"

namespace trevio {
namespace {

// Shorthands for a JSONValue number or string in the tables below.
JSONValue number(double x) {
  return {JSONValue::Number{x}};
}
JSONValue string(std::string s) {
  return {JSONValue::String{std::move(s)}};
}

TEST(ServerAnalyticsEventTest, PropertiesConvertByKind) {
  const double inf = std::numeric_limits<double>::infinity();
  // 2^63 as a double, one past the largest int64.
  const double twoTo63 = 9223372036854775808.0;
  struct Case {
    const char* label;
    JSONValue json;
    std::optional<AnalyticsValue> expected;
  };
  // A number becomes int64 only when it is whole and fits, so -0.0 gives int64 0 while 2^63,
  // values below -2^63 and infinities stay doubles. An array converts only when every element is a
  // string, keeping order and allowing empty; a mixed array, an object or null gives no value.
  const Case cases[] = {
      {"bool", {JSONValue::Bool{true}}, AnalyticsValue(true)},
      {"string", string("x"), AnalyticsValue("x")},
      {"whole number", number(3.0), AnalyticsValue(std::int64_t{3})},
      {"fraction", number(3.5), AnalyticsValue(3.5)},
      {"negative zero", number(-0.0), AnalyticsValue(std::int64_t{0})},
      {"smallest int64", number(-twoTo63),
       AnalyticsValue(std::numeric_limits<std::int64_t>::min())},
      {"2^63", number(twoTo63), AnalyticsValue(twoTo63)},
      {"below -2^63", number(-twoTo63 * 2), AnalyticsValue(-twoTo63 * 2)},
      {"infinity", number(inf), AnalyticsValue(inf)},
      {"-infinity", number(-inf), AnalyticsValue(-inf)},
      {"empty array", {JSONValue::Array{}}, AnalyticsValue(std::vector<std::string>{})},
      {"strings",
       {JSONValue::Array{{string("b"), string("a")}}},
       AnalyticsValue(std::vector<std::string>{"b", "a"})},
      {"mixed array", {JSONValue::Array{{string("a"), number(1)}}}, std::nullopt},
      {"object", {JSONValue::Object{{{"a", number(1)}}}}, std::nullopt},
      {"null", {JSONValue::Null{}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each value is the only property "p" of an event; a value that cannot convert leaves the
    // properties empty rather than failing.
    const ServerAnalyticsEvent event{"e", {{"p", c.json}}};
    const auto properties = event.analyticsProperties();
    if (c.expected) {
      EXPECT_EQ(properties, (AnalyticsProperties{{"p", *c.expected}}));
    } else {
      EXPECT_TRUE(properties.empty());
    }
  }
  // NaN is checked apart from the table because two NaN values never compare equal; here it must
  // still arrive as a Double.
  const double nan = std::nan("");
  const auto fromNaN = ServerAnalyticsEvent{"e", {{"p", number(nan)}}}.analyticsProperties();
  ASSERT_EQ(fromNaN.size(), 1u);
  const auto* d = std::get_if<AnalyticsValue::Double>(&fromNaN.at("p").value);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(std::isnan(d->value));
}

TEST(ServerAnalyticsEventTest, EveryConvertibleEntryIsKept) {
  const ServerAnalyticsEvent event{
      "song_filed", {{"a", number(1)}, {"b", {JSONValue::Null{}}}, {"c", string("x")}}};
  // Only "b", whose null cannot convert, is dropped; the other entries keep their keys and
  // converted values.
  EXPECT_EQ(event.analyticsProperties(), (AnalyticsProperties{{"a", std::int64_t{1}}, {"c", "x"}}));
}

TEST(UploadValuesTest, EqualityKeepsKindsApart) {
  // Values compare by kind as well as content: int 1 differs from double 1.0 and true from int 1,
  // string arrays compare in order, and two NaNs are unequal.
  EXPECT_NE(AnalyticsValue(std::int64_t{1}), AnalyticsValue(1.0));
  EXPECT_NE(AnalyticsValue(std::nan("")), AnalyticsValue(std::nan("")));
  EXPECT_EQ(AnalyticsValue(std::vector<std::string>{}), AnalyticsValue(std::vector<std::string>{}));
  EXPECT_NE(AnalyticsValue(std::vector<std::string>{"a", "b"}),
            AnalyticsValue(std::vector<std::string>{"b", "a"}));
  EXPECT_NE(AnalyticsValue(true), AnalyticsValue(std::int64_t{1}));

  // An absent optional does not equal a present false.
  EXPECT_NE((AttachServerError{"m", "c", std::nullopt}), (AttachServerError{"m", "c", false}));
  EXPECT_NE((FileReadyOutcome{FileReadyOutcome::Ready{"/a.wav"}}),
            (FileReadyOutcome{FileReadyOutcome::Ready{"/b.wav"}}));
  // Different cases compare unequal, even when neither carries a payload.
  EXPECT_NE(FileReadyOutcome{FileReadyOutcome::Vanished{}},
            FileReadyOutcome{FileReadyOutcome::TimedOut{}});
  EXPECT_EQ(ImportEvent{ImportEvent::Progress{0.5}}, ImportEvent{ImportEvent::Progress{0.5}});
  const auto edit = *URL::parse("https://trevio.app/imports/1/edit");
  // Events of different cases never compare equal.
  EXPECT_NE(ImportEvent{ImportEvent::Progress{0.5}},
            (ImportEvent{ImportEvent::Done{CreateImportResult{"1", edit}}}));

  // An unset inode differs from an inode of 0.
  const HistoryRecord record{"/a.wav", std::nullopt, {}, {}, {}, {}};
  HistoryRecord withInode = record;
  withInode.inode = 0;
  EXPECT_NE(record, withInode);

  // Every field takes part in a draft's equality: changing only daw, or only setting
  // intendedFilename to an empty string, makes them differ.
  const BounceDraft draft{"/a.wav", std::nullopt, {}, DAWProfile::ID::abletonLive};
  BounceDraft other = draft;
  other.daw = DAWProfile::ID::logicPro;
  EXPECT_NE(draft, other);
  // Reset to the original so the next check varies a single field.
  other = draft;
  other.intendedFilename = "";
  EXPECT_NE(draft, other);
}

TEST(UploadValuesTest, UploadStateRawValuesAreExact) {
  // allCases lists the cases in this fixed order.
  EXPECT_EQ(allCases<UploadState>(),
            (std::array<UploadState, 4>{UploadState::uploading, UploadState::uploaded,
                                        UploadState::dismissed, UploadState::failed}));
  EXPECT_EQ(fromRawValue<UploadState>("uploaded"), UploadState::uploaded);
  EXPECT_EQ(rawValue(UploadState::dismissed), "dismissed");
  // Parsing needs an exact, case-sensitive raw value: a prefix, another word, empty text and
  // "Uploaded" all give nullopt.
  for (const char* text : {"pending", "upload", "", "Uploaded"}) {
    EXPECT_EQ(fromRawValue<UploadState>(text), std::nullopt) << text;
  }
}

TEST(UploadValuesTest, ABounceDraftIsNamedByItsLastPathComponent) {
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"/Users/a/Mix.wav", "Mix.wav"}, {"/Users/a/Bounces/", "Bounces"}, {"Mix", "Mix"}}) {
    // fileName follows lastPathComponent, so a trailing slash is dropped and a bare name comes
    // back whole.
    EXPECT_EQ((BounceDraft{path, {}, {}, DAWProfile::ID::abletonLive}).fileName(), name);
  }
}

}  // namespace
}  // namespace trevio
