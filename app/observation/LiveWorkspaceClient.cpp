/*
 * Turns workspace notifications into a stream of launch, termination, activation and deactivation
 * events, and lists running applications as host apps. Each `events` stream owns one
 * `WorkspaceEventObserver`, whose `start` and `stop` are posted to the main executor. The observer
 * keeps the tokens returned by `addObserver` so that `stop` removes exactly the observers it
 * added. `bundleShortVersion` supplies the version text for both launched and listed applications.
 */
#include "app/observation/LiveWorkspaceClient.h"

#include <utility>

#include "app/api/OnMain.h"

namespace trevio {

WorkspaceEventObserver::WorkspaceEventObserver(
    std::shared_ptr<WorkspaceService> workspace,
    AsyncStream<WorkspaceEvent>::Continuation continuation)
    : workspace_(std::move(workspace)), continuation_(std::move(continuation)) {}

void WorkspaceEventObserver::start() {
  using Name = WorkspaceNotificationName;
  // Each registered callback captures its own copies of the service pointer, continuation and
  // event maker rather than `this`.
  auto observe = [this](Name name, auto makeEvent) {
    tokens_.push_back(
        workspace_->addObserver(name, [workspace = workspace_, continuation = continuation_,
                                       makeEvent](const WorkspaceNotification& notification) {
          // Notifications without an application are dropped, so no event is built without a pid.
          if (!notification.application) return;
          continuation.yield(makeEvent(*workspace, *notification.application));
        }));
  };
  observe(Name::didLaunchApplication, [](WorkspaceService& ws, const RunningApplication& app) {
    return WorkspaceEvent{WorkspaceEvent::Launched{hostApp(ws, app)}};
  });
  observe(Name::didTerminateApplication, [](WorkspaceService&, const RunningApplication& app) {
    return WorkspaceEvent{WorkspaceEvent::Terminated{app.pid}};
  });
  observe(Name::didActivateApplication, [](WorkspaceService&, const RunningApplication& app) {
    return WorkspaceEvent{WorkspaceEvent::Activated{app.pid}};
  });
  observe(Name::didDeactivateApplication, [](WorkspaceService&, const RunningApplication& app) {
    return WorkspaceEvent{WorkspaceEvent::Deactivated{app.pid}};
  });
}

void WorkspaceEventObserver::stop() {
  // Clearing the tokens after removing them means a second `stop` removes nothing, and a later
  // `start` registers four fresh observers.
  for (auto token : tokens_) workspace_->removeObserver(token);
  tokens_.clear();
}

std::optional<std::string> bundleShortVersion(WorkspaceService& workspace,
                                              const std::optional<std::string>& bundlePath) {
  if (!bundlePath) return std::nullopt;
  const auto info = workspace.bundleInfo(*bundlePath);
  if (!info) return std::nullopt;
  // The key is looked up in the bundle's information dictionary as read by the workspace service.
  auto it = info->find("CFBundleShortVersionString");
  if (it == info->end()) return std::nullopt;
  // Only a text value counts: a number or any other type stored under the key gives nothing.
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

HostApp hostApp(WorkspaceService& workspace, const RunningApplication& application) {
  return {application.pid, application.bundleIdentifier.value_or(""),
          application.localizedName.value_or(""),
          bundleShortVersion(workspace, application.bundlePath)};
}

WorkspaceClient makeLiveWorkspaceClient(std::shared_ptr<WorkspaceService> workspace,
                                        ExecutorRef main) {
  WorkspaceClient client;
  client.events = [workspace, main] {
    return AsyncStream<WorkspaceEvent>::create(
        [&](AsyncStream<WorkspaceEvent>::Continuation continuation) {
          auto observer = std::make_shared<WorkspaceEventObserver>(workspace, continuation);
          // Registration happens later on the main thread: earlier notifications are not seen.
          main->post([observer] { observer->start(); });
          // Both `start` and `stop` go through `main->post`, and the termination handler keeps the
          // observer alive until its posted `stop` has run.
          continuation.setOnTermination(
              [observer, main] { main->post([observer] { observer->stop(); }); });
        });
  };
  client.runningHosts = [workspace, main] {
    return onMain(main, [workspace] {
      std::vector<HostApp> hosts;
      for (const auto& app : workspace->runningApplications()) {
        // Applications without a bundle identifier are skipped here, whereas `hostApp` fills in
        // empty text. The name falls back to the identifier, so an app with identifier "x.y" and
        // no name is listed as "x.y".
        if (!app.bundleIdentifier) continue;
        hosts.push_back({app.pid, *app.bundleIdentifier,
                         app.localizedName.value_or(*app.bundleIdentifier),
                         bundleShortVersion(*workspace, app.bundlePath)});
      }
      return hosts;
    });
  };
  return client;
}

}  // namespace trevio
