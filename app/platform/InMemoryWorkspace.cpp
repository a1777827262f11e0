/*
 * Records workspace state in memory: running applications, bundle information, observers and the
 * URLs opened. All of it sits in one State behind a shared_ptr, and every access takes its mutex.
 * post delivers a notification on the main executor to the observers registered under its name.
 * The posted task holds its own reference to the state, so it still runs if the workspace is
 * destroyed first.
 */
#include <thread>
#include <utility>

#include "app/platform/Workspace.h"

namespace trevio {

struct InMemoryWorkspace::State {
  mutable std::mutex mutex;
  // Taken when the State is built, so it is the thread that ran the InMemoryWorkspace constructor.
  std::thread::id mainThread = std::this_thread::get_id();
  std::vector<RunningApplication> applications;
  std::map<std::string, BundleInfo> bundles;
  std::map<ObserverToken, std::pair<WorkspaceNotificationName, Observer>> observers;
  // Tokens start at 1 and only increase, so a removed token is never handed out again.
  ObserverToken nextToken = 1;
  std::vector<Opened> opened;
};

InMemoryWorkspace::InMemoryWorkspace(ExecutorRef main)
    : state_(std::make_shared<State>()), main_(std::move(main)) {}

std::vector<RunningApplication> InMemoryWorkspace::runningApplications() {
  std::lock_guard lock(state_->mutex);
  return state_->applications;
}

WorkspaceService::ObserverToken InMemoryWorkspace::addObserver(WorkspaceNotificationName name,
                                                               Observer observer) {
  std::lock_guard lock(state_->mutex);
  // A token with no entry, or one already removed, makes removeObserver do nothing.
  const ObserverToken token = state_->nextToken++;
  state_->observers[token] = {name, std::move(observer)};
  return token;
}

void InMemoryWorkspace::removeObserver(ObserverToken token) {
  std::lock_guard lock(state_->mutex);
  state_->observers.erase(token);
}

std::optional<BundleInfo> InMemoryWorkspace::bundleInfo(const std::string& bundlePath) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->bundles.find(bundlePath);
  if (it == state_->bundles.end()) return std::nullopt;
  return it->second;
}

void InMemoryWorkspace::open(const std::string& url) {
  std::lock_guard lock(state_->mutex);
  // Each call is kept in order, with whether it was made on the constructing thread.
  state_->opened.push_back({url, std::this_thread::get_id() == state_->mainThread});
}

void InMemoryWorkspace::setRunningApplications(std::vector<RunningApplication> applications) {
  std::lock_guard lock(state_->mutex);
  state_->applications = std::move(applications);
}

void InMemoryWorkspace::setBundle(const std::string& bundlePath, BundleInfo info) {
  std::lock_guard lock(state_->mutex);
  state_->bundles[bundlePath] = std::move(info);
}

void InMemoryWorkspace::post(WorkspaceNotification notification) {
  main_->post([state = state_, notification = std::move(notification)] {
    // Matching observers are copied out under the lock and called after it is released, so an
    // observer may add or remove observers. One removed during delivery still receives this
    // notification.
    std::vector<Observer> matching;
    {
      std::lock_guard lock(state->mutex);
      for (const auto& [token, entry] : state->observers) {
        if (entry.first == notification.name) matching.push_back(entry.second);
      }
    }
    for (const auto& observer : matching) observer(notification);
  });
}

std::size_t InMemoryWorkspace::observerCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->observers.size();
}

std::vector<InMemoryWorkspace::Opened> InMemoryWorkspace::opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

}  // namespace trevio
