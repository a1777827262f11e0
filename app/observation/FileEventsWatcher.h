#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/platform/FileEvents.h"
#include "core/clients/CaptureLog.h"
#include "core/models/FileEvent.h"
#include "core/runtime/AsyncStream.h"

namespace trevio {

// The audio formats workstations export, in the order siblings are tried after a rename.
const std::vector<std::string>& audioExtensions();

// The watch behind one file-event stream: new or renamed regular files whose lower-cased
// extension is in `extensions`, below any of the request's roots. Failures of the watch go to
// `log`.
class FileEventsWatcher : public std::enable_shared_from_this<FileEventsWatcher> {
 public:
  // Builds the watcher, starts it and stops it when the consumer ends the stream.
  static AsyncStream<FileEvent> events(std::shared_ptr<FileEventsService> service,
                                       FileWatchRequest request, std::set<std::string> extensions,
                                       CaptureLog log);

  FileEventsWatcher(std::shared_ptr<FileEventsService> service, FileWatchRequest request,
                    std::set<std::string> extensions, CaptureLog log,
                    AsyncStream<FileEvent>::Continuation continuation);

  void start();
  void stop();
  void handle(const std::vector<RawFileEvent>& events);

 private:
  std::shared_ptr<FileEventsService> service_;
  FileWatchRequest request_;
  std::set<std::string> extensions_;
  CaptureLog log_;
  AsyncStream<FileEvent>::Continuation continuation_;
  std::mutex mutex_;
  std::unique_ptr<FileEventStream> stream_;
};

}  // namespace trevio
