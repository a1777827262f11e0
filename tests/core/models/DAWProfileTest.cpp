// The workstation table, its lookups and the assessment of custom export dialogs.
#include "core/models/DAWProfile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace trevio {
namespace {

using ID = DAWProfile::ID;
using Drift = DAWProfile::CustomDialogAssessment::Drift;
using Arrival = DAWProfile::Stabilization::Arrival;

// Pins the fixed table of four workstation profiles and the lookups over it: DAWProfile::all holds
// them in a set order, profile(id) and the named accessors return references into that same table,
// raw values parse exactly, and profileForBundleID matches lower-cased bundle identifiers by
// prefix. The last tests run DialogStrategy::assess against a Window whose test callback records
// each element it is asked for, so the table checks both the outcome and where probing stops. A
// stock save panel is not assessed at all.
TEST(DAWProfileTest, TheFourProfilesAreTheFixedTable) {
  const auto& all = DAWProfile::all();
  ASSERT_EQ(all.size(), 4u);
  // Comparing addresses proves the accessors return the table's own entries.
  EXPECT_EQ(&all[0], &DAWProfile::abletonLive());
  EXPECT_EQ(&all[3], &DAWProfile::proTools());

  struct Row {
    ID id;
    const char* raw;
    const char* name;
    const char* prefix;
    DAWProfile::MetadataStrategy metadata;
    DAWProfile::ProjectIdentityStrategy identity;
    DAWProfile::Stabilization stabilization;
    DAWProfile::EarlyFormTrigger trigger;
    bool quietFlip;
    DAWProfile::RenderEndWitness witness;
  };
  using M = DAWProfile::MetadataStrategy;
  using P = DAWProfile::ProjectIdentityStrategy;
  using T = DAWProfile::EarlyFormTrigger;
  const DAWProfile::RenderEndWitness none{DAWProfile::RenderEndWitness::None{}};
  const Row rows[] = {
      {ID::abletonLive,
       "ableton_live",
       "Ableton Live",
       "com.ableton.live",
       M::abletonBridge,
       P::axDocument,
       {Arrival::atomicRename, 2, 600},
       T::aadFile,
       false,
       none},
      {ID::logicPro,
       "logic_pro",
       "Logic Pro",
       "com.apple.logic10",
       M::none,
       P::axDocument,
       {Arrival::growInPlace, 6, 3600},
       T::progressWindow,
       true,
       none},
      {ID::flStudio,
       "fl_studio",
       "FL Studio",
       "com.image-line.flstudio",
       M::none,
       P::windowTitle,
       {Arrival::growInPlace, 6, 3600},
       T::fileAppearance,
       false,
       {DAWProfile::RenderEndWitness::RenderWindow{"Rendering"}}},
      {ID::proTools,
       "pro_tools",
       "Pro Tools",
       "com.avid.protools",
       M::none,
       P::axDocument,
       {Arrival::growInPlace, 6, 3600},
       T::fileAppearance,
       true,
       none},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const Row& row = rows[i];
    const DAWProfile& p = all[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(p.id, row.id);
    EXPECT_EQ(rawValue(p.id), row.raw);
    EXPECT_EQ(p.displayName, row.name);
    // Each profile has exactly one bundle prefix.
    EXPECT_EQ(p.bundlePrefixes, std::vector<std::string>{row.prefix});
    EXPECT_EQ(p.metadata, row.metadata);
    EXPECT_EQ(p.projectIdentity, row.identity);
    EXPECT_EQ(p.stabilization, row.stabilization);
    EXPECT_EQ(p.earlyFormTrigger, row.trigger);
    EXPECT_EQ(p.quietFlipEnabled, row.quietFlip);
    EXPECT_EQ(p.renderEndWitness, row.witness);
    EXPECT_EQ(&DAWProfile::profile(row.id), &p);
  }
  const DAWProfile::DialogStrategy stock{DAWProfile::DialogStrategy::StockSavePanel{}};
  EXPECT_EQ(all[0].dialogStrategy, stock);
  EXPECT_EQ(all[1].dialogStrategy, stock);
  EXPECT_EQ(all[2].dialogStrategy, stock);
  // Only proTools has a custom dialog: a title, a field identifier and two signature identifiers,
  // probed in this order.
  EXPECT_EQ(all[3].dialogStrategy, (DAWProfile::DialogStrategy{DAWProfile::DialogStrategy::Custom{
                                       "Bounce Mix", "Name", {"bncp", "offl"}}}));
  EXPECT_EQ(DAWProfile::Stabilization::atomicRenameStandard(),
            (DAWProfile::Stabilization{Arrival::atomicRename, 2, 600}));
}

TEST(DAWProfileTest, EqualityComparesEveryField) {
  DAWProfile copy = DAWProfile::abletonLive();
  EXPECT_EQ(copy, DAWProfile::abletonLive());
  // quietFlipEnabled is compared too, so equality is not limited to the ID.
  copy.quietFlipEnabled = true;
  EXPECT_NE(copy, DAWProfile::abletonLive());
}

TEST(DAWProfileTest, RawValuesMatchExactly) {
  EXPECT_EQ(allCases<ID>(),
            (std::array<ID, 4>{ID::abletonLive, ID::logicPro, ID::flStudio, ID::proTools}));
  EXPECT_EQ(fromRawValue<ID>("fl_studio"), ID::flStudio);
  // Matching is exact: case, separator, empty text and trailing whitespace all fail.
  for (const char* text : {"Ableton_live", "ableton-live", "", "ableton_live "}) {
    EXPECT_EQ(fromRawValue<ID>(text), std::nullopt) << text;
  }
  EXPECT_EQ(rawValue(Drift::title), "title");
  EXPECT_EQ(fromRawValue<Drift>("structure"), Drift::structure);
  EXPECT_EQ(fromRawValue<Drift>("Title"), std::nullopt);
}

TEST(DAWProfileTest, BundleLookupLowerCasesAndMatchesPrefixes) {
  struct Case {
    const char* bundleID;
    std::optional<ID> expected;
  };
  const Case cases[] = {
      {"com.ableton.live", ID::abletonLive},
      {"com.Ableton.LIVE", ID::abletonLive},
      {"com.ableton.live.12", ID::abletonLive},
      {"com.ableton.livesuite", ID::abletonLive},  // a plain prefix, no separator check
      {"com.apple.logic10", ID::logicPro},
      {"COM.APPLE.LOGIC10", ID::logicPro},
      {"com.apple.logic1", std::nullopt},
      {"com.image-line.flstudio", ID::flStudio},
      {"com.avid.protools.2024", ID::proTools},
      {"com.ableton", std::nullopt},
      {"xcom.ableton.live", std::nullopt},
      {"", std::nullopt},
  };
  // The bundle ID is lower-cased and must start with a stored prefix: com.apple.logic1 is too
  // short, xcom.ableton.live does not start with one, and the empty string matches nothing.
  for (const auto& c : cases) {
    const DAWProfile* p = DAWProfile::profileForBundleID(c.bundleID);
    EXPECT_EQ(p ? std::optional(p->id) : std::nullopt, c.expected) << c.bundleID;
  }
}

// A window for the assessment: its elements, and a record of which were asked for.
struct Window {
  std::set<std::string> elements;
  std::vector<std::string> asked;

  // The callback captures this, so the Window must stay alive and in place while assess runs; each
  // probe is appended to asked before the lookup.
  std::function<bool(const std::string&)> test() {
    return [this](const std::string& id) {
      asked.push_back(id);
      return elements.contains(id);
    };
  }
};

TEST(DAWProfileTest, AssessmentFollowsTheWholeOutcomeTable) {
  using Strategy = DAWProfile::DialogStrategy;
  const Strategy withSignatures{Strategy::Custom{"Bounce Mix", "Name", {"bncp", "offl"}}};
  const Strategy noSignatures{Strategy::Custom{"Bounce Mix", "Name", {}}};
  const std::optional<std::string> matching = "Bounce Mix";
  const std::optional<std::string> other = "bounce mix";
  struct Case {
    const char* label;
    const Strategy* strategy;
    std::set<std::string> elements;
    std::optional<std::string> title;
    bool armable;
    std::optional<Drift> drift;
    std::vector<std::string> asked;
  };
  // With no signatures, arming needs the field and an exact, case-sensitive title, with no drift.
  // With signatures, a missing field stops probing and gives structure drift only under the
  // matching title; all signatures present arm the panel, with title drift for a different or
  // absent title; a missing signature stops probing there and arms with structure drift under the
  // matching title, otherwise neither arms nor drifts.
  const Case cases[] = {
      {"none/found/title", &noSignatures, {"Name"}, matching, true, {}, {"Name"}},
      {"none/missing/title", &noSignatures, {}, matching, false, {}, {"Name"}},
      {"none/found/other", &noSignatures, {"Name"}, other, false, {}, {"Name"}},
      {"none/missing/untitled", &noSignatures, {}, std::nullopt, false, {}, {"Name"}},
      {"some/missing/title",
       &withSignatures,
       {"bncp", "offl"},
       matching,
       false,
       Drift::structure,
       {"Name"}},
      {"some/missing/other", &withSignatures, {"bncp", "offl"}, other, false, {}, {"Name"}},
      {"some/all/title",
       &withSignatures,
       {"Name", "bncp", "offl"},
       matching,
       true,
       {},
       {"Name", "bncp", "offl"}},
      {"some/all/other",
       &withSignatures,
       {"Name", "bncp", "offl"},
       other,
       true,
       Drift::title,
       {"Name", "bncp", "offl"}},
      {"some/all/untitled",
       &withSignatures,
       {"Name", "bncp", "offl"},
       std::nullopt,
       true,
       Drift::title,
       {"Name", "bncp", "offl"}},
      {"some/first missing/title",
       &withSignatures,
       {"Name", "offl"},
       matching,
       true,
       Drift::structure,
       {"Name", "bncp"}},
      {"some/second missing/title",
       &withSignatures,
       {"Name", "bncp"},
       matching,
       true,
       Drift::structure,
       {"Name", "bncp", "offl"}},
      {"some/one missing/other",
       &withSignatures,
       {"Name", "bncp"},
       other,
       false,
       {},
       {"Name", "bncp", "offl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // asked starts empty so it shows only this call's probes.
    Window window{c.elements, {}};
    const auto result = c.strategy->assess(c.title, window.test());
    EXPECT_EQ(result, (DAWProfile::CustomDialogAssessment{c.armable, c.drift}));
    EXPECT_EQ(window.asked, c.asked);
  }
}

TEST(DAWProfileTest, TheStockPanelIsNotAssessed) {
  Window window{{"Name"}, {}};
  // For a stock save panel assess returns no assessment and never calls the callback.
  EXPECT_EQ(DAWProfile::abletonLive().dialogStrategy.assess("Export", window.test()), std::nullopt);
  EXPECT_TRUE(window.asked.empty());
}

}  // namespace
}  // namespace trevio
