// The upload road end to end: the upload panel's state machine in a real store on the Qt main
// loop, with the live web-service, history and capture-log clients talking to the fake web
// service over loopback and to a history file in a temporary folder. Only the bridge, the
// analytics and the URL opener are stand-ins.
//
// A real Store, not a TestStore: a TestStore waits for deliveries on its own manual executor,
// which never spins the Qt loop that the sockets need. The test drives the store the way the
// application does and waits on the loop for each step to show in the state.
#include <gtest/gtest.h>

#include "app/api/LiveClients.h"
#include "core/runtime/Store.h"
#include "tests/core/features/upload/UploadParent.h"
#include "tests/support/app/LiveAPIFixture.h"

namespace trevio {
namespace {

using uploadtest::UploadParent;
using Phase = UploadFeature::State::Phase;
using Mode = UploadFeature::State::Mode;
using UA = UploadFeature::Action;

struct NoUpdater : UpdaterController {
  void checkForUpdates() override {}
};

const SessionInfo kSession{"/Users/ada/Night Drive.als", "Night Drive"};
const AbletonSessionMetadata kMetadata{124, "A minor", std::nullopt};

struct UploadRoadTest : testing::LiveAPITest {
  ExportHistory history{eventLog, pathOf("history"), clock->dates()};
  BounceDiagnosticsProbe probe{[] { return std::optional<std::int64_t>(4); }};
  NoUpdater updater;
  std::vector<std::string> analytics;
  std::vector<std::string> opened;
  std::vector<Phase> phases;  // the panel's phase after each action that changed it
  std::unique_ptr<Store<UploadParent>> store;

  void SetUp() override {
    LiveAPITest::SetUp();
    probe.setEnvironment({true, "12.1", 3, true});
    DependencyRegistry registry;
    LiveClients::make(*api, history, probe, updater, executor, clock->dates()).writeInto(registry);
    registry.set(ClockRef(clock));
    registry.set(
        AbletonBridgeClient{[] { return answer(std::optional<AbletonSessionMetadata>(kMetadata)); },
                            [] { return answer(std::optional<std::int64_t>(3)); }});
    AnalyticsClient recording = AnalyticsClient::noop();
    recording.capture = [this](std::string event, AnalyticsProperties) {
      analytics.push_back(std::move(event));
    };
    registry.set(recording);
    registry.set(URLOpenerClient{[this](URL url) { opened.push_back(url.string()); }});
    store = std::make_unique<Store<UploadParent>>(UploadParent::State{}, executor, registry);
    store->setProcessedHook([this](const UploadParent::Action&, const UploadParent::State& s) {
      if (s.upload && (phases.empty() || !(phases.back() == s.upload->phase))) {
        phases.push_back(s.upload->phase);
      }
    });
  }
  void TearDown() override {
    store.reset();
    LiveAPITest::TearDown();
  }

  template <class T>
  static Task<T> answer(T value) {
    co_return value;
  }

  void open(const std::string& path, Mode mode) {
    phases.clear();
    store->send({UploadParent::Action::OpenPanel{
        BounceDraft{path, std::nullopt, kSession, DAWProfile::ID::abletonLive}, mode}});
  }
  void web(WebEvent event) { store->send(UploadParent::toPanel({UA::Web{std::move(event)}})); }
  template <class Case>
  void waitForPhase() {
    const bool reached = testing::runEventLoopUntil(
        [&] { return store->state().upload && store->state().upload->phase.is<Case>(); });
    ASSERT_TRUE(reached) << "phase now: "
                         << (store->state().upload ? nlohmann::json(*store->state().upload).dump()
                                                   : std::string("no panel"));
  }
  void waitUntilClosed() {
    ASSERT_TRUE(testing::runEventLoopUntil(
        [&] { return !store->state().upload && store->effectsInFlight() == 0; }));
  }

  // The progress the panel showed in the phases of `Case`: from 0, rising, up to 1.
  template <class Case>
  void expectProgressShown() const {
    std::vector<double> shown;
    for (const auto& phase : phases) {
      if (const auto* p = std::get_if<Case>(&phase.value)) shown.push_back(p->progress);
    }
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(shown.back(), 1.0);
  }
  std::vector<std::string> captureLines() const {
    std::vector<std::string> out;
    for (const auto& e : eventLog.entries()) {
      if (e.message.starts_with("[capture] ")) out.push_back(e.message);
    }
    return out;
  }
};

TEST_F(UploadRoadTest, ABounceOfEachModeGoesFromTheFileToAFiledImport) {
  const std::string base = service.baseURL().toString().toStdString();

  // Legacy: the finished file first, then the import made with it.
  const auto mixdown = writeFile("Night Drive.wav", testing::randomBytes(3 << 20));
  open(mixdown, Mode::legacy);
  waitForPhase<Phase::LoadingForm>();
  const std::string legacyImport = service.imports.begin()->first;
  EXPECT_EQ(store->state().upload->editURL,
            URL::parse(base + "/imports/" + legacyImport + "/edit"));
  expectProgressShown<Phase::Uploading>();
  const auto& imported = service.imports.at(legacyImport);
  EXPECT_FALSE(imported.draft);
  EXPECT_EQ(imported.body["client_export_id"], history.entries().at(0).id.uuidString());
  EXPECT_EQ(imported.body["bpm"], 124);
  EXPECT_EQ(imported.body["desktop_capture_diagnostics"],
            R"({"live_running":true,"live_version":"12.1","bridge_responded":true,)"
            R"("loaded_script_version":3,"installed_script_version":4,"restart_needed":true,)"
            R"("captured_bpm":true,"captured_key":true,"captured_plugins":false,)"
            R"("metadata_source":"live"})");
  EXPECT_EQ(history.entries().at(0).uploadState, ExportHistory::UploadState::uploading);
  EXPECT_EQ(history.entries().at(0).fileSize, 3 << 20);

  web({WebEvent::HeightChanged{640}});
  web({WebEvent::ImportDone{URL::parse(base + "/songs/night")}});
  waitUntilClosed();
  EXPECT_EQ(opened, std::vector<std::string>{base + "/songs/night"});
  EXPECT_EQ(analytics, (std::vector<std::string>{"import_created", "macos_bounce_uploaded"}));
  EXPECT_EQ(captureLines(),
            (std::vector<std::string>{"[capture] upload: panel opened for Night Drive.wav",
                                      "[capture] upload: metadata captured"}));

  // Early: a draft as the export starts, the form saved while it renders, the audio attached
  // once the file is there.
  eventLog.setEntries({});
  analytics.clear();
  opened.clear();
  const auto expected = pathOf("Night Drive 2.wav");
  open(expected, Mode::early);
  waitForPhase<Phase::LoadingForm>();
  const std::string draft = store->state().upload->importID.value();
  EXPECT_TRUE(service.imports.at(draft).draft);
  EXPECT_EQ(store->state().upload->editURL, URL::parse(base + "/imports/" + draft + "/edit"));
  web({WebEvent::HeightChanged{640}});
  web({WebEvent::ImportSaved{}});
  EXPECT_TRUE(store->state().upload->phase.is<Phase::WaitingForRender>());

  writeFile("Night Drive 2.wav", testing::randomBytes(2 << 20));
  store->send({UploadParent::Action::BounceReady{expected}});
  waitUntilClosed();
  expectProgressShown<Phase::Attaching>();
  EXPECT_TRUE(phases.back().is<Phase::Completed>());
  const auto& attached = service.imports.at(draft);
  EXPECT_TRUE(attached.blobSignedID);
  EXPECT_EQ(attached.body, (nlohmann::json{{"blob_signed_id", *attached.blobSignedID},
                                           {"bpm", 124},
                                           {"key", "A minor"},
                                           {"metadata_source", "live"}}));
  EXPECT_EQ(opened, std::vector<std::string>{base + "/songs/song-7"});
  EXPECT_EQ(analytics, (std::vector<std::string>{"import_created", "import_created"}));
  EXPECT_EQ(captureLines(),
            (std::vector<std::string>{"[capture] upload: panel opened for Night Drive 2.wav",
                                      "[capture] upload: metadata captured"}));

  // Both bounces are in the history file, filed, and nothing was deleted on the service.
  const auto entries = testing::entriesOnDisk(history);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, mixdown);
  EXPECT_EQ(entries[1].path, expected);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.uploadState, ExportHistory::UploadState::uploaded) << entry.path;
  }
  EXPECT_EQ(service.imports.size(), 2u);
  EXPECT_TRUE(
      service.requestsTo("DELETE", "/api/v1/imports/" + QByteArray::fromStdString(draft)).empty());
}

}  // namespace
}  // namespace trevio
