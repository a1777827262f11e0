#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trevio {

// What happened to an item below a watched folder, as bits of RawFileEvent::flags.
namespace fileEventFlags {
inline constexpr std::uint32_t itemCreated = 0x100;
inline constexpr std::uint32_t itemRemoved = 0x200;
inline constexpr std::uint32_t itemRenamed = 0x800;  // moved in, moved away or renamed
inline constexpr std::uint32_t itemModified = 0x1000;
inline constexpr std::uint32_t itemIsFile = 0x10000;
inline constexpr std::uint32_t itemIsDir = 0x20000;
inline constexpr std::uint32_t itemIsSymlink = 0x40000;
}  // namespace fileEventFlags

struct RawFileEvent {
  std::string path;  // absolute
  std::uint32_t flags = 0;

  bool operator==(const RawFileEvent&) const = default;
};

// The folder trees one stream watches.
struct FileWatchRequest {
  std::vector<std::string> roots;
  // Folders below the roots that are never watched, nor anything below them. Folders marked
  // as caches (a CACHEDIR.TAG) when the watch first walks them are not watched either.
  std::function<bool(const std::string& folder)> skip;
};

// Where a stream reports, on the service's own thread.
struct FileEventsHandler {
  // One batch of events at a time, in the order the changes happened.
  std::function<void(const std::vector<RawFileEvent>&)> events;
  // A failure of the watch, said once: a stream that cannot be made, folders left unwatched,
  // events the system dropped (once no change has come for a second the stream looks again,
  // reports what came meanwhile and says how often events were dropped since its last look),
  // or the end of the watch.
  std::function<void(const std::string& message)> failed;
  // Optional: the first walk of the roots is done and every folder that can be is watched.
  std::function<void()> watching;
};

// One running watch of folder trees. After stop() returns no callback runs any more (unless
// stop() was called from within a callback).
class FileEventStream {
 public:
  virtual ~FileEventStream() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// The system's file-system event service: recursive watches of folder trees reporting only
// changes made from the moment the watch starts.
class FileEventsService {
 public:
  virtual ~FileEventsService() = default;
  // Null when no watch can be made; the handler has been told why.
  virtual std::unique_ptr<FileEventStream> createStream(FileWatchRequest request,
                                                        FileEventsHandler handler) = 0;
};

// The Linux service: inotify watches on every folder of the trees, kept up to date as folders
// are created, moved in or moved away and as file systems are mounted below the roots (a root
// that does not exist yet is watched once a mount brings it). Files that appear inside a new
// folder before its watch exists are reported as created once the folder is watched.
std::shared_ptr<FileEventsService> makeInotifyFileEvents();

}  // namespace trevio
