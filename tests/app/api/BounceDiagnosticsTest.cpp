/*
 * Checks how a bounce's diagnostics record is written to and read from JSON under snake_case or
 * field-name keys. It also checks how BounceDiagnosticsProbe fills a record from the Live
 * environment last given to it, an installed-script marker read through a callback, and an import
 * request's metadata. The probe cases show which inputs decide restartNeeded, bridgeResponded, the
 * captured flags and metadataSource.
 */
#include "app/api/BounceDiagnostics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/api/BounceDiagnosticsProbe.h"
#include "core/models/Error.h"

namespace trevio {
namespace {

using Keys = BounceDiagnostics::Keys;
using Environment = BounceDiagnosticsProbe::Environment;

// The fields, as the JSON order shows, are liveRunning, liveVersion, bridgeResponded, the loaded
// and installed script versions, restartNeeded, the bpm, key and plugin captured flags, and
// metadataSource. kBare leaves every optional empty.
const BounceDiagnostics kFull{true, "12.1", true, 3, 4, true, true, false, true, "live"};
const BounceDiagnostics kBare{false, std::nullopt, false, std::nullopt, std::nullopt,
                              false, false,        false, false,        "manual"};

TEST(BounceDiagnosticsTest, TheImportTextHasSnakeCaseKeysInFieldOrderAndLeavesAbsentOnesOut) {
  EXPECT_EQ(diagnosticsJSONString(kFull),
            R"({"live_running":true,"live_version":"12.1","bridge_responded":true,)"
            R"("loaded_script_version":3,"installed_script_version":4,"restart_needed":true,)"
            R"("captured_bpm":true,"captured_key":false,"captured_plugins":true,)"
            R"("metadata_source":"live"})");
  // An absent optional drops its key; it is not written as null.
  EXPECT_EQ(diagnosticsJSONString(kBare),
            R"({"live_running":false,"bridge_responded":false,"restart_needed":false,)"
            R"("captured_bpm":false,"captured_key":false,"captured_plugins":false,)"
            R"("metadata_source":"manual"})");
}

TEST(BounceDiagnosticsTest, TheTextReadsBackToAnEqualRecord) {
  for (const auto& record : {kFull, kBare}) {
    const auto text = diagnosticsJSONString(record);
    ASSERT_TRUE(text);
    // Both key styles must read back to an equal record, and the snake_case one is read back from
    // the dumped text.
    EXPECT_EQ(BounceDiagnostics::decode(nlohmann::json::parse(*text), Keys::snakeCase), record);
    EXPECT_EQ(BounceDiagnostics::decode(record.encode(Keys::fieldNames), Keys::fieldNames), record);
  }
}

TEST(BounceDiagnosticsTest, OptionalKeysMayBeNullButTheOtherSevenAreRequired) {
  auto object = kFull.encode(Keys::fieldNames);
  object["liveVersion"] = nullptr;
  object["installedScriptVersion"] = nullptr;
  auto expected = kFull;
  expected.liveVersion.reset();
  expected.installedScriptVersion.reset();
  EXPECT_EQ(BounceDiagnostics::decode(object, Keys::fieldNames), expected);

  // Removing any one of these seven keys makes decode throw, while the optional keys above accept
  // null.
  for (const char* key : {"liveRunning", "bridgeResponded", "restartNeeded", "capturedBpm",
                          "capturedKey", "capturedPlugins", "metadataSource"}) {
    auto missing = kFull.encode(Keys::fieldNames);
    missing.erase(key);
    EXPECT_THROW(BounceDiagnostics::decode(missing, Keys::fieldNames), Error) << key;
  }
}

TEST(BounceDiagnosticsTest, TextThatCannotBeEncodedGivesNoString) {
  auto broken = kFull;
  // A lone 0xff byte is not valid UTF-8, so the record cannot be encoded and the result is
  // nullopt.
  broken.liveVersion = std::string("12\xff");
  EXPECT_EQ(diagnosticsJSONString(broken), std::nullopt);
}

// ---- The probe ----

ImportRequest requestWith(std::optional<AbletonSessionMetadata> metadata) {
  // Only the metadata varies between the requests these tests build.
  return ImportRequest{"/b/mix.wav", std::nullopt,  {}, std::move(metadata), "x",
                       std::nullopt, "ableton_live"};
}

TEST(BounceDiagnosticsProbeTest, RestartIsNeededOnlyWhenARunningHealthyLiveLoadedAnOlderScript) {
  struct Case {
    Environment environment;
    std::optional<std::int64_t> installed;
    bool restartNeeded;
  };
  // Environment is {liveRunning, liveVersion, loadedScriptVersion, bridgeHealthy}. A restart is
  // needed only when Live runs, the bridge is healthy, an installed version is known and the
  // loaded one, taken as 0 when absent, is below it. Loaded 3 against installed 4 gives true;
  // loaded 4 or 5 gives false.
  const Case cases[] = {
      {{true, "12.1", 3, true}, 4, true},
      {{true, "12.1", 4, true}, 4, false},
      {{true, "12.1", 5, true}, 4, false},
      {{true, "12.1", std::nullopt, true}, 4, true},  // nothing loaded counts as version 0
      {{true, "12.1", std::nullopt, true}, 0, false},
      {{true, "12.1", 3, false}, 4, false},  // bridge not healthy
      {{false, std::nullopt, 3, true}, 4, false},
      {{true, "12.1", 3, true}, std::nullopt, false},  // no marker, or no script shipped
  };
  for (const auto& c : cases) {
    // The marker callback returns the case's value, so installedScriptVersion must report exactly
    // that value.
    BounceDiagnosticsProbe probe([&c] { return c.installed; });
    probe.setEnvironment(c.environment);
    const auto d = probe.diagnostics(requestWith(std::nullopt));
    EXPECT_EQ(d.restartNeeded, c.restartNeeded)
        << "running " << c.environment.liveRunning << " healthy " << c.environment.bridgeHealthy
        << " loaded " << c.environment.loadedScriptVersion.value_or(-1) << " installed "
        << c.installed.value_or(-1);
    EXPECT_EQ(d.liveRunning, c.environment.liveRunning);
    EXPECT_EQ(d.liveVersion, c.environment.liveVersion);
    EXPECT_EQ(d.loadedScriptVersion, c.environment.loadedScriptVersion);
    EXPECT_EQ(d.installedScriptVersion, c.installed);
  }
}

TEST(BounceDiagnosticsProbeTest, TheCapturedFlagsFollowTheRequestsMetadata) {
  struct Case {
    std::optional<AbletonSessionMetadata> metadata;
    bool responded, bpm, key, plugins;
    const char* source;
  };
  // bpm 124, no key and an empty plugin array mark bpm and plugins as captured, because an empty
  // array still counts. Without metadata nothing is captured and the source is manual, while empty
  // metadata still counts as a response from Live.
  const Case cases[] = {
      {AbletonSessionMetadata{124, std::nullopt, JSONValue{JSONValue::Array{}}}, true, true, false,
       true, "live"},
      {std::nullopt, false, false, false, false, "manual"},
      {AbletonSessionMetadata{}, true, false, false, false, "live"},
  };
  BounceDiagnosticsProbe probe([] { return std::optional<std::int64_t>(2); });
  probe.setEnvironment({true, "11.3", 2, true});
  for (const auto& c : cases) {
    const auto d = probe.diagnostics(requestWith(c.metadata));
    // Loaded and installed are both 2, so no restart is needed. bridgeResponded follows the
    // metadata, not the healthy bridge.
    EXPECT_EQ(d, (BounceDiagnostics{true, "11.3", c.responded, 2, 2, false, c.bpm, c.key, c.plugins,
                                    c.source}));
  }
}

TEST(BounceDiagnosticsProbeTest, BeforeTheFirstWriteLiveIsNotRunningAndTheMarkerIsReadEachTime) {
  int reads = 0;
  // Each read of the marker returns the next count, so getting 1 and then 2 shows the marker is
  // read on every call and not cached.
  BounceDiagnosticsProbe probe([&reads] { return std::optional<std::int64_t>(++reads); });
  // With no environment set, the probe reports Live not running, no Live or loaded version, and no
  // response.
  EXPECT_EQ(probe.diagnostics(requestWith(std::nullopt)),
            (BounceDiagnostics{false, std::nullopt, false, std::nullopt, 1, false, false, false,
                               false, "manual"}));
  EXPECT_EQ(probe.diagnostics(requestWith(std::nullopt)).installedScriptVersion, 2);
}

TEST(BounceDiagnosticsProbeTest, TheEnvironmentIsReadFromTheDetectorAndBridgeSnapshots) {
  DetectorSnapshot detector;
  detector.isRunning = true;
  detector.liveVersion = "12.0.5";
  BridgeSnapshot bridge;
  bridge.loadedScriptVersion = 7;
  // A default bridge snapshot is not healthy; only the Healthy state sets bridgeHealthy. The
  // loaded version is passed through whatever the state.
  EXPECT_EQ(Environment::from(detector, bridge), (Environment{true, "12.0.5", 7, false}));
  bridge.state = {BridgeConnectionState::Healthy{Date{1.0}}};
  EXPECT_TRUE(Environment::from(detector, bridge).bridgeHealthy);
  bridge.state = {BridgeConnectionState::Waiting{"Open Ableton Live"}};
  EXPECT_EQ(Environment::from(DetectorSnapshot{}, bridge),
            (Environment{false, std::nullopt, 7, false}));
}

}  // namespace
}  // namespace trevio
