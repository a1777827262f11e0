#pragma once

#include <memory>

#include "app/observation/BridgeSocket.h"
#include "app/platform/Accessibility.h"
#include "app/platform/FileEvents.h"
#include "app/platform/SystemFolders.h"
#include "app/platform/Workspace.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Executor.h"

namespace trevio {

// What the live observation clients are built on.
struct ObservationServices {
  std::shared_ptr<AccessibilityService> accessibility;
  std::shared_ptr<FileEventsService> fileEvents;
  std::shared_ptr<WorkspaceService> workspace;
  SystemFolders folders;
  BridgeEndpoint bridge;
  ExecutorRef main;  // the main thread's executor
  ClockRef clock;
};

// The services of this system, chosen here and nowhere else: no accessibility bus is used and
// there is no permission to grant, so accessibility is trusted and sees no workstation's
// windows; inotify for file events; /proc and desktop entries for the workspace; the standard
// folders; the bridge at 127.0.0.1:11010; the live clock.
ObservationServices standardObservationServices(ExecutorRef main);

// Attaches the live values of the seven observation keys (accessibility, file system,
// workspace, bridge, bridge probe, detector, Remote Script installer). Each is built at its
// first live read.
void registerLiveObservationClients(ObservationServices services);

}  // namespace trevio
