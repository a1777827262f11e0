// The bridge state rule and the equality of the environment values.
#include "core/models/Environment.h"

#include <gtest/gtest.h>

namespace trevio {
namespace {

// Checks BridgeConnectionState::derive, which maps whether the port and the script are present to
// a Healthy state stamped with the given time or to one of three Waiting messages, then the
// equality of the environment value types and the defaults of the two snapshots.
TEST(BridgeConnectionStateTest, DeriveFollowsPortAndScript) {
  const Date now{1000.5};
  using State = BridgeConnectionState;
  struct Case {
    bool port;
    bool script;
    State expected;
  };
  const Case cases[] = {
      {true, true, {State::Healthy{now}}},
      {true,
       false,
       {State::Waiting{
           "Remote Script removed \xE2\x80\x94 restart Ableton Live to fully unload."}}},
      {false, true, {State::Waiting{"Open Ableton Live and set a Control Surface to TREVIO."}}},
      {false, false, {State::Waiting{"TREVIO bridge not installed."}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(State::derive(c.port, c.script, now), c.expected) << c.port << c.script;
  }
  // Healthy carries its timestamp, so the same inputs one second apart give unequal states.
  EXPECT_NE(State::derive(true, true, now), State::derive(true, true, now.addingSeconds(1)));
}

TEST(EnvironmentValuesTest, EqualityIsByCaseAndPayload) {
  const auto app = *URL::fileURL("/Applications/Ableton Live 11 Suite.app");
  EXPECT_NE((AbletonInstallStatus{AbletonInstallStatus::WrongVersion{app, "12"}}),
            (AbletonInstallStatus{AbletonInstallStatus::WrongVersion{app, "12.1"}}));
  EXPECT_NE((InstallOutcome{InstallOutcome::Failed{"a"}}),
            (InstallOutcome{InstallOutcome::Failed{"b"}}));
  EXPECT_EQ(InstallOutcome{InstallOutcome::Success{}}, InstallOutcome{InstallOutcome::Success{}});
  // A default DetectorSnapshot holds Missing, false and an empty third field.
  EXPECT_EQ(DetectorSnapshot{},
            (DetectorSnapshot{{AbletonInstallStatus::Missing{}}, false, std::nullopt}));
  EXPECT_EQ(BridgeSnapshot{}.state, BridgeConnectionState{BridgeConnectionState::Starting{}});
}

}  // namespace
}  // namespace trevio
