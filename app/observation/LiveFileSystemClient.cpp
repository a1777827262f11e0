#include "app/observation/LiveFileSystemClient.h"

#include <utility>

#include "app/api/OnMain.h"
#include "app/observation/FileEventsWatcher.h"
#include "app/observation/StableFile.h"

namespace trevio {
namespace {

constexpr Duration stableIdleLimit = Duration::seconds(30);
constexpr Duration stablePollInterval = Duration::milliseconds(500);

// The wait is a task of its own: a caller that stops waiting does not stop it.
Task<std::optional<std::string>> waitUntilStable(std::string path, ExecutorRef tasks,
                                                 ClockRef clock) {
  co_return co_await onMain(
      std::move(tasks),
      [path = std::move(path), clock] {
        return pollUntilStable(path, stableIdleLimit, stablePollInterval, clock);
      },
      MainWork::outlivesCaller);
}

}  // namespace

FileSystemClient makeLiveFileSystemClient(std::shared_ptr<FileEventsService> events,
                                          ExecutorRef tasks, ClockRef clock) {
  FileSystemClient client;
  client.audioEvents = [events](std::vector<std::string> folders) {
    return FileEventsWatcher::events(
        events, std::move(folders),
        std::set<std::string>(audioExtensions().begin(), audioExtensions().end()));
  };
  client.aadEvents = [events](std::string folder) {
    return FileEventsWatcher::events(events, {std::move(folder)}, {"aad"});
  };
  client.waitUntilStable = [tasks, clock](std::string path) {
    return waitUntilStable(std::move(path), tasks, clock);
  };
  client.fileSize = [](std::string path) { return fileSizeAt(path); };
  return client;
}

}  // namespace trevio
