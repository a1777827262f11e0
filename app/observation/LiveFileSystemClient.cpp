#include "app/observation/LiveFileSystemClient.h"

#include <utility>

#include "app/observation/FileEventsWatcher.h"
#include "app/observation/StableFile.h"
#include "core/runtime/CancelToken.h"

namespace trevio {
namespace {

constexpr Duration stableIdleLimit = Duration::seconds(30);
constexpr Duration stablePollInterval = Duration::milliseconds(500);

// The wait is a task of its own: a caller that stops waiting does not stop it.
Task<std::optional<std::string>> waitUntilStable(std::string path, ExecutorRef tasks,
                                                 ClockRef clock) {
  using Result = std::optional<std::string>;
  co_return co_await suspendUntil<Result>(
      [path = std::move(path), tasks, clock](Resumer<Result> resume, const TaskContext&) {
        auto wait = [](std::string path, ClockRef clock, Resumer<Result> resume) -> Task<> {
          resume(co_await pollUntilStable(std::move(path), stableIdleLimit, stablePollInterval,
                                          std::move(clock)));
        };
        spawn(wait(path, clock, resume), TaskContext{tasks, CancelToken::make()});
        return std::function<void()>();
      });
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
