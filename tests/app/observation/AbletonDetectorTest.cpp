/*
 * Tests the application detector against a temporary applications folder and an in-memory
 * workspace. scan() reads the folder and reports the install as installed, as the wrong version
 * (with "12" as the version wanted) or as missing. The client's snapshot() adds whether the
 * application runs and which version it has, taken from the workspace's running applications.
 * openLive() opens the installed bundle through the workspace on the main executor, and these
 * asynchronous results are awaited with runToEnd or by running the event loop.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/observation/AbletonDetector.h"
#include "tests/app/observation/ObservationTesting.h"

namespace trevio {
namespace {

using namespace trevio::testing;
namespace fs = std::filesystem;

class AbletonDetectorTest : public ::testing::Test {
 protected:
  // Bundles are plain empty directories, which is enough for scan in every case below.
  void install(const std::vector<std::string>& bundles) {
    for (const auto& bundle : bundles) fs::create_directories(applications / bundle);
  }
  URL urlOf(const std::string& bundle) const { return *URL::fileURL(applications / bundle); }

  TempFolder applications;
  std::shared_ptr<QtMainExecutor> executor = mainExecutor();
  std::shared_ptr<InMemoryWorkspace> workspace = std::make_shared<InMemoryWorkspace>(executor);
  AbletonDetectorClient client =
      makeLiveAbletonDetectorClient(applications.path(), workspace, executor);
};

TEST_F(AbletonDetectorTest, TheApplicationsFolderTellsWhichLiveIsInstalled) {
  struct Case {
    std::vector<std::string> bundles;
    std::string installed;  // empty: not installed
    std::string wrongVersion;
  };
  // Of two version-12 bundles the Suite is picked, a version-12 bundle beats a version-11 one, a
  // lone version-11 bundle is reported as the wrong version, and "120" counts as installed. A
  // lower-case name, a name without ".app" and a bundle in a subfolder are not found.
  const std::vector<Case> cases{
      {{"Ableton Live 12 Lite.app", "Ableton Live 12 Suite.app"}, "Ableton Live 12 Suite.app", ""},
      {{"Ableton Live 11 Suite.app", "Ableton Live 12 Beta.app"}, "Ableton Live 12 Beta.app", ""},
      {{"Ableton Live 11 Suite.app", "Logic Pro.app"}, "", "Ableton Live 11 Suite.app"},
      {{"Ableton Live 120.app"}, "Ableton Live 120.app", ""},
      {{"ableton live 12.app", "Ableton Live 12 Suite", "Tools/Ableton Live 12.app"}, "", ""},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundles.empty() ? "empty" : c.bundles.front());
    // Each case starts from an emptied folder, so bundles from earlier cases do not carry over.
    fs::remove_all(applications.path());
    fs::create_directories(applications.path());
    install(c.bundles);
    AbletonInstallStatus expected{AbletonInstallStatus::Missing{}};
    if (!c.installed.empty()) expected = {AbletonInstallStatus::Installed{urlOf(c.installed)}};
    if (!c.wrongVersion.empty()) {
      expected = {AbletonInstallStatus::WrongVersion{urlOf(c.wrongVersion), "12"}};
    }
    EXPECT_EQ(AbletonDetector::scan(applications.path()), expected);
  }
  // A folder that does not exist is reported as missing rather than failing.
  EXPECT_EQ(AbletonDetector::scan(applications / "missing"),
            AbletonInstallStatus{AbletonInstallStatus::Missing{}});
}

TEST_F(AbletonDetectorTest, RunningLiveAndItsVersionComeFromTheRunningApplications) {
  install({"Ableton Live 11 Suite.app"});
  workspace->setBundle("/elsewhere/Live.app",
                       {{"CFBundleShortVersionString", std::string("12.0.5")}});
  workspace->setBundle("/elsewhere/Helper.app",
                       {{"CFBundleShortVersionString", std::string("12.0.1")}});
  // Builds a running application with the fixed name "App" and an optional bundle path, which the
  // workspace may know version information for.
  auto running = [](std::int32_t pid, std::string id, std::optional<std::string> bundle,
                    ActivationPolicy policy) {
    return RunningApplication{pid, std::move(id), "App", std::move(bundle), policy};
  };

  // The helper at "/nowhere.app" has no bundle info and adds no version. The version comes from
  // the helper at Helper.app (12.0.1), not from Live.app (12.0.5), and the process with the main
  // id is what marks the application as running.
  workspace->setRunningApplications(
      {running(1, "com.ableton.live.helper", "/nowhere.app", ActivationPolicy::accessory),
       running(2, "com.ableton.live.helper", "/elsewhere/Helper.app", ActivationPolicy::accessory),
       running(3, "com.ableton.live", "/elsewhere/Live.app", ActivationPolicy::regular)});
  EXPECT_EQ(runToEnd(client.snapshot(), executor),
            (DetectorSnapshot{
                {AbletonInstallStatus::WrongVersion{urlOf("Ableton Live 11 Suite.app"), "12"}},
                true,
                "12.0.1"}));

  // Without that id the application is not running, though the helper's version is still reported.
  workspace->setRunningApplications(
      {running(2, "com.ableton.live.helper", "/elsewhere/Helper.app", ActivationPolicy::accessory),
       running(4, "com.example.live", "/elsewhere/Live.app", ActivationPolicy::regular)});
  const auto snapshot = runToEnd(client.snapshot(), executor);
  EXPECT_FALSE(snapshot.isRunning);
  EXPECT_EQ(snapshot.liveVersion, "12.0.1");
}

TEST_F(AbletonDetectorTest, OpenLiveOpensTheInstalledBundleOnTheMainThread) {
  client.openLive();  // nothing installed: nothing opens
  install({"Ableton Live 11 Suite.app"});
  // A version-11 install is still opened, so the wrong version does not stop openLive.
  client.openLive();
  install({"Ableton Live 12 Suite.app"});
  // Once the version-12 bundle is present, it is the one that gets opened.
  client.openLive();
  // The opens are posted to the main executor, so the loop runs until both are recorded.
  ASSERT_TRUE(runEventLoopUntil([&] { return workspace->opened().size() == 2; }));
  EXPECT_EQ(workspace->opened(), (std::vector<InMemoryWorkspace::Opened>{
                                     {urlOf("Ableton Live 11 Suite.app").string(), true},
                                     {urlOf("Ableton Live 12 Suite.app").string(), true}}));
}

}  // namespace
}  // namespace trevio
