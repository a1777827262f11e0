// The pure helpers decide which files count as a bounce and how events are labelled; a slip
// here takes the wrong file or drops the right one.
#include <gtest/gtest.h>

#include "tests/core/features/capture/CaptureHarness.h"

namespace trevio::capture_test {
namespace {

// Only the last extension is removed, and only an audio one in any case: "Mix.wav.wav" gives
// "Mix.wav", while "Mix.wav.tmp" and "Mix.opus" stay whole, and a leading folder is kept.
TEST(CaptureHelpers, BounceStemRemovesOnlyOneAudioExtensionInAnyCase) {
  struct Case {
    const char* name;
    const char* stem;
  };
  for (const Case& c : {
           Case{"Mix.WAV", "Mix"},
           Case{"Mix.Aiff", "Mix"},
           Case{"Mix.wav.wav", "Mix.wav"},
           Case{"Mix.caf", "Mix"},
           Case{"Mix.txt", "Mix.txt"},
           Case{"Mix.opus", "Mix.opus"},
           Case{"Mix", "Mix"},
           Case{"Mix.wav.tmp", "Mix.wav.tmp"},
           Case{"/Users/a/Bounces/Mix.mp3", "/Users/a/Bounces/Mix"},
       }) {
    EXPECT_EQ(CaptureFeature::bounceStem(c.name), c.stem) << c.name;
  }
}

// Matching is case-sensitive, and the recordings folder itself ("Samples/Recorded" with no file)
// does not count.
TEST(CaptureHelpers, ScratchPathsAreRecordingsAndAbletonCachesSpelledExactly) {
  struct Case {
    const char* path;
    bool scratch;
  };
  for (const Case& c : {
           Case{"/Users/a/Music/Ableton/User Library/Samples/Recorded/Take 1.wav", true},
           Case{"/Users/a/Library/Caches/Ableton/Cache/Mix.wav", true},
           Case{"/Users/a/Music/Samples/Recorded", false},
           Case{"/Users/a/Music/samples/recorded/Take.wav", false},
           Case{"/Users/a/library/caches/ableton/Mix.wav", false},
           Case{"/Users/a/Music/Bounces/Mix.wav", false},
       }) {
    EXPECT_EQ(CaptureFeature::isScratchPath(c.path), c.scratch) << c.path;
  }
}

TEST(CaptureHelpers, BasePropertiesNameTheWorkstationAndItsVersionOrUnknown) {
  State state;
  state.daws[kLive] = tracked(liveHost());
  state.daws[kProTools] = tracked(proToolsHost());  // no version
  EXPECT_EQ(CaptureFeature::analyticsBaseProperties(kLive, state),
            (AnalyticsProperties{{"daw", "ableton_live"}, {"daw_version", "12.1"}}));
  EXPECT_EQ(CaptureFeature::analyticsBaseProperties(kProTools, state),
            (AnalyticsProperties{{"daw", "pro_tools"}, {"daw_version", "unknown"}}));
  // Logic Pro is not tracked in the state at all and still gets "unknown".
  EXPECT_EQ(CaptureFeature::analyticsBaseProperties(kLogic, state),
            (AnalyticsProperties{{"daw", "logic_pro"}, {"daw_version", "unknown"}}));
}

// The input is given in a scrambled order; the result follows raw value, not the order given.
TEST(CaptureHelpers, CandidatesAreOrderedByRawValueSoFLStudioPrecedesLogicPro) {
  const auto ordered = CaptureFeature::inCandidateOrder({{kProTools, bounces("d")},
                                                         {kLogic, bounces("a")},
                                                         {kFL, bounces("b")},
                                                         {kLive, bounces("c")}});
  std::vector<ID> ids;
  for (const auto& c : ordered) ids.push_back(c.first);
  EXPECT_EQ(ids, (std::vector<ID>{kLive, kFL, kLogic, kProTools}));
}

TEST(CaptureHelpers, ExportingMeansSomeWorkstationIsNotIdle) {
  State state;
  EXPECT_FALSE(state.isExporting());
  // Tracked workstations that are all idle are still not exporting.
  state.daws[kLive] = tracked(liveHost());
  state.daws[kLogic] = tracked(logicHost());
  EXPECT_FALSE(state.isExporting());
  state.daws[kLogic].detection = finalizing("/Users/a/Mix.wav", bounces("Mix.wav"));
  EXPECT_TRUE(state.isExporting());
}

TEST(CaptureHelpers, WitnessRawValuesAreExact) {
  EXPECT_EQ(fromRawValue<Witness>("aad_file"), Witness::aadFile);
  EXPECT_EQ(fromRawValue<Witness>("progress_window"), Witness::progressWindow);
  // Raw values match exactly: upper case and the empty string give no witness.
  EXPECT_EQ(fromRawValue<Witness>("AAD_FILE"), std::nullopt);
  EXPECT_EQ(fromRawValue<Witness>(""), std::nullopt);
}

TEST(CaptureHelpers, RenderFolderIsBelowTheHomeFolderOfTheSeam) {
  // aadDirectory follows the home folder set here.
  ScopedHomeDirectory home("/Users/a");
  EXPECT_EQ(CaptureFeature::aadDirectory(), "/Users/a/Library/Caches/Cleanup At Startup");
}

}  // namespace
}  // namespace trevio::capture_test
