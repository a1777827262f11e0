#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/platform/FileEvents.h"

namespace trevio {
namespace {

constexpr std::uint32_t watchMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                    IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// How long no change may arrive before the trees are walked after lost events: a walk while
// changes still pour in would overflow the queue again and need another.
constexpr std::int64_t quietNs = 1'000'000'000;

// File times come from the kernel's coarse clock, which trails the real-time clock by up to a
// scheduler tick.
constexpr std::int64_t fileClockSlackNs = 50'000'000;

constexpr std::string_view cacheTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";

std::string joined(const std::string& dir, const char* name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + name;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.starts_with("/");
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t wallClockNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

std::int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return nanoseconds(now);
}

// A poll timeout in whole milliseconds that does not end before `deadline`.
int millisecondsUntil(std::int64_t deadline) {
  const std::int64_t left = deadline - monotonicNs();
  return left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
}

std::string errorText(int error) {
  return std::generic_category().message(error);
}

std::optional<std::string> firstWord(const std::string& path) {
  std::ifstream in(path);
  std::string value;
  if (in >> value) return value;
  return std::nullopt;
}

// A limit as it applies to this process: its user namespace's own where there is one.
std::string inotifyLimit(const std::string& userKey, const std::string& fsKey) {
  if (auto value = firstWord("/proc/sys/user/" + userKey)) return *value;
  return firstWord("/proc/sys/fs/inotify/" + fsKey).value_or("unknown");
}

std::string queueLimit() {
  return firstWord("/proc/sys/fs/inotify/max_queued_events").value_or("unknown");
}

template <class Value>
const std::string& pathOf(const std::pair<const std::string, Value>& entry) {
  return entry.first;
}
const std::string& pathOf(const std::string& path) {
  return path;
}

// Runs `erase` (which answers the next position) on the entries of a path-sorted container
// that are `folder` or below it: the range of its prefix, not a look at every entry.
template <class Sorted, class Erase>
void eraseTree(Sorted& sorted, const std::string& folder, Erase erase) {
  if (auto it = sorted.find(folder); it != sorted.end()) erase(it);
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  for (auto it = sorted.lower_bound(prefix);
       it != sorted.end() && pathOf(*it).starts_with(prefix);) {
    it = erase(it);
  }
}

std::uint32_t typeFlag(unsigned char type) {
  return type == DT_LNK ? fileEventFlags::itemIsSymlink : fileEventFlags::itemIsFile;
}

std::uint32_t typeFlag(const std::string& path, bool isDir) {
  if (isDir) return fileEventFlags::itemIsDir;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fileEventFlags::itemIsSymlink;
  return fileEventFlags::itemIsFile;
}

// A folder marked as holding only regenerable cache data (bford.info/cachedir).
bool holdsCacheTag(int folder) {
  const int tag = ::openat(folder, "CACHEDIR.TAG", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (tag < 0) return false;
  char head[cacheTagSignature.size()];
  struct stat st {};
  const bool marked = ::fstat(tag, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::read(tag, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                      std::string_view(head, sizeof head) == cacheTagSignature;
  ::close(tag);
  return marked;
}

// Mount points as /proc/self/mountinfo writes them, with its octal escapes undone.
std::set<std::string> mountPoints(int mountinfo) {
  std::string text;
  char chunk[16 * 1024];
  ::lseek(mountinfo, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(mountinfo, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  std::set<std::string> points;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, source, point;
    if (!(fields >> id >> parent >> device >> source >> point)) continue;
    std::string unescaped;
    for (std::size_t i = 0; i < point.size(); ++i) {
      const auto octal = [&](std::size_t at) { return point[at] >= '0' && point[at] <= '7'; };
      if (point[i] == '\\' && i + 3 < point.size() && octal(i + 1) && octal(i + 2) &&
          octal(i + 3)) {
        unescaped += static_cast<char>((point[i + 1] - '0') * 64 + (point[i + 2] - '0') * 8 +
                                       (point[i + 3] - '0'));
        i += 3;
      } else {
        unescaped += point[i];
      }
    }
    points.insert(std::move(unescaped));
  }
  return points;
}

// How a walk treats the files it finds.
struct Walk {
  bool reportFiles = false;                    // a new folder: everything in it is new
  std::optional<std::int64_t> changedSince;    // a look after lost events: what changed since
  std::unordered_set<int>* visited = nullptr;  // descriptors the walk watched
};

// Everything the reading thread uses; shared with it so a stop from inside a callback can let
// the thread finish on its own.
struct Watch {
  int fd = -1;
  int wake = -1;
  int mounts = -1;
  std::vector<std::string> roots;
  std::function<bool(const std::string&)> skip;
  FileEventsHandler handler;
  std::atomic<bool> stopping{false};

  // Reading thread only. Both directions of the folder ↔ descriptor map, so a folder moved
  // away costs a range of the path index, not a look at every watch.
  std::map<std::string, int> byPath;
  std::unordered_map<int, std::string> byDescriptor;
  std::set<std::string> unwatched;  // tops of trees no watch was left for
  // What walks reported, and the folders they went into, since the queue was last seen empty,
  // by inode: an item that appeared between a folder's watch and its listing is seen by both,
  // and its own event still waits in the queue.
  std::map<std::string, ino_t> walked;
  std::set<std::string> mountedBelowRoots;
  bool saidOutOfWatches = false;
  std::int64_t drainedAt = 0;  // when the queue was last seen empty
  // Overflows not yet looked through, since when events may be missing, and when the queue
  // counts as quiet (monotonic) unless more is read.
  int overflows = 0;
  std::int64_t lostSince = 0;
  std::int64_t quietAt = 0;
  bool released = false;  // watches went away in this batch

  ~Watch() {
    for (int descriptor : {fd, wake, mounts}) {
      if (descriptor >= 0) ::close(descriptor);
    }
  }

  void fail(const std::string& message) {
    if (handler.failed) handler.failed(message);
  }

  bool isRoot(const std::string& folder) const {
    return std::find(roots.begin(), roots.end(), folder) != roots.end();
  }

  void remember(const std::string& folder, int wd) {
    auto [entry, added] = byDescriptor.try_emplace(wd, folder);
    if (!added && entry->second != folder) {
      // The same folder met at a new path: it was moved while events were lost.
      if (auto old = byPath.find(entry->second); old != byPath.end() && old->second == wd) {
        byPath.erase(old);
      }
      entry->second = folder;
    }
    auto [slot, fresh] = byPath.try_emplace(folder, wd);
    if (!fresh && slot->second != wd) {
      // Another folder now has this path; the old one's watch would report wrong paths.
      ::inotify_rm_watch(fd, slot->second);
      byDescriptor.erase(slot->second);
      slot->second = wd;
    }
  }

  void forget(int wd) {
    auto entry = byDescriptor.find(wd);
    if (entry == byDescriptor.end()) return;
    if (auto path = byPath.find(entry->second); path != byPath.end() && path->second == wd) {
      byPath.erase(path);
    }
    byDescriptor.erase(entry);
    released = true;
  }

  void outOfWatches(const std::string& folder, std::vector<std::string>& pending) {
    unwatched.insert(folder);
    unwatched.insert(pending.begin(), pending.end());
    pending.clear();
    if (saidOutOfWatches) return;
    saidOutOfWatches = true;
    fail("file watching: out of inotify watches at " + folder +
         "; it and other folders stay unwatched and bounces saved there are missed (raise "
         "fs.inotify.max_user_watches, now " +
         inotifyLimit("max_inotify_watches", "max_user_watches") + ")");
  }

  // Watches `top` and every folder below it that may hold a bounce.
  void addTree(const std::string& top, const Walk& walk, std::vector<RawFileEvent>& batch) {
    std::vector<std::string> pending{top};
    while (!pending.empty() && !stopping) {
      const std::string dir = std::move(pending.back());
      pending.pop_back();
      const bool root = isRoot(dir);
      if (!root && skip && skip(dir)) continue;
      const int wd = ::inotify_add_watch(fd, dir.c_str(), watchMask);
      if (wd < 0) {
        if (errno == ENOSPC) return outOfWatches(dir, pending);
        continue;  // gone, not a folder or unreadable
      }
      const int handle = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      DIR* listing = handle < 0 ? nullptr : ::fdopendir(handle);
      if (listing == nullptr) {
        if (handle >= 0) ::close(handle);
        remember(dir, wd);
        if (walk.visited) walk.visited->insert(wd);
        continue;
      }
      bool folderChanged = false;
      if (walk.changedSince) {
        struct stat st {};
        folderChanged =
            ::fstat(handle, &st) == 0 &&
            std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)) >= *walk.changedSince;
      }
      // What a folder tagged as a cache added is taken back once the tag is seen.
      const std::size_t pendingBefore = pending.size();
      const std::size_t batchBefore = batch.size();
      bool tagged = false;
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name == "CACHEDIR.TAG" && !root && holdsCacheTag(handle)) {
          tagged = true;
          break;
        }
        unsigned char type = entry->d_type;
        struct stat st {};
        if (type == DT_UNKNOWN || (folderChanged && type != DT_DIR)) {
          if (::fstatat(handle, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
          pending.push_back(joined(dir, entry->d_name));
          if (walk.reportFiles || folderChanged) noteWalked(handle, *entry, pending.back());
        } else if (walk.reportFiles ||
                   (folderChanged && nanoseconds(st.st_ctim) >= *walk.changedSince)) {
          batch.push_back(
              {joined(dir, entry->d_name), fileEventFlags::itemCreated | typeFlag(type)});
          noteWalked(handle, *entry, batch.back().path);
        }
      }
      ::closedir(listing);
      if (tagged) {
        pending.resize(pendingBefore);
        batch.resize(batchBefore);
        ::inotify_rm_watch(fd, wd);
        forget(wd);
        continue;
      }
      remember(dir, wd);
      if (walk.visited) walk.visited->insert(wd);
    }
  }

  void noteWalked(int folder, const dirent& entry, const std::string& path) {
    struct stat st {};
    if (::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) walked[path] = st.st_ino;
  }

  // Whether a walk already saw the item that has just arrived at `path`; a new item there since
  // is another inode. One that is gone again was seen all the same.
  bool seenByWalk(const std::string& path) {
    const auto it = walked.find(path);
    if (it == walked.end()) return false;
    struct stat st {};
    const bool same = ::lstat(path.c_str(), &st) != 0 || st.st_ino == it->second;
    walked.erase(it);
    return same;
  }

  // A folder moved away is no longer below a root: its watches would report wrong paths.
  void removeTree(const std::string& folder) {
    eraseTree(byPath, folder, [this](std::map<std::string, int>::iterator it) {
      ::inotify_rm_watch(fd, it->second);
      byDescriptor.erase(it->second);
      released = true;
      return byPath.erase(it);
    });
    eraseTree(unwatched, folder, [this](auto it) { return unwatched.erase(it); });
  }

  // Watches freed elsewhere may be enough for the folders that went without.
  void retryUnwatched(std::vector<RawFileEvent>& batch) {
    for (const auto& folder : std::exchange(unwatched, {})) addTree(folder, {}, batch);
  }

  // After lost events nothing is known about the trees: walk them again, reporting the files
  // that came since the queue was last empty, and drop the watches of folders gone meanwhile.
  void rescan(std::int64_t since, std::vector<RawFileEvent>& batch) {
    std::unordered_set<int> visited;
    unwatched.clear();
    const Walk walk{.changedSince = since - fileClockSlackNs, .visited = &visited};
    for (const auto& root : roots) addTree(root, walk, batch);
    if (!unwatched.empty() || stopping) return;  // an unfinished walk proves nothing gone
    for (auto it = byDescriptor.begin(); it != byDescriptor.end();) {
      if (visited.contains(it->first)) {
        ++it;
        continue;
      }
      ::inotify_rm_watch(fd, it->first);
      if (auto path = byPath.find(it->second); path != byPath.end() && path->second == it->first) {
        byPath.erase(path);
      }
      it = byDescriptor.erase(it);
    }
  }

  std::set<std::string> mountPointsBelowRoots() const {
    std::set<std::string> below;
    if (mounts < 0) return below;
    for (auto& point : mountPoints(mounts)) {
      for (const auto& root : roots) {
        if (isAtOrBelow(point, root)) {
          below.insert(point);
          break;
        }
      }
    }
    return below;
  }

  // A mount (a drive plugged in) hides the folder it lands on, and an unmount shows it again:
  // either way the folder at that path is another one now.
  void mountsChanged(std::vector<RawFileEvent>& batch) {
    auto now = mountPointsBelowRoots();
    std::vector<std::string> changed;
    std::set_symmetric_difference(now.begin(), now.end(), mountedBelowRoots.begin(),
                                  mountedBelowRoots.end(), std::back_inserter(changed));
    mountedBelowRoots = std::move(now);
    for (const auto& point : changed) {
      if (!isRoot(point) && !byPath.contains(parentOf(point))) continue;
      removeTree(point);
      addTree(point, {}, batch);
    }
    // The removable-media roots themselves appear with the first mount.
    for (const auto& root : roots) {
      if (!byPath.contains(root)) addTree(root, {}, batch);
    }
  }

  void handle(const inotify_event& event, std::vector<RawFileEvent>& batch) {
    if ((event.mask & IN_IGNORED) != 0) {
      forget(event.wd);
      return;
    }
    auto folder = byDescriptor.find(event.wd);
    if (folder == byDescriptor.end() || event.len == 0) return;
    const std::string path = joined(folder->second, event.name);
    const bool isDir = (event.mask & IN_ISDIR) != 0;
    std::uint32_t flags = 0;
    if ((event.mask & IN_CREATE) != 0) flags |= fileEventFlags::itemCreated;
    if ((event.mask & (IN_MOVED_TO | IN_MOVED_FROM)) != 0) flags |= fileEventFlags::itemRenamed;
    if ((event.mask & IN_DELETE) != 0) flags |= fileEventFlags::itemRemoved;
    if (flags == 0) return;
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) == 0) {
      eraseTree(walked, path, [this](auto it) { return walked.erase(it); });
    } else if (seenByWalk(path)) {
      // Reported by the walk of its new folder; a folder was watched by that walk too.
      if (isDir) batch.push_back({path, flags | fileEventFlags::itemIsDir});
      return;
    }
    batch.push_back({path, flags | typeFlag(path, isDir)});
    if (!isDir) return;
    if ((event.mask & IN_CREATE) != 0) {
      addTree(path, {.reportFiles = true}, batch);
    } else if ((event.mask & IN_MOVED_TO) != 0) {
      addTree(path, {}, batch);
    } else if ((event.mask & IN_MOVED_FROM) != 0) {
      removeTree(path);
    }
  }

  void overflowed() {
    if (overflows++ == 0) lostSince = drainedAt;
  }

  // One walk for every overflow since the last, once the queue is empty and quiet.
  void lookAgain(std::vector<RawFileEvent>& batch) {
    fail("file watching: the system dropped file events (" + std::to_string(overflows) +
         (overflows == 1 ? " queue overflow" : " queue overflows") +
         ", fs.inotify.max_queued_events is " + queueLimit() +
         "); looking through the watched folders again");
    overflows = 0;
    drainedAt = wallClockNs();
    rescan(lostSince, batch);
  }

  void stopped(const std::string& call, int error) {
    fail("file watching stopped: " + call + " failed (" + errorText(error) +
         "); bounces are no longer noticed");
  }

  void run() {
    drainedAt = wallClockNs();
    std::vector<RawFileEvent> none;
    for (const auto& root : roots) addTree(root, {}, none);
    mountedBelowRoots = mountPointsBelowRoots();
    if (handler.watching && !stopping) handler.watching();

    alignas(inotify_event) char buffer[64 * 1024];
    while (!stopping) {
      pollfd fds[3] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}, {mounts, POLLPRI, 0}};
      const int timeout = overflows > 0 ? millisecondsUntil(quietAt) : -1;
      if (::poll(fds, mounts >= 0 ? 3 : 2, timeout) < 0) {
        if (errno == EINTR) continue;
        return stopped("poll", errno);
      }
      if ((fds[1].revents & POLLIN) != 0 || stopping) return;
      std::vector<RawFileEvent> batch;
      released = false;
      if ((fds[2].revents & (POLLPRI | POLLERR)) != 0) mountsChanged(batch);
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return stopped("poll", EIO);
      if ((fds[0].revents & POLLIN) != 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return stopped("read", errno);
        for (ssize_t offset = 0; offset < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
          if ((event->mask & IN_Q_OVERFLOW) != 0) overflowed();
          handle(*event, batch);
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (n > 0) quietAt = monotonicNs() + quietNs;
        int queued = 0;
        const std::int64_t checkedAt = wallClockNs();
        if (::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0) {
          drainedAt = checkedAt;
          walked.clear();  // every event of what the walks saw has been read
        }
      }
      // Nothing waits in the queue, and nothing came for the quiet time.
      const bool queueEmpty = (fds[0].revents & POLLIN) == 0;
      if (overflows > 0 && queueEmpty && monotonicNs() >= quietAt) lookAgain(batch);
      if (released && !unwatched.empty()) retryUnwatched(batch);
      if (!batch.empty() && !stopping) handler.events(batch);
    }
  }
};

class InotifyStream : public FileEventStream {
 public:
  explicit InotifyStream(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
  ~InotifyStream() override { stop(); }

  void start() override {
    if (thread_.joinable() || watch_->stopping) return;
    thread_ = std::thread([watch = watch_] { watch->run(); });
  }

  void stop() override {
    if (!thread_.joinable()) return;
    watch_->stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(watch_->wake, &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  std::shared_ptr<Watch> watch_;
  std::thread thread_;
};

class InotifyFileEvents : public FileEventsService {
 public:
  std::unique_ptr<FileEventStream> createStream(FileWatchRequest request,
                                                FileEventsHandler handler) override {
    auto watch = std::make_shared<Watch>();
    for (auto& root : request.roots)
      watch->roots.push_back(withoutTrailingSlashes(std::move(root)));
    watch->skip = std::move(request.skip);
    watch->handler = std::move(handler);
    watch->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const int initError = errno;
    if (watch->fd < 0) {
      watch->fail(cannotStart(watch->roots,
                              errorText(initError) + (initError == EMFILE ? instanceLimit() : "")));
      return nullptr;
    }
    watch->wake = ::eventfd(0, EFD_CLOEXEC);
    if (watch->wake < 0) {
      watch->fail(cannotStart(watch->roots, errorText(errno)));
      return nullptr;
    }
    // Without it mounts below the roots go unnoticed; the watch itself still works.
    watch->mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    return std::make_unique<InotifyStream>(std::move(watch));
  }

 private:
  static std::string cannotStart(const std::vector<std::string>& roots, const std::string& why) {
    std::string folders;
    for (const auto& root : roots) folders += (folders.empty() ? "" : ", ") + root;
    return "file watching could not start for " + folders + ": " + why;
  }

  static std::string instanceLimit() {
    return " (raise fs.inotify.max_user_instances, now " +
           inotifyLimit("max_inotify_instances", "max_user_instances") + ")";
  }
};

}  // namespace

std::shared_ptr<FileEventsService> makeInotifyFileEvents() {
  return std::make_shared<InotifyFileEvents>();
}

}  // namespace trevio
