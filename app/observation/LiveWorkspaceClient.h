#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/Workspace.h"
#include "core/clients/WorkspaceClient.h"
#include "core/runtime/AsyncStream.h"

namespace trevio {

// The four workspace notifications of one `events` stream, registered and removed on the main
// thread.
class WorkspaceEventObserver {
 public:
  WorkspaceEventObserver(std::shared_ptr<WorkspaceService> workspace,
                         AsyncStream<WorkspaceEvent>::Continuation continuation);
  void start();
  void stop();

 private:
  std::shared_ptr<WorkspaceService> workspace_;
  AsyncStream<WorkspaceEvent>::Continuation continuation_;
  std::vector<WorkspaceService::ObserverToken> tokens_;
};

// The "CFBundleShortVersionString" text of the bundle; nothing without a bundle, a readable
// information dictionary or a text value under that key.
std::optional<std::string> bundleShortVersion(WorkspaceService& workspace,
                                              const std::optional<std::string>& bundlePath);

// A running application as capture sees it: empty texts for a missing identifier or name.
HostApp hostApp(WorkspaceService& workspace, const RunningApplication& application);

WorkspaceClient makeLiveWorkspaceClient(std::shared_ptr<WorkspaceService> workspace,
                                        ExecutorRef main);

}  // namespace trevio
