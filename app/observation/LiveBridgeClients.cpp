/*
 * Builds the two bridge clients over one endpoint. The Ableton bridge client fetches the snapshot
 * and the version through `runBlocking`. The probe client checks the port inline and checks the
 * script folder on disk. It fetches the version only after a hop through the main executor.
 */
#include "app/observation/LiveBridgeClients.h"

#include <utility>

#include "app/api/OnMain.h"
#include "app/observation/RemoteScriptInstaller.h"
#include "core/runtime/ThreadPool.h"

namespace trevio {

AbletonBridgeClient makeLiveAbletonBridgeClient(BridgeEndpoint endpoint) {
  AbletonBridgeClient client;
  client.snapshot = [endpoint] {
    return runBlocking([endpoint] { return BridgeSocket::fetchSnapshot(endpoint); });
  };
  client.probeVersion = [endpoint] {
    return runBlocking([endpoint] { return BridgeSocket::fetchVersion(endpoint); });
  };
  return client;
}

namespace {

// Binding a datagram socket and closing it never blocks: two thread hops at every environment
// poll would cost more than the probe.
Task<bool> probePort(BridgeEndpoint endpoint) {
  co_return bridgePortTaken(endpoint);
}

Task<std::optional<std::int64_t>> probeVersionAfterMain(BridgeEndpoint endpoint, ExecutorRef main) {
  // The empty work posted to `main` resumes this task only after the work already queued there has
  // run, so the version fetch is ordered after it; the fetch itself still goes through
  // `runBlocking`.
  co_await onMain(std::move(main), [] {});
  co_return co_await runBlocking([endpoint] { return BridgeSocket::fetchVersion(endpoint); });
}

}  // namespace

BridgeProbeClient makeLiveBridgeProbeClient(BridgeEndpoint endpoint, SystemFolders folders,
                                            ExecutorRef main) {
  BridgeProbeClient client;
  client.portResponding = [endpoint] { return probePort(endpoint); };
  client.scriptOnDisk = [folders] { return isRemoteScriptFolderPresent(folders); };
  client.probeVersion = [endpoint, main] { return probeVersionAfterMain(endpoint, main); };
  return client;
}

}  // namespace trevio
