#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime/Executor.h"

namespace trevio {

// How an application shows itself: regular ones are ordinary windowed applications.
enum class ActivationPolicy { regular, accessory, prohibited };

// A running application of the user's session.
struct RunningApplication {
  std::int32_t pid = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;
  std::optional<std::string> bundlePath;  // where the application's bundle lives
  ActivationPolicy activationPolicy = ActivationPolicy::regular;

  bool operator==(const RunningApplication&) const = default;
};

// A bundle's information dictionary (not the application's own InfoDictionary), under the keys
// "CFBundleIdentifier", "CFBundleName" and "CFBundleShortVersionString".
using InfoValue = std::variant<std::string, std::int64_t, bool>;
using BundleInfo = std::map<std::string, InfoValue>;

enum class WorkspaceNotificationName {
  didLaunchApplication,
  didTerminateApplication,
  didActivateApplication,
  didDeactivateApplication,
};

struct WorkspaceNotification {
  WorkspaceNotificationName name = WorkspaceNotificationName::didLaunchApplication;
  std::optional<RunningApplication> application;  // the application the notification is about
};

// The user's session as the system shows it: running applications, their launches, quits and
// activations, application bundles, and opening addresses with the user's applications.
class WorkspaceService {
 public:
  using ObserverToken = std::uint64_t;
  using Observer = std::function<void(const WorkspaceNotification&)>;

  virtual ~WorkspaceService() = default;

  // In the system's order; callable from any thread but may block, so never the main one.
  virtual std::vector<RunningApplication> runningApplications() = 0;
  // Main thread only. `observer` runs on the main thread for each notification of that name
  // until the token is removed.
  virtual ObserverToken addObserver(WorkspaceNotificationName name, Observer observer) = 0;
  virtual void removeObserver(ObserverToken token) = 0;
  // No value when there is no readable bundle at the path.
  virtual std::optional<BundleInfo> bundleInfo(const std::string& bundlePath) = 0;
  // Opens a URL (a web or settings address, a file or an application) with the user's
  // applications; main thread only; whether that worked is not told.
  virtual void open(const std::string& url) = 0;
};

// The Linux session read from /proc. A process of this user is an application when it was
// started from a desktop entry (GLib launchers leave GIO_LAUNCHED_DESKTOP_FILE and, for the
// launched process itself, GIO_LAUNCHED_DESKTOP_FILE_PID in its environment); the desktop
// entry is its bundle: bundle identifier = desktop-file ID (the file name without ".desktop",
// reverse-DNS by convention), name = "Name", short version = "X-AppImage-Version", regular
// unless "NoDisplay=true". Launches and quits are found by polling while someone observes them;
// activation changes are not seen. One view of the processes serves the polls and every
// listing (a listing looks at /proc itself only when the view is older than a poll): a process
// is read when its pid appears, once more `settleTime` later when it was no application then
// (it may have been between fork and exec), and dropped when it goes. Addresses are opened
// with xdg-open.
struct ProcWorkspaceOptions {
  std::string procRoot = "/proc";
  // As often as the environment is polled: a launch is news for no one sooner.
  std::chrono::milliseconds pollInterval{2000};
  std::chrono::milliseconds settleTime{1000};
};
std::shared_ptr<WorkspaceService> makeProcWorkspace(ExecutorRef main,
                                                    ProcWorkspaceOptions options = {});

// A session whose applications, bundles and notifications a test sets; it records what was
// opened. Notifications are delivered through `main` like the system does.
class InMemoryWorkspace : public WorkspaceService {
 public:
  explicit InMemoryWorkspace(ExecutorRef main);

  std::vector<RunningApplication> runningApplications() override;
  ObserverToken addObserver(WorkspaceNotificationName name, Observer observer) override;
  void removeObserver(ObserverToken token) override;
  std::optional<BundleInfo> bundleInfo(const std::string& bundlePath) override;
  void open(const std::string& url) override;

  void setRunningApplications(std::vector<RunningApplication> applications);
  void setBundle(const std::string& bundlePath, BundleInfo info);
  // Delivers the notification on the main executor to the observers of its name.
  void post(WorkspaceNotification notification);

  std::size_t observerCount() const;
  // Each URL opened, with whether that happened on the thread that built the workspace.
  struct Opened {
    std::string url;
    bool onMainThread = false;
    bool operator==(const Opened&) const = default;
  };
  std::vector<Opened> opened() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  ExecutorRef main_;
};

}  // namespace trevio
