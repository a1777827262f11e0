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

// One running watch of folder trees. After stop() returns no callback runs any more (unless
// stop() was called from within a callback).
class FileEventStream {
 public:
  virtual ~FileEventStream() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// The system's file-system event service: recursive watches of folder trees reporting only
// changes made from the moment the watch starts. Callbacks run on the service's own thread,
// one batch of events at a time, in the order the changes happened.
class FileEventsService {
 public:
  using Callback = std::function<void(const std::vector<RawFileEvent>&)>;

  virtual ~FileEventsService() = default;
  // Null when no watch can be made.
  virtual std::unique_ptr<FileEventStream> createStream(std::vector<std::string> roots,
                                                        Callback callback) = 0;
};

// The Linux service: inotify watches on every folder of the trees, kept up to date as folders
// are created, moved in or moved away. Files that appear inside a new folder before its watch
// exists are reported as created once the folder is watched.
std::shared_ptr<FileEventsService> makeInotifyFileEvents();

}  // namespace trevio
