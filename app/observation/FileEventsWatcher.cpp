/*
 * Turns batches of raw file-system events into a stream of created or renamed file events, keeping
 * only files whose lower-cased extension is in the chosen set. `events` builds a shared watcher
 * inside the stream's creation callback, starts it and ties `stop` to the stream's termination.
 * `start` asks the service for a platform stream whose event callback holds only a weak reference,
 * so a batch arriving after the watcher is gone is dropped. `handle` filters each raw event and
 * yields its path, inode and kind through the continuation, while `mutex_` guards `stream_`
 * between `start` and `stop`.
 */
#include "app/observation/FileEventsWatcher.h"

#include <sys/stat.h>

#include <utility>

#include "core/models/Path.h"
#include "core/models/Text.h"

namespace trevio {

// Built once on the first call as a function-local static and returned by reference, so every
// caller sees the same vector in the same order.
const std::vector<std::string>& audioExtensions() {
  static const std::vector<std::string> extensions{"wav",  "aif", "aiff", "mp3",
                                                   "flac", "m4a", "ogg",  "caf"};
  return extensions;
}

AsyncStream<FileEvent> FileEventsWatcher::events(std::shared_ptr<FileEventsService> service,
                                                 FileWatchRequest request,
                                                 std::set<std::string> extensions, CaptureLog log) {
  return AsyncStream<FileEvent>::create([&](AsyncStream<FileEvent>::Continuation continuation) {
    auto watcher =
        std::make_shared<FileEventsWatcher>(std::move(service), std::move(request),
                                            std::move(extensions), std::move(log), continuation);
    watcher->start();
    // The termination handler holds the only strong reference besides the local one, so the
    // watcher lives until the consumer ends the stream; the event callback's weak reference cannot
    // keep it alive.
    continuation.setOnTermination([watcher] { watcher->stop(); });
  });
}

FileEventsWatcher::FileEventsWatcher(std::shared_ptr<FileEventsService> service,
                                     FileWatchRequest request, std::set<std::string> extensions,
                                     CaptureLog log,
                                     AsyncStream<FileEvent>::Continuation continuation)
    : service_(std::move(service)),
      request_(std::move(request)),
      extensions_(std::move(extensions)),
      log_(std::move(log)),
      continuation_(std::move(continuation)) {}

void FileEventsWatcher::start() {
  std::lock_guard lock(mutex_);
  // A second `start` while a platform stream is held does nothing, so one watcher never owns two
  // streams.
  if (stream_) return;
  // Each batch holds the watcher for as long as it is handled.
  auto stream = service_->createStream(
      request_, FileEventsHandler{
                    .events =
                        [weak = weak_from_this()](const std::vector<RawFileEvent>& events) {
                          if (auto watcher = weak.lock()) watcher->handle(events);
                        },
                    .failed = [log = log_](const std::string& message) { log.log(message); },
                });
  // A watch that cannot be made leaves the stream silent until its consumer ends it; the
  // service has said why.
  if (!stream) return;
  // The stream is started and then stored under the same lock, so a concurrent `stop` waits and
  // then finds a stream that is already running.
  stream->start();
  stream_ = std::move(stream);
}

void FileEventsWatcher::stop() {
  std::unique_ptr<FileEventStream> stream;
  {
    std::lock_guard lock(mutex_);
    // Moving the stream out under the lock and stopping it after unlocking keeps the service's
    // stop from running with `mutex_` held; a second `stop` finds `stream_` empty and does
    // nothing.
    stream = std::move(stream_);
  }
  if (stream) stream->stop();
}

void FileEventsWatcher::handle(const std::vector<RawFileEvent>& events) {
  using namespace fileEventFlags;
  for (const auto& event : events) {
    // Non-files and removals are dropped first, then wrong extensions, then anything that is
    // neither a creation nor a rename.
    if ((event.flags & itemIsFile) == 0 || (event.flags & itemRemoved) != 0) continue;
    if (!extensions_.contains(lowercased(pathExtension(event.path)))) continue;
    if ((event.flags & (itemCreated | itemRenamed)) == 0) continue;
    // Also drops the old name of a file renamed away.
    struct stat st {};
    // `stat` supplies the inode number that is yielded alongside the path.
    if (::stat(event.path.c_str(), &st) != 0) continue;
    // An event carrying both the created and the renamed flag is reported as created.
    const auto kind =
        (event.flags & itemCreated) != 0 ? FileEvent::Kind::created : FileEvent::Kind::renamed;
    continuation_.yield({event.path, static_cast<std::uint64_t>(st.st_ino), kind});
  }
}

}  // namespace trevio
