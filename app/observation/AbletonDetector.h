#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/Workspace.h"
#include "core/clients/AbletonDetectorClient.h"
#include "core/models/Environment.h"
#include "core/runtime/Executor.h"

namespace trevio {

// Whether Ableton Live 12 is installed in the applications folder, whether Live runs and
// which version runs. Computed afresh at every call from one listing of the running
// applications.
namespace AbletonDetector {

// The greatest "Ableton Live 12….app" entry of the folder; else the first other
// "Ableton Live ….app" entry in listing order as the wrong version; else missing.
AbletonInstallStatus scan(const std::string& folder);

// A regular application whose bundle identifier begins with "com.ableton.live" runs.
bool isLiveRunning(const std::vector<RunningApplication>& running);

// The short version of the first running Live whose bundle tells one.
std::optional<std::string> runningLiveVersion(WorkspaceService& workspace,
                                              const std::vector<RunningApplication>& running);

}  // namespace AbletonDetector

AbletonDetectorClient makeLiveAbletonDetectorClient(std::string applicationsFolder,
                                                    std::shared_ptr<WorkspaceService> workspace,
                                                    ExecutorRef main);

}  // namespace trevio
