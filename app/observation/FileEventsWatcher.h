#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/platform/FileEvents.h"
#include "core/models/FileEvent.h"
#include "core/runtime/AsyncStream.h"

namespace trevio {

// The audio formats workstations export, in the order siblings are tried after a rename.
const std::vector<std::string>& audioExtensions();

// The watch behind one file-event stream: new or renamed regular files whose lower-cased
// extension is in `extensions`, below any of the roots.
class FileEventsWatcher : public std::enable_shared_from_this<FileEventsWatcher> {
 public:
  // Builds the watcher, starts it and stops it when the consumer ends the stream.
  static AsyncStream<FileEvent> events(std::shared_ptr<FileEventsService> service,
                                       std::vector<std::string> roots,
                                       std::set<std::string> extensions);

  FileEventsWatcher(std::shared_ptr<FileEventsService> service, std::vector<std::string> roots,
                    std::set<std::string> extensions,
                    AsyncStream<FileEvent>::Continuation continuation);

  void start();
  void stop();
  void handle(const std::vector<RawFileEvent>& events);

 private:
  std::shared_ptr<FileEventsService> service_;
  std::vector<std::string> roots_;
  std::set<std::string> extensions_;
  AsyncStream<FileEvent>::Continuation continuation_;
  std::mutex mutex_;
  std::unique_ptr<FileEventStream> stream_;
};

}  // namespace trevio
