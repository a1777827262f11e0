/*
 * Chooses the concrete platform services in one place and registers a factory for each observation
 * client with the dependency system. Each factory copies the services struct, so every client is
 * built over the same shared service objects, the same main executor and the same clock.
 */
#include "app/observation/LiveObservationClients.h"

#include <utility>

#include "app/observation/AbletonDetector.h"
#include "app/observation/LiveAccessibilityClient.h"
#include "app/observation/LiveBridgeClients.h"
#include "app/observation/LiveFileSystemClient.h"
#include "app/observation/LiveWorkspaceClient.h"
#include "app/observation/RemoteScriptInstaller.h"
#include "core/runtime/Dependencies.h"

namespace trevio {

ObservationServices standardObservationServices(ExecutorRef main) {
  return {
      .accessibility = makeUngatedAccessibility(),
      .fileEvents = makeInotifyFileEvents(),
      .workspace = makeProcWorkspace(main),
      .folders = SystemFolders::standard(),
      .bridge = BridgeEndpoint{},
      .main = main,
      .clock = std::make_shared<LiveClock>(),
  };
}

void registerLiveObservationClients(ObservationServices s) {
  // `s.main` is passed both as the main executor and as the task executor, so the trust-polling
  // tasks run on the main executor too.
  registerLiveValue<AccessibilityClient>([s] {
    return makeLiveAccessibilityClient(s.accessibility, s.workspace, s.main, s.main, s.clock);
  });
  // The file system's stable-file waits are also given `s.main` as their task executor.
  registerLiveValue<FileSystemClient>(
      [s] { return makeLiveFileSystemClient(s.fileEvents, s.main, s.clock); });
  registerLiveValue<WorkspaceClient>([s] { return makeLiveWorkspaceClient(s.workspace, s.main); });
  registerLiveValue<AbletonBridgeClient>([s] { return makeLiveAbletonBridgeClient(s.bridge); });
  registerLiveValue<BridgeProbeClient>(
      [s] { return makeLiveBridgeProbeClient(s.bridge, s.folders, s.main); });
  // The detector receives only the applications folder, not the full set of system folders.
  registerLiveValue<AbletonDetectorClient>(
      [s] { return makeLiveAbletonDetectorClient(s.folders.applications, s.workspace, s.main); });
  registerLiveValue<RemoteScriptInstallerClient>(
      [s] { return makeLiveRemoteScriptInstallerClient(s.folders, s.workspace, s.main); });
}

}  // namespace trevio
