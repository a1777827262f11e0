// Destination classes of bounce paths and the equality of the workstation events.
#include <gtest/gtest.h>

#include "core/models/AXEvent.h"
#include "core/models/BounceDestination.h"
#include "core/models/FileEvent.h"
#include "core/models/HostApp.h"
#include "core/models/SaveAnchor.h"

namespace trevio {
namespace {

TEST(BounceDestinationTest, TheFirstRuleThatHoldsWins) {
  struct Case {
    const char* path;
    const char* home;
    const char* expected;
  };
  // Cloud storage is checked first, anywhere in the path and case-sensitively, so a Dropbox folder
  // on an external volume still counts as cloud and "Google Drive" matches as the start of a
  // folder name. Next only paths starting with "/Volumes/" are external, then the home prefix,
  // else other. An empty home is a prefix of every path, so "/Volumes" and relative paths then
  // count as home, while an empty path with a real home is other.
  const Case cases[] = {
      {"/Users/a/Library/CloudStorage/OneDrive/Mix.wav", "/Users/a", "cloud_storage"},
      {"/Volumes/Ext/Dropbox/Mix.wav", "/Users/a", "cloud_storage"},
      {"/Users/a/Library/Mobile Documents/com~apple~CloudDocs/x", "/Users/a", "cloud_storage"},
      {"/Users/a/Google Drive (me@x.com)/Mix.wav", "/Users/a", "cloud_storage"},
      {"/Users/a/Google Drivefolder", "/Users/a", "cloud_storage"},
      {"/Users/a/dropbox/Mix.wav", "/Users/a", "home"},  // case-sensitive
      {"/Volumes/Ext/Bounces", "/Users/a", "external_volume"},
      {"/Volumes/", "/Users/a", "external_volume"},
      {"/Volumes", "/Users/a", "other"},
      {"/Volumes", "", "home"},
      {"/Users/a/Music/Mix.wav", "/Users/a", "home"},
      {"/Users/ab/Music", "/Users/a", "home"},  // a plain prefix, no separator check
      {"/tmp/Mix.wav", "/Users/a", "other"},
      {"", "/Users/a", "other"},
      {"relative/Mix.wav", "", "home"},
  };
  for (const auto& c : cases) {
    // classify returns the destination label, compared directly with the expected text.
    EXPECT_EQ(BounceDestination::classify(c.path, c.home), c.expected)
        << c.path << " with home " << c.home;
  }
}

TEST(WorkstationEventsTest, EqualityIsByCaseAndPayload) {
  EXPECT_EQ(WorkspaceEvent{WorkspaceEvent::Terminated{5}},
            WorkspaceEvent{WorkspaceEvent::Terminated{5}});
  EXPECT_NE(WorkspaceEvent{WorkspaceEvent::Terminated{5}},
            WorkspaceEvent{WorkspaceEvent::Deactivated{5}});
  using Drift = DAWProfile::CustomDialogAssessment::Drift;
  EXPECT_NE((AXEvent{AXEvent::DialogRecognitionDrift{Drift::title, "A"}}),
            (AXEvent{AXEvent::DialogRecognitionDrift{Drift::title, "B"}}));
  // Same path and number but a different kind makes file events unequal.
  EXPECT_NE((FileEvent{"/a.wav", 7, FileEvent::Kind::created}),
            (FileEvent{"/a.wav", 7, FileEvent::Kind::renamed}));
  EXPECT_EQ(SessionInfo{}, SessionInfo{});
  // An explicit empty second field does not equal the default one.
  EXPECT_NE(SessionInfo{}, (SessionInfo{std::nullopt, ""}));
  // A known version differs from none.
  EXPECT_NE((HostApp{1, "com.ableton.live", "Live", std::nullopt}),
            (HostApp{1, "com.ableton.live", "Live", "12.0"}));
}

TEST(WorkstationEventsTest, AnAnchorsPathJoinsFolderAndName) {
  EXPECT_EQ((SaveAnchor{"/Users/a/Bounces", "Mix.wav"}).path(), "/Users/a/Bounces/Mix.wav");
  // With an empty folder the path is the name alone, without a leading slash.
  EXPECT_EQ((SaveAnchor{"", "Mix"}).path(), "Mix");
}

}  // namespace
}  // namespace trevio
