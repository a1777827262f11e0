// The readable forms that test failures show.
#include <gtest/gtest.h>

#include <sstream>

#include "core/models/AXEvent.h"
#include "core/models/AnalyticsValue.h"
#include "core/models/History.h"
#include "core/models/HostApp.h"
#include "core/models/TrevioAPIValues.h"

namespace trevio {
namespace {

// Renders any value through its operator<<, so each check pins the exact text a failing EXPECT
// shows.
template <class T>
std::string printed(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

TEST(PrintingTest, ValuesPrintTheirFieldsAndCases) {
  // Fields print as label: value, strings in quotes and an empty optional as nil.
  EXPECT_EQ(printed(HostApp{7, "com.ableton.live", "Live", std::nullopt}),
            R"(HostApp(pid: 7, bundleID: "com.ableton.live", name: "Live", version: nil))");
  // A variant case prints its case name with the payload's fields in parentheses.
  EXPECT_EQ(printed(WorkspaceEvent{WorkspaceEvent::Terminated{5}}), "terminated(pid: 5)");
  EXPECT_EQ(printed(AXEvent{AXEvent::DialogRecognitionDrift{
                DAWProfile::CustomDialogAssessment::Drift::title, "Bounce"}}),
            R"(dialogRecognitionDrift(drift: title, title: "Bounce"))");
  // A case with no payload prints its bare name, without parentheses.
  EXPECT_EQ(printed(AXEvent{AXEvent::SavePanelAppeared{}}), "savePanelAppeared");
  EXPECT_EQ(printed(AnalyticsValue(3)), "int(3)");
  // String arrays print in their order, each element quoted.
  EXPECT_EQ(printed(AnalyticsValue(std::vector<std::string>{"wav", "aif"})),
            R"(stringArray(["wav", "aif"]))");
  // Enum values print as their case name.
  EXPECT_EQ(printed(UploadState::dismissed), "dismissed");
  EXPECT_EQ(printed(FileReadyOutcome{FileReadyOutcome::Ready{"/a.wav"}}),
            R"(ready(path: "/a.wav"))");
}

}  // namespace
}  // namespace trevio
