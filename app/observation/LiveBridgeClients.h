#pragma once

#include "app/observation/BridgeSocket.h"
#include "app/platform/SystemFolders.h"
#include "core/clients/AbletonBridgeClient.h"
#include "core/clients/BridgeProbeClient.h"
#include "core/runtime/Executor.h"

namespace trevio {

// The bridge's session snapshot and version; each request runs off the caller's thread.
AbletonBridgeClient makeLiveAbletonBridgeClient(BridgeEndpoint endpoint = {});

// Whether the bridge holds its port, whether the script folder is installed and which version
// Live has loaded. The version probe starts after the work already queued on `main`.
BridgeProbeClient makeLiveBridgeProbeClient(BridgeEndpoint endpoint, SystemFolders folders,
                                            ExecutorRef main);

}  // namespace trevio
