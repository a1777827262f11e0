#include "app/observation/LiveFileSystemClient.h"

#include <unistd.h>

#include <QString>
#include <set>
#include <utility>

#include "app/api/OnMain.h"
#include "app/observation/FileEventsWatcher.h"
#include "app/observation/StableFile.h"
#include "core/models/HomeDirectory.h"
#include "core/models/Path.h"

namespace trevio {
namespace {

constexpr Duration stableIdleLimit = Duration::seconds(30);
constexpr Duration stablePollInterval = Duration::milliseconds(500);

// The wait is a task of its own on `tasks` (the main executor when live): a caller that stops
// waiting does not stop it.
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

std::function<bool(const std::string& folder)> foldersWithoutBounces() {
  const std::string home = homeDirectory();
  std::set<std::string> folders{home + "/.cache", home + "/.local/share/Trash"};
  // The same folders where the user moved them (XDG base directories, absolute paths only).
  const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  if (cache.startsWith('/')) folders.insert(cache.toStdString());
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (data.startsWith('/')) folders.insert(data.toStdString() + "/Trash");
  // Other volumes keep their trash at their top (the freedesktop trash layout).
  const std::string volumeTrash = ".Trash-" + std::to_string(::getuid());
  return [folders = std::move(folders), volumeTrash](const std::string& folder) {
    if (folders.contains(folder)) return true;
    const std::string name = lastPathComponent(folder);
    return name == ".Trash" || name == volumeTrash;
  };
}

FileSystemClient makeLiveFileSystemClient(std::shared_ptr<FileEventsService> events,
                                          ExecutorRef tasks, ClockRef clock) {
  FileSystemClient client;
  client.audioEvents = [events](std::vector<std::string> folders, CaptureLog log) {
    return FileEventsWatcher::events(
        events, {std::move(folders), foldersWithoutBounces()},
        std::set<std::string>(audioExtensions().begin(), audioExtensions().end()), std::move(log));
  };
  client.aadEvents = [events](std::string folder, CaptureLog log) {
    return FileEventsWatcher::events(events, {{std::move(folder)}, nullptr}, {"aad"},
                                     std::move(log));
  };
  client.waitUntilStable = [tasks, clock](std::string path) {
    return waitUntilStable(std::move(path), tasks, clock);
  };
  client.fileSize = [](std::string path) { return fileSizeAt(path); };
  return client;
}

}  // namespace trevio
