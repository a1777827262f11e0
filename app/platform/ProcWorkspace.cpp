#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <sstream>
#include <thread>
#include <utility>

#include "app/platform/ChildProcess.h"
#include "app/platform/FileContents.h"
#include "app/platform/Workspace.h"

namespace trevio {
namespace {

std::string unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += value[i];
        break;
    }
  }
  return out;
}

// The keys of the "[Desktop Entry]" group; no value when the file cannot be read or has none.
std::optional<std::map<std::string, std::string>> readDesktopEntry(const std::string& path) {
  // The path comes from a process's environment: anything may be named there.
  const auto text = readFileContents(path, std::size_t{1} << 20);
  if (!text) return std::nullopt;
  std::map<std::string, std::string> keys;
  bool inGroup = false;
  bool found = false;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      found = found || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string_view value(line);
    value.remove_prefix(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    keys.try_emplace(std::move(key), unescaped(value));
  }
  if (!found) return std::nullopt;
  return keys;
}

std::string desktopFileID(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.ends_with(".desktop")) name.resize(name.size() - 8);
  return name;
}

std::optional<std::int32_t> parsePid(std::string_view text) {
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The application behind one process, when it is one.
std::optional<RunningApplication> applicationOf(const std::string& procRoot, std::int32_t pid) {
  const std::string dir = procRoot + "/" + std::to_string(pid);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
  const auto environ = readFileContents(dir + "/environ");
  if (!environ) return std::nullopt;
  std::string desktopFile;
  std::optional<std::int32_t> launchedPid;
  std::size_t start = 0;
  while (start < environ->size()) {
    std::size_t end = environ->find('\0', start);
    if (end == std::string::npos) end = environ->size();
    const std::string_view entry(environ->data() + start, end - start);
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) {
      desktopFile = std::string(entry.substr(26));
    } else if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) {
      launchedPid = parsePid(entry.substr(30));
    }
    start = end + 1;
  }
  // Children inherit the launcher's variables; only the launched process itself counts.
  if (desktopFile.empty() || launchedPid != pid) return std::nullopt;
  RunningApplication app;
  app.pid = pid;
  app.bundleIdentifier = desktopFileID(desktopFile);
  app.bundlePath = desktopFile;
  if (const auto keys = readDesktopEntry(desktopFile)) {
    if (auto name = keys->find("Name"); name != keys->end()) app.localizedName = name->second;
    if (auto hidden = keys->find("NoDisplay"); hidden != keys->end() && hidden->second == "true") {
      app.activationPolicy = ActivationPolicy::accessory;
    }
  }
  return app;
}

// The pids listed in /proc, ascending.
std::vector<std::int32_t> listPids(const std::string& procRoot) {
  std::vector<std::int32_t> pids;
  std::error_code error;
  for (std::filesystem::directory_iterator it(procRoot, error), end; !error && it != end;
       it.increment(error)) {
    if (const auto pid = parsePid(it->path().filename().string())) pids.push_back(*pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The running applications, kept up to date incrementally: a process is read when its pid
// appears and forgotten when it goes, so a look at /proc costs one directory listing. Pids
// are not reused before the kernel has handed out every other one, far longer than a poll.
class ProcessView {
 public:
  using Clock = std::chrono::steady_clock;

  struct Changes {
    std::vector<RunningApplication> launched;
    std::vector<RunningApplication> terminated;
  };

  ProcessView(std::string procRoot, Clock::duration settleTime)
      : procRoot_(std::move(procRoot)), settleTime_(settleTime) {}

  // The first refresh finds what already ran: it reports no changes.
  Changes refresh() {
    const auto now = Clock::now();
    refreshedAt_ = now;
    ++generation_;
    Changes changes;
    for (const auto pid : listPids(procRoot_)) {
      auto [it, appeared] = processes_.try_emplace(pid);
      Process& process = it->second;
      process.generation = generation_;
      if (appeared) {
        process.application = applicationOf(procRoot_, pid);
        process.firstSeen = now;
        process.settled = process.application.has_value();
      } else if (!process.settled && now - process.firstSeen >= settleTime_) {
        // Seen between fork and exec, it still had its launcher's environment: one more look.
        process.application = applicationOf(procRoot_, pid);
        process.settled = true;
      } else {
        continue;
      }
      if (process.application && generation_ > 1) changes.launched.push_back(*process.application);
    }
    std::erase_if(processes_, [&](const auto& entry) {
      const Process& process = entry.second;
      if (process.generation == generation_) return false;
      if (process.application) changes.terminated.push_back(*process.application);
      return true;
    });
    return changes;
  }

  bool refreshedWithin(Clock::duration age) const {
    return generation_ > 0 && Clock::now() - refreshedAt_ < age;
  }

  std::vector<RunningApplication> applications() const {
    std::vector<RunningApplication> apps;
    for (const auto& [pid, process] : processes_) {
      if (process.application) apps.push_back(*process.application);
    }
    return apps;  // in pid order
  }

 private:
  struct Process {
    std::optional<RunningApplication> application;
    Clock::time_point firstSeen;
    bool settled = false;          // read for the last time
    std::uint64_t generation = 0;  // of the last refresh that listed it
  };

  std::string procRoot_;
  Clock::duration settleTime_;
  std::map<std::int32_t, Process> processes_;
  std::uint64_t generation_ = 0;
  Clock::time_point refreshedAt_;
};

class ProcWorkspace : public WorkspaceService {
 public:
  ProcWorkspace(ExecutorRef main, ProcWorkspaceOptions options)
      : shared_(std::make_shared<Shared>(std::move(main), std::move(options))) {}
  ~ProcWorkspace() override { stopPolling(); }
  ProcWorkspace(const ProcWorkspace&) = delete;
  ProcWorkspace& operator=(const ProcWorkspace&) = delete;

  // While the poll runs, its view is as fresh as anyone needs.
  std::vector<RunningApplication> runningApplications() override {
    std::lock_guard lock(shared_->viewMutex);
    if (!shared_->view.refreshedWithin(shared_->options.pollInterval)) refresh(shared_);
    return shared_->view.applications();
  }

  ObserverToken addObserver(WorkspaceNotificationName name, Observer observer) override {
    ObserverToken token = 0;
    bool first = false;
    {
      std::lock_guard lock(shared_->mutex);
      token = shared_->nextToken++;
      first = shared_->observers.empty();
      shared_->observers[token] = {name, std::move(observer)};
    }
    if (first) startPolling();
    return token;
  }

  void removeObserver(ObserverToken token) override {
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = shared_->observers.erase(token) > 0 && shared_->observers.empty();
    }
    if (last) stopPolling();
  }

  std::optional<BundleInfo> bundleInfo(const std::string& bundlePath) override {
    const auto keys = readDesktopEntry(bundlePath);
    if (!keys) return std::nullopt;
    BundleInfo info{{"CFBundleIdentifier", desktopFileID(bundlePath)}};
    if (auto name = keys->find("Name"); name != keys->end()) info["CFBundleName"] = name->second;
    if (auto version = keys->find("X-AppImage-Version"); version != keys->end()) {
      info["CFBundleShortVersionString"] = version->second;
    }
    return info;
  }

  // Not Qt's detached start, which in Qt 6.4 runs no child-process modifier, so what it starts
  // would inherit every descriptor of ours: the same start as the desktop's opener, reaped.
  void open(const std::string& url) override {
    startChildProcess(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
  }

 private:
  struct Shared {
    Shared(ExecutorRef main, ProcWorkspaceOptions options)
        : main(std::move(main)),
          options(std::move(options)),
          view(this->options.procRoot, this->options.settleTime) {}

    ExecutorRef main;
    ProcWorkspaceOptions options;
    std::mutex viewMutex;  // one refresh at a time, so changes are told in the order found
    ProcessView view;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<ObserverToken, std::pair<WorkspaceNotificationName, Observer>> observers;
    ObserverToken nextToken = 1;
  };

  // With `viewMutex` held; the changes go to the observers registered at this moment.
  static void refresh(const std::shared_ptr<Shared>& shared, bool tell = true) {
    using Name = WorkspaceNotificationName;
    const auto changes = shared->view.refresh();
    if (!tell) return;
    for (const auto& app : changes.terminated) {
      deliver(shared, {Name::didTerminateApplication, app});
    }
    for (const auto& app : changes.launched) {
      deliver(shared, {Name::didLaunchApplication, app});
    }
  }

  // Runs on the main thread, so an observer removed before delivery hears nothing.
  static void deliver(const std::shared_ptr<Shared>& shared, WorkspaceNotification notification) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->observers.empty()) return;
    }
    shared->main->post(
        [weak = std::weak_ptr<Shared>(shared), notification = std::move(notification)] {
          auto s = weak.lock();
          if (!s) return;
          std::vector<Observer> matching;
          {
            std::lock_guard lock(s->mutex);
            for (const auto& [token, entry] : s->observers) {
              if (entry.first == notification.name) matching.push_back(entry.second);
            }
          }
          for (const auto& observer : matching) observer(notification);
        });
  }

  static void poll(const std::shared_ptr<Shared>& shared) {
    {
      // What changed while nobody listened is not news to the first listener.
      std::lock_guard lock(shared->viewMutex);
      refresh(shared, false);
    }
    for (;;) {
      {
        std::unique_lock lock(shared->mutex);
        shared->wake.wait_for(lock, shared->options.pollInterval, [&] { return shared->stopping; });
        if (shared->stopping) return;
      }
      std::lock_guard lock(shared->viewMutex);
      refresh(shared);
    }
  }

  void startPolling() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopping = false;
    }
    poller_ = std::thread([shared = shared_] { poll(shared); });
  }

  void stopPolling() {
    if (!poller_.joinable()) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopping = true;
    }
    shared_->wake.notify_all();
    poller_.join();
  }

  std::shared_ptr<Shared> shared_;
  std::thread poller_;
};

}  // namespace

std::shared_ptr<WorkspaceService> makeProcWorkspace(ExecutorRef main,
                                                    ProcWorkspaceOptions options) {
  return std::make_shared<ProcWorkspace>(std::move(main), std::move(options));
}

}  // namespace trevio
