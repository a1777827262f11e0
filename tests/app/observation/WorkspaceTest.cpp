#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>

#include "app/observation/LiveWorkspaceClient.h"
#include "tests/app/observation/ObservationTesting.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using namespace trevio::testing;
using Name = WorkspaceNotificationName;

RunningApplication app(std::int32_t pid, std::optional<std::string> bundleID,
                       std::optional<std::string> name, std::optional<std::string> bundle) {
  return {pid, std::move(bundleID), std::move(name), std::move(bundle), ActivationPolicy::regular};
}

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  ASSERT_TRUE(runEventLoopUntil([&] { return workspace->observerCount() == 4; }));

  workspace->post(
      {Name::didLaunchApplication, app(10, "com.ableton.live", "Live", "/opt/Live.app")});
  workspace->post({Name::didLaunchApplication, app(11, std::nullopt, std::nullopt, std::nullopt)});
  workspace->post({Name::didLaunchApplication, app(12, "x.odd", "Odd", "/opt/Odd.app")});
  workspace->post({Name::didLaunchApplication, std::nullopt});  // no application: dropped
  workspace->post({Name::didDeactivateApplication, app(10, "com.ableton.live", "Live", {})});
  workspace->post({Name::didActivateApplication, app(12, "x.odd", "Odd", {})});
  workspace->post({Name::didTerminateApplication, app(10, "com.ableton.live", "Live", {})});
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
  ASSERT_TRUE(runEventLoopUntil([&] { return workspace->observerCount() == 0; }));
  workspace->post({Name::didLaunchApplication, app(13, "a.b", "B", {})});
  runEventLoopFor(20ms);
  EXPECT_EQ(events.values().size(), 6u);
}

TEST_F(WorkspaceTest, RunningHostsAreTheApplicationsWithABundleIdentifier) {
  workspace->setRunningApplications({
      app(1, "com.ableton.live", "Live", "/opt/Live.app"),
      app(2, std::nullopt, "Helper", "/opt/Live.app"),
      app(3, "com.example.tool", std::nullopt, "/opt/Bare.app"),
      app(4, "com.example.other", "Other", std::nullopt),
  });
  EXPECT_EQ(runToEnd(client.runningHosts(), executor),
            (std::vector<HostApp>{{1, "com.ableton.live", "Live", "12.1"},
                                  {3, "com.example.tool", "com.example.tool", std::nullopt},
                                  {4, "com.example.other", "Other", std::nullopt}}));
}

// Real processes of this user, started like a desktop launcher starts applications.
class ProcWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(desktopFile) << "[Desktop Entry]\nType=Application\nName=Example Tool\n"
                                  "X-AppImage-Version=1.2.3\nExec=sleep\n[Other]\nName=No\n";
  }
  void TearDown() override {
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
    const QString pidSource = asLaunchedProcess ? "$$" : "1";
    process->start("sh",
                   {"-c", "export GIO_LAUNCHED_DESKTOP_FILE_PID=" + pidSource + "; exec sleep 30"});
    EXPECT_TRUE(process->waitForStarted());
    const auto pid = static_cast<std::int32_t>(process->processId());
    processes.push_back(std::move(process));
    // Wait until sh has become sleep with its environment.
    runEventLoopUntil(
        [&] {
          std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
          std::string name;
          comm >> name;
          return name == "sleep";
        },
        5s);
    return pid;
  }

  std::shared_ptr<QtMainExecutor> executor = mainExecutor();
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
  const HostApp expected{launched, "org.example.Tool", "Example Tool", "1.2.3"};
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), expected), hosts.end());
  EXPECT_TRUE(
      std::none_of(hosts.begin(), hosts.end(), [&](const HostApp& h) { return h.pid == child; }));
}

TEST_F(ProcWorkspaceTest, LaunchesAndQuitsAreReported) {
  StreamCollector<WorkspaceEvent> events(client.events(), executor);
  runEventLoopFor(150ms);  // registration and the first look at /proc
  const auto pid = launch(true);
  const WorkspaceEvent launchedEvent{
      WorkspaceEvent::Launched{{pid, "org.example.Tool", "Example Tool", "1.2.3"}}};
  ASSERT_TRUE(runEventLoopUntil([&] {
    return std::find(events.values().begin(), events.values().end(), launchedEvent) !=
           events.values().end();
  }));
  ::kill(pid, SIGKILL);
  processes.back()->waitForFinished();
  const WorkspaceEvent quit{WorkspaceEvent::Terminated{pid}};
  EXPECT_TRUE(runEventLoopUntil([&] {
    return std::find(events.values().begin(), events.values().end(), quit) != events.values().end();
  }));
}

}  // namespace
}  // namespace trevio
