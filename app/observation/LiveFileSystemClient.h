#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/platform/FileEvents.h"
#include "core/clients/FileSystemClient.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Executor.h"

namespace trevio {

// Folders that cannot hold a bounce the user would file, which the audio stream never
// watches: the home's caches and the trash, the home's and that of other volumes.
std::function<bool(const std::string& folder)> foldersWithoutBounces();

// The live file-system client over the system's file-event service. The stable-file waits run
// as tasks of their own on `tasks` and sleep on `clock`.
FileSystemClient makeLiveFileSystemClient(std::shared_ptr<FileEventsService> events,
                                          ExecutorRef tasks, ClockRef clock);

}  // namespace trevio
