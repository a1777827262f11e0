/*
 * Tests that registerLiveObservationClients wires each client key of the dependency registry to
 * the given services, so that in the live context each key answers from real files in a temporary
 * home. A second test checks that the standard accessibility service of this desktop reports trust
 * at once and keeps it, yet reads no window, session or event from any process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QCoreApplication>

#include "app/observation/LiveAccessibilityClient.h"
#include "app/observation/LiveObservationClients.h"
#include "core/clients/AbletonBridgeClient.h"
#include "core/clients/AbletonDetectorClient.h"
#include "core/clients/AccessibilityClient.h"
#include "core/clients/BridgeProbeClient.h"
#include "core/clients/FileSystemClient.h"
#include "core/clients/RemoteScriptInstallerClient.h"
#include "core/clients/WorkspaceClient.h"
#include "core/models/HomeDirectory.h"
#include "core/runtime/ManualExecutor.h"
#include "tests/app/observation/ObservationTesting.h"
#include "tests/support/app/InMemoryAccessibility.h"

namespace trevio {
namespace {

using namespace trevio::testing;

// The standard services come first to check their defaults; accessibility, workspace and folders
// are then replaced so every answer comes from the temporary folder.
TEST(LiveObservationClientsTest, TheSevenKeysAnswerWithTheLiveValuesBuiltOnTheServices) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "resources/TREVIO");
  std::ofstream(folder / "resources/TREVIO/trevio_surface.py") << "SCRIPT_VERSION = 9\n";
  std::filesystem::create_directories(folder / "Ableton Live 12.app");
  std::ofstream(folder / "note.wav") << "x";

  ScopedHomeDirectory home(folder.path());
  auto executor = mainExecutor();
  auto ax = std::make_shared<InMemoryAccessibility>();
  ax->setTrusted(true);
  auto services = standardObservationServices(executor);
  EXPECT_TRUE(services.fileEvents && services.workspace && services.accessibility);
  // By default the user library lies under the home directory set just above.
  EXPECT_EQ(services.folders.userLibrary, folder / "Music/Ableton/User Library");
  services.accessibility = ax;
  services.workspace = std::make_shared<InMemoryWorkspace>(executor);
  services.folders = {.applications = folder.path(),
                      .userLibrary = folder / "User Library",
                      .resources = folder / "resources"};
  registerLiveObservationClients(services);

  // The live context holds only for this test; the destructor of Restore puts the test context
  // back when the test returns.
  setDependencyContext(DependencyContext::live);
  struct Restore {
    ~Restore() { setDependencyContext(DependencyContext::test); }
  } restore;
  // The registry is made after the switch, so it hands out the live clients registered above.
  const DependencyRegistry registry;
  EXPECT_TRUE(registry.get<AccessibilityClient>().isTrusted());
  // note.wav holds one byte.
  EXPECT_EQ(registry.get<FileSystemClient>().fileSize(folder / "note.wav"), 1);
  EXPECT_TRUE(runToEnd(registry.get<WorkspaceClient>().runningHosts(), executor).empty());
  EXPECT_EQ(runToEnd(registry.get<AbletonDetectorClient>().snapshot(), executor).installStatus,
            (AbletonInstallStatus{
                AbletonInstallStatus::Installed{*URL::fileURL(folder / "Ableton Live 12.app")}}));
  // The version comes from the script written into the resources folder, which assigns 9.
  EXPECT_EQ(registry.get<RemoteScriptInstallerClient>().bundledVersion(), 9);
  EXPECT_FALSE(registry.get<BridgeProbeClient>().scriptOnDisk());
  // Installing copies the script into the user library, which is why scriptOnDisk turns true
  // afterwards.
  EXPECT_EQ(runToEnd(registry.get<RemoteScriptInstallerClient>().install(), executor),
            InstallOutcome{InstallOutcome::Success{}});
  EXPECT_TRUE(registry.get<BridgeProbeClient>().scriptOnDisk());
  EXPECT_EQ(services.bridge, (BridgeEndpoint{"127.0.0.1", 11010}));
  (void)registry.get<AbletonBridgeClient>();
}

// This desktop has no permission to grant: the standard accessibility is trusted from the
// first reading on and for good, and still reads no workstation's windows.
TEST(LiveObservationClientsTest, TheStandardAccessibilityIsTrustedAndSeesNoWorkstation) {
  const DAWProfile::DialogStrategy stock{DAWProfile::DialogStrategy::StockSavePanel{}};
  TempFolder folder;
  ScopedHomeDirectory home(folder.path());
  auto executor = mainExecutor();
  auto manual = std::make_shared<ManualExecutor>();
  auto clock = std::make_shared<TestClock>(manual);
  const auto services = standardObservationServices(executor);
  const AccessibilityClient client = makeLiveAccessibilityClient(
      services.accessibility, std::make_shared<InMemoryWorkspace>(executor), executor, manual,
      clock);
  // Trusted from the first reading, with no permission step.
  EXPECT_TRUE(client.isTrusted());

  auto trust = std::make_shared<std::vector<bool>>();
  auto token = CancelToken::make();
  // The consumer runs on the manual executor, so its values arrive only when that executor is run.
  spawn(
      [](AsyncStream<bool> stream, std::shared_ptr<std::vector<bool>> seen) -> Task<> {
        while (auto value = co_await stream.next()) seen->push_back(*value);
      }(client.trustStream(), trust),
      TaskContext{manual, token});
  manual->runUntilIdle();
  // Ten seconds of clock time bring no second value: trust stays true and is reported once.
  clock->advance(Duration::seconds(10));
  EXPECT_EQ(*trust, std::vector<bool>{true});
  // Cancelling and draining ends the task before the vector and executor go away.
  token->cancel();
  manual->runUntilIdle();

  // The test's own process has no workstation windows to read, so every read answers nothing.
  const std::int32_t self = static_cast<std::int32_t>(QCoreApplication::applicationPid());
  EXPECT_EQ(runToEnd(client.readSaveAnchor(self, stock), executor), std::nullopt);
  EXPECT_EQ(runToEnd(client.readSession(self, DAWProfile::ProjectIdentityStrategy::windowTitle),
                     executor),
            std::nullopt);
  StreamCollector<AXEvent> events(client.events(self, stock, DAWProfile::EarlyFormTrigger::aadFile,
                                                DAWProfile::RenderEndWitness{}),
                                  executor);
  runEventLoopFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(events.values().empty());
}

}  // namespace
}  // namespace trevio
