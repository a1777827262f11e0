/*
 * Builds the accessibility client from closures over the accessibility service, the shared AX
 * thread, an executor and a clock. Save-anchor and session reads and the event subscriptions all
 * go through the one `AXThread` instance, while trust is read directly from the service. The trust
 * stream spawns a polling task that the stream's termination cancels through a token. The settings
 * pane is opened by posting to the main executor.
 */
#include "app/observation/LiveAccessibilityClient.h"

#include <utility>

#include "app/observation/AXReaders.h"
#include "app/observation/AXSubscription.h"
#include "app/observation/AXThread.h"
#include "core/runtime/CancelToken.h"

namespace trevio {
namespace {

constexpr Duration trustPollInterval = Duration::seconds(2);

// Yields the permission at once, then each change seen by a read every two seconds.
Task<> pollTrust(std::shared_ptr<AccessibilityService> ax, ClockRef clock,
                 AsyncStream<bool>::Continuation continuation) {
  if (co_await isCancelled()) co_return;
  bool last = ax->isProcessTrusted();
  continuation.yield(last);
  for (;;) {
    try {
      // A sleep cut short by cancellation throws; catching it lets the loop reach the cancellation
      // check below and end with `co_return` instead of letting the error leave the task.
      co_await clock->sleep(trustPollInterval);
    } catch (const CancellationError&) {
      // Checked below.
    }
    if (co_await isCancelled()) co_return;
    const bool now = ax->isProcessTrusted();
    // Only changes are yielded: if trust stays true across ten polls, nothing follows the first
    // value.
    if (now != last) {
      continuation.yield(now);
      last = now;
    }
  }
}

}  // namespace

AccessibilityClient makeLiveAccessibilityClient(std::shared_ptr<AccessibilityService> ax,
                                                std::shared_ptr<WorkspaceService> workspace,
                                                ExecutorRef main, ExecutorRef tasks,
                                                ClockRef clock) {
  // Every closure below captures this reference rather than a copy, so all AX work is sent to the
  // same thread object.
  AXThread& thread = AXThread::shared();
  AccessibilityClient client;
  client.isTrusted = [ax] { return ax->isProcessTrusted(); };
  client.trustStream = [ax, tasks, clock] {
    return AsyncStream<bool>::create([&](AsyncStream<bool>::Continuation continuation) {
      auto token = CancelToken::make();
      // Cancelling the token that the spawned task runs under is how the `isCancelled` checks in
      // `pollTrust` learn the consumer has ended the stream.
      continuation.setOnTermination([token] { token->cancel(); });
      spawn(pollTrust(ax, clock, continuation), TaskContext{tasks, token});
    });
  };
  client.events = [ax, &thread](std::int32_t pid, DAWProfile::DialogStrategy dialog,
                                DAWProfile::EarlyFormTrigger trigger,
                                DAWProfile::RenderEndWitness witness) {
    return AXSubscription::events(ax, thread, pid, std::move(dialog), trigger, std::move(witness));
  };
  client.readSaveAnchor = [ax, &thread](std::int32_t pid, DAWProfile::DialogStrategy dialog) {
    return thread.run(
        [ax, pid, dialog = std::move(dialog)] { return readSaveAnchor(*ax, pid, dialog); });
  };
  client.readSession = [ax, &thread](std::int32_t pid,
                                     DAWProfile::ProjectIdentityStrategy identity) {
    return thread.run([ax, pid, identity] { return readSession(*ax, pid, identity); });
  };
  client.openSettings = [workspace, main] {
    main->post([workspace] { workspace->open(accessibilitySettingsURL); });
  };
  return client;
}

}  // namespace trevio
