/*
 * Tests the workspace client over three sources of running applications. An in-memory workspace
 * posts notifications that the live client turns into launch, activation, deactivation and
 * termination events, and it lists hosts with versions read from bundle info. A process workspace
 * polls a fake /proc built from environ files. There, a process counts as an application when its
 * environment names a desktop entry and its own pid; a new pid is read once and then once more
 * within a settle time, and a pid that goes is forgotten. Last, real `sleep` processes under the
 * real /proc must show up as hosts and as launch and quit events.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "app/observation/LiveWorkspaceClient.h"
#include "tests/app/observation/ObservationTesting.h"
#include "tests/support/core/InChildProcess.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using namespace trevio::testing;
using Name = WorkspaceNotificationName;

// Every test application gets the regular activation policy; the optional fields let a test leave
// out the bundle ID, name or bundle path.
RunningApplication app(std::int32_t pid, std::optional<std::string> bundleID,
                       std::optional<std::string> name, std::optional<std::string> bundle) {
  return {pid, std::move(bundleID), std::move(name), std::move(bundle), ActivationPolicy::regular};
}

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three bundles: one with a string version the client reports, one with an integer version it
    // ignores, and one with no info at all.
    workspace->setBundle("/opt/Live.app", {{"CFBundleShortVersionString", std::string("12.1")}});
    workspace->setBundle("/opt/Odd.app", {{"CFBundleShortVersionString", std::int64_t{12}}});
    workspace->setBundle("/opt/Bare.app", {});
  }

  std::shared_ptr<QtMainExecutor> executor = mainExecutor();
  std::shared_ptr<InMemoryWorkspace> workspace = std::make_shared<InMemoryWorkspace>(executor);
  WorkspaceClient client = makeLiveWorkspaceClient(workspace, executor);
};

TEST_F(WorkspaceTest, NotificationsBecomeEventsUntilTheConsumerStops) {
  StreamCollector<WorkspaceEvent> events(client.events(), executor);
  // The client registers one observer per notification it listens to, so the test waits until all
  // four are in before posting.
  ASSERT_TRUE(runEventLoopUntil([&] { return workspace->observerCount() == 4; }));

  workspace->post(
      {Name::didLaunchApplication, app(10, "com.ableton.live", "Live", "/opt/Live.app")});
  // A missing bundle ID and name come out as empty strings, and with no bundle there is no
  // version.
  workspace->post({Name::didLaunchApplication, app(11, std::nullopt, std::nullopt, std::nullopt)});
  // Odd's integer version is not taken as a version, so its event carries none.
  workspace->post({Name::didLaunchApplication, app(12, "x.odd", "Odd", "/opt/Odd.app")});
  workspace->post({Name::didLaunchApplication, std::nullopt});  // no application: dropped
  // Deactivated, Activated and Terminated carry only the pid, so these posts need no bundle.
  workspace->post({Name::didDeactivateApplication, app(10, "com.ableton.live", "Live", {})});
  workspace->post({Name::didActivateApplication, app(12, "x.odd", "Odd", {})});
  workspace->post({Name::didTerminateApplication, app(10, "com.ableton.live", "Live", {})});
  // Six events, not seven: the post without an application is dropped.
  ASSERT_TRUE(events.waitFor(6));
  EXPECT_EQ(events.values(),
            (std::vector<WorkspaceEvent>{
                {WorkspaceEvent::Launched{{10, "com.ableton.live", "Live", "12.1"}}},
                {WorkspaceEvent::Launched{{11, "", "", std::nullopt}}},
                {WorkspaceEvent::Launched{{12, "x.odd", "Odd", std::nullopt}}},
                {WorkspaceEvent::Deactivated{10}},
                {WorkspaceEvent::Activated{12}},
                {WorkspaceEvent::Terminated{10}},
            }));

  events.stop();
  // Stopping the collector removes every observer, so the launch posted next must not reach the
  // stopped stream.
  ASSERT_TRUE(runEventLoopUntil([&] { return workspace->observerCount() == 0; }));
  workspace->post({Name::didLaunchApplication, app(13, "a.b", "B", {})});
  runEventLoopFor(20ms);
  // The 20 ms gives a late delivery time to show up before the count is checked.
  EXPECT_EQ(events.values().size(), 6u);
}

TEST_F(WorkspaceTest, RunningHostsAreTheApplicationsWithABundleIdentifier) {
  workspace->setRunningApplications({
      app(1, "com.ableton.live", "Live", "/opt/Live.app"),
      app(2, std::nullopt, "Helper", "/opt/Live.app"),
      app(3, "com.example.tool", std::nullopt, "/opt/Bare.app"),
      app(4, "com.example.other", "Other", std::nullopt),
  });
  // Pid 2 drops out for lacking a bundle ID. Pid 3 has no name, so its bundle ID stands in, and
  // its bare bundle gives no version. Pid 4 has no bundle and so no version.
  EXPECT_EQ(runToEnd(client.runningHosts(), executor),
            (std::vector<HostApp>{{1, "com.ableton.live", "Live", "12.1"},
                                  {3, "com.example.tool", "com.example.tool", std::nullopt},
                                  {4, "com.example.other", "Other", std::nullopt}}));
}

// Tells when the poll has looked at a file or folder of the test's /proc: inotify reports it
// closed after a read.
class LookWatch {
 public:
  // Non-blocking, so each read in the wait loop returns at once; IN_CLOSE_NOWRITE fires when a
  // reader that opened the path without writing closes it.
  explicit LookWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE), 0) << path;
  }
  ~LookWatch() { ::close(fd_); }
  LookWatch(const LookWatch&) = delete;
  LookWatch& operator=(const LookWatch&) = delete;

  // True on the first read that finds a queued event; while nothing is queued the read returns -1,
  // and the result is false if runEventLoopUntil gives up first.
  bool waitUntilLookedAt() {
    return runEventLoopUntil([&] {
      // Aligned as inotify_event, as the kernel's records require; the events are only drained
      // here, never parsed.
      alignas(inotify_event) char events[4096];
      return ::read(fd_, events, sizeof events) > 0;
    });
  }

 private:
  // The owned inotify descriptor; copying is deleted so that it is closed exactly once.
  int fd_;
};

// A /proc of its own: a folder per pid holding the process's environment.
class ProcessViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(proc);
    std::ofstream(folder / "org.example.Tool.desktop") << "[Desktop Entry]\nName=Example Tool\n";
  }

  // A process whose environment names it as launched from a desktop entry (`entry`, else the
  // example tool's), or not.
  void setProcess(std::int32_t pid, bool launchedFromEntry, const std::string& entry = {}) {
    // Entries are NUL-separated, as in a real environ file; the pid variable matches the folder's
    // pid, which is what marks a launch from the entry.
    const std::string dir = proc + "/" + std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::string environ = "PATH=/usr/bin";
    environ += '\0';
    if (launchedFromEntry) {
      environ += "GIO_LAUNCHED_DESKTOP_FILE=" +
                 (entry.empty() ? folder / "org.example.Tool.desktop" : entry);
      environ += '\0';
      environ += "GIO_LAUNCHED_DESKTOP_FILE_PID=" + std::to_string(pid);
      environ += '\0';
    }
    std::ofstream(dir + "/environ", std::ios::binary) << environ;
  }
  void endProcess(std::int32_t pid) {
    std::filesystem::remove_all(proc + "/" + std::to_string(pid));
  }

  std::vector<std::int32_t> applicationPids(WorkspaceService& workspace) {
    std::vector<std::int32_t> pids;
    for (const auto& app : workspace.runningApplications()) pids.push_back(app.pid);
    return pids;
  }

  std::shared_ptr<QtMainExecutor> executor = mainExecutor();
  TempFolder folder;
  // The fake /proc lives inside the temporary folder.
  std::string proc = folder / "proc";
};

TEST_F(ProcessViewTest, AProcessIsReadWhenItAppearsAndForgottenWhenItGoes) {
  // Every listing looks at /proc.
  auto workspace =
      makeProcWorkspace(executor, {.procRoot = proc, .pollInterval = 0ms, .settleTime = 1h});
  // The hour-long settle time means no process in this test is read a second time.
  setProcess(100, true);
  setProcess(101, false);
  EXPECT_EQ(applicationPids(*workspace), std::vector<std::int32_t>{100});

  // Known processes are not read again.
  setProcess(100, false);
  setProcess(101, true);
  // Both rewrites go unread: 100 stays an application and 101 stays none.
  EXPECT_EQ(applicationPids(*workspace), std::vector<std::int32_t>{100});

  endProcess(100);
  endProcess(101);
  EXPECT_EQ(applicationPids(*workspace), std::vector<std::int32_t>{});
  setProcess(101, true);  // a new process under a pid that went
  // The old verdict for 101 went with its folder, so the new process is read afresh.
  EXPECT_EQ(applicationPids(*workspace), std::vector<std::int32_t>{101});
}

TEST_F(ProcessViewTest, ANewProcessIsReadOnceMoreInCaseItWasStillBecomingItsProgram) {
  setProcess(100, true);   // ran before anyone looked: not a launch
  setProcess(200, false);  // between fork and exec: still its launcher's environment
  setProcess(201, false);
  // The exec must come after the first look and well before the look once more.
  auto workspace =
      makeProcWorkspace(executor, {.procRoot = proc, .pollInterval = 20ms, .settleTime = 2s});
  WorkspaceClient client = makeLiveWorkspaceClient(workspace, executor);
  // Watches 200's environ to tell when the first poll has read it.
  LookWatch firstLook(proc + "/200/environ");
  StreamCollector<WorkspaceEvent> events(client.events(), executor);
  ASSERT_TRUE(firstLook.waitUntilLookedAt());

  setProcess(200, true);  // the exec
  // Reported as a launch because the second read, within the 2 s settle time, saw the changed
  // environment.
  ASSERT_TRUE(events.waitFor(1));
  setProcess(201, true);  // too late: 201 was looked at once more with 200
  endProcess(200);
  // The removal of 200's folder brings its Terminated event.
  ASSERT_TRUE(events.waitFor(2));
  // Leaves time for any stray event, such as one for 100 or 201, to arrive before the check.
  runEventLoopFor(100ms);
  EXPECT_EQ(events.values(),
            (std::vector<WorkspaceEvent>{
                {WorkspaceEvent::Launched{{200, "org.example.Tool", "Example Tool", std::nullopt}}},
                {WorkspaceEvent::Terminated{200}}}));
  // 100 was an application from the start without ever being reported as launched; 201 never
  // became one, and 200 is gone.
  EXPECT_EQ(applicationPids(*workspace), std::vector<std::int32_t>{100});
}

// Any process may name anything as its desktop entry: what is not a regular file is not read
// (a FIFO would stop every listing for ever, a device never end), and the process stays an
// application without a name. In a process of its own, where the alarm cuts a hang.
TEST_F(ProcessViewTest, ADesktopEntryThatIsNoRegularFileIsNotRead) {
  const std::string fifo = folder / "entry.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  setProcess(100, true, fifo);
  setProcess(101, true, "/dev/zero");
  // A directory named as the entry.
  setProcess(102, true, folder.path());
  setProcess(103, true);
  // The listing runs in a child process, where alarm(20) ends a read that hangs.
  testing::expectInChildProcess([&] {
    ::alarm(20);
    auto workspace =
        makeProcWorkspace(executor, {.procRoot = proc, .pollInterval = 0ms, .settleTime = 1h});
    std::map<std::int32_t, std::optional<std::string>> names;
    for (const auto& app : workspace->runningApplications()) names[app.pid] = app.localizedName;
    // Only 103's regular file gives a name; the FIFO, /dev/zero and the directory leave the name
    // empty, while those processes still count as applications.
    return names == std::map<std::int32_t, std::optional<std::string>>{{100, std::nullopt},
                                                                       {101, std::nullopt},
                                                                       {102, std::nullopt},
                                                                       {103, "Example Tool"}};
  });
}

TEST_F(ProcessViewTest, ListingsWhileThePollRunsTakeItsView) {
  // With an hour between polls, the view stays as the first look left it.
  auto workspace = makeProcWorkspace(executor, {.procRoot = proc, .pollInterval = 1h});
  WorkspaceClient client = makeLiveWorkspaceClient(workspace, executor);
  LookWatch firstLook(proc);
  StreamCollector<WorkspaceEvent> events(client.events(), executor);
  ASSERT_TRUE(firstLook.waitUntilLookedAt());
  // Added after the first look, so the listing, which answers from the poll's view, does not
  // include it.
  setProcess(100, true);
  EXPECT_EQ(applicationPids(*workspace), std::vector<std::int32_t>{});
  events.stop();
}

// Real processes of this user, started like a desktop launcher starts applications.
class ProcWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The version comes from X-AppImage-Version; the Name in [Other] must not replace the entry's
    // own Name.
    std::ofstream(desktopFile) << "[Desktop Entry]\nType=Application\nName=Example Tool\n"
                                  "X-AppImage-Version=1.2.3\nExec=sleep\n[Other]\nName=No\n";
  }
  void TearDown() override {
    // Kills and reaps each sleep so that none outlives the test.
    for (auto& p : processes) {
      p->kill();
      p->waitForFinished();
    }
  }

  // `sh` replaces itself with `sleep`, so the process keeps the pid the variable names.
  std::int32_t launch(bool asLaunchedProcess) {
    auto process = std::make_unique<QProcess>();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("GIO_LAUNCHED_DESKTOP_FILE", QString::fromStdString(desktopFile));
    process->setProcessEnvironment(env);
    // $$ is the shell's pid, which sleep keeps after the exec; 1 names another process, as in a
    // child that inherited a launcher's variables.
    const QString pidSource = asLaunchedProcess ? "$$" : "1";
    process->start("sh",
                   {"-c", "export GIO_LAUNCHED_DESKTOP_FILE_PID=" + pidSource + "; exec sleep 30"});
    EXPECT_TRUE(process->waitForStarted());
    const auto pid = static_cast<std::int32_t>(process->processId());
    processes.push_back(std::move(process));
    // Wait until sh has become sleep with its environment.
    runEventLoopUntil(
        [&] {
          // comm changes from sh to sleep once the exec is done; the wait lasts up to 5 s.
          std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
          std::string name;
          comm >> name;
          return name == "sleep";
        },
        5s);
    return pid;
  }

  std::shared_ptr<QtMainExecutor> executor = mainExecutor();
  // Polls the real /proc every 50 ms, with the default settle time.
  std::shared_ptr<WorkspaceService> workspace =
      makeProcWorkspace(executor, {.procRoot = "/proc", .pollInterval = 50ms});
  WorkspaceClient client = makeLiveWorkspaceClient(workspace, executor);
  TempFolder folder;
  std::string desktopFile = folder / "org.example.Tool.desktop";
  std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ProcWorkspaceTest, ProcessesStartedFromADesktopEntryAreApplications) {
  const auto launched = launch(true);
  const auto child = launch(false);  // inherited the launcher's variables
  const auto hosts = runToEnd(client.runningHosts(), executor);
  // The bundle ID is the desktop file's name without .desktop; the name and version come from its
  // [Desktop Entry] group.
  const HostApp expected{launched, "org.example.Tool", "Example Tool", "1.2.3"};
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), expected), hosts.end());
  // The child's pid variable names pid 1, not itself, so it is no application.
  EXPECT_TRUE(
      std::none_of(hosts.begin(), hosts.end(), [&](const HostApp& h) { return h.pid == child; }));
}

TEST_F(ProcWorkspaceTest, LaunchesAndQuitsAreReported) {
  StreamCollector<WorkspaceEvent> events(client.events(), executor);
  const auto seen = [&](const WorkspaceEvent& event) {
    return std::find(events.values().begin(), events.values().end(), event) !=
           events.values().end();
  };
  const auto launchedEvent = [](std::int32_t pid) {
    return WorkspaceEvent{
        WorkspaceEvent::Launched{{pid, "org.example.Tool", "Example Tool", "1.2.3"}}};
  };
  // What runs before the poll's first look, which comes on a thread of its own, is no launch:
  // processes are launched until one is reported.
  std::vector<std::int32_t> launched;
  std::optional<std::int32_t> reported;
  // Up to 60 s of launches, each given 1 s to be reported.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!reported && std::chrono::steady_clock::now() < deadline) {
    launched.push_back(launch(true));
    runEventLoopUntil(
        [&] {
          for (const auto pid : launched) {
            // An earlier launch may be the one reported late, so every launched pid is checked
            // each time.
            if (seen(launchedEvent(pid))) reported = pid;
          }
          return reported.has_value();
        },
        1s);
  }
  ASSERT_TRUE(reported.has_value());
  ::kill(*reported, SIGKILL);
  // Reaps the killed sleep so that its folder leaves /proc and the poll can see it gone.
  for (const auto& process : processes) {
    if (process->processId() == *reported) process->waitForFinished();
  }
  const WorkspaceEvent quit{WorkspaceEvent::Terminated{*reported}};
  // The Terminated event must carry the same pid that was reported as launched.
  EXPECT_TRUE(runEventLoopUntil([&] { return seen(quit); }));
}

}  // namespace
}  // namespace trevio
