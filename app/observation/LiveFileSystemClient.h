#pragma once

#include <memory>

#include "app/platform/FileEvents.h"
#include "core/clients/FileSystemClient.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Executor.h"

namespace trevio {

// The live file-system client over the system's file-event service. The stable-file waits run
// as tasks of their own on `tasks` and sleep on `clock`.
FileSystemClient makeLiveFileSystemClient(std::shared_ptr<FileEventsService> events,
                                          ExecutorRef tasks, ClockRef clock);

}  // namespace trevio
