#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <thread>
#include <utility>

#include "app/platform/FileEvents.h"

namespace trevio {
namespace {

constexpr std::uint32_t watchMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                    IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string joined(const std::string& dir, const char* name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + name;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::uint32_t typeFlag(const std::string& path, bool isDir) {
  if (isDir) return fileEventFlags::itemIsDir;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fileEventFlags::itemIsSymlink;
  return fileEventFlags::itemIsFile;
}

// Everything the reading thread uses; shared with it so a stop from inside a callback can let
// the thread finish on its own.
struct Watch {
  int fd = -1;
  int wake = -1;
  std::vector<std::string> roots;
  FileEventsService::Callback callback;
  std::atomic<bool> stopping{false};
  std::map<int, std::string> folders;  // watch descriptor → folder; reading thread only

  ~Watch() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  // Watches `folder` and every folder below it; with `report`, the files found count as new.
  void addTree(const std::string& folder, bool report, std::vector<RawFileEvent>& batch) {
    std::vector<std::string> pending{folder};
    while (!pending.empty() && !stopping) {
      const std::string dir = std::move(pending.back());
      pending.pop_back();
      const int wd = ::inotify_add_watch(fd, dir.c_str(), watchMask);
      if (wd < 0) continue;  // gone, not a folder, unreadable, or out of watches
      folders[wd] = dir;
      DIR* handle = ::opendir(dir.c_str());
      if (handle == nullptr) continue;
      while (const dirent* entry = ::readdir(handle)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = joined(dir, entry->d_name);
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
          struct stat st {};
          if (::lstat(path.c_str(), &st) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
          pending.push_back(path);
        } else if (report) {
          batch.push_back({path, fileEventFlags::itemCreated | typeFlag(path, false)});
        }
      }
      ::closedir(handle);
    }
  }

  // A folder moved away is no longer below a root: its watches would report wrong paths.
  void removeTree(const std::string& folder) {
    const std::string prefix = folder + "/";
    for (auto it = folders.begin(); it != folders.end();) {
      if (it->second == folder || it->second.starts_with(prefix)) {
        ::inotify_rm_watch(fd, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event& event, std::vector<RawFileEvent>& batch) {
    if ((event.mask & IN_IGNORED) != 0) {
      folders.erase(event.wd);
      return;
    }
    auto folder = folders.find(event.wd);
    if (folder == folders.end() || event.len == 0) return;
    const std::string path = joined(folder->second, event.name);
    const bool isDir = (event.mask & IN_ISDIR) != 0;
    std::uint32_t flags = 0;
    if ((event.mask & IN_CREATE) != 0) flags |= fileEventFlags::itemCreated;
    if ((event.mask & (IN_MOVED_TO | IN_MOVED_FROM)) != 0) flags |= fileEventFlags::itemRenamed;
    if ((event.mask & IN_DELETE) != 0) flags |= fileEventFlags::itemRemoved;
    if (flags == 0) return;
    batch.push_back({path, flags | typeFlag(path, isDir)});
    if (!isDir) return;
    if ((event.mask & IN_CREATE) != 0) {
      addTree(path, true, batch);
    } else if ((event.mask & IN_MOVED_TO) != 0) {
      addTree(path, false, batch);
    } else if ((event.mask & IN_MOVED_FROM) != 0) {
      removeTree(path);
    }
  }

  void run() {
    std::vector<RawFileEvent> none;
    for (const auto& root : roots) addTree(root, false, none);
    alignas(inotify_event) char buffer[64 * 1024];
    while (!stopping) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0 || stopping) return;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::vector<RawFileEvent> batch;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        handle(*event, batch);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (!batch.empty() && !stopping) callback(batch);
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
  std::unique_ptr<FileEventStream> createStream(std::vector<std::string> roots,
                                                Callback callback) override {
    auto watch = std::make_shared<Watch>();
    watch->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watch->wake = ::eventfd(0, EFD_CLOEXEC);
    if (watch->fd < 0 || watch->wake < 0) return nullptr;
    for (auto& root : roots) watch->roots.push_back(withoutTrailingSlashes(std::move(root)));
    watch->callback = std::move(callback);
    return std::make_unique<InotifyStream>(std::move(watch));
  }
};

}  // namespace

std::shared_ptr<FileEventsService> makeInotifyFileEvents() {
  return std::make_shared<InotifyFileEvents>();
}

}  // namespace trevio
