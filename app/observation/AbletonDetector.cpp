/*
 * Answers three questions about Ableton Live: which bundle is installed, whether Live runs and
 * which version runs. The installed bundle comes from a listing of the applications folder, and
 * the other two answers come from the running-application list. The client's snapshot answers all
 * three inside runBlocking, making one runningApplications call that both running checks share.
 * openLive scans the folder again on each call and hands the open request to the main executor.
 */
#include "app/observation/AbletonDetector.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/observation/LiveWorkspaceClient.h"
#include "core/runtime/ThreadPool.h"

namespace trevio {
namespace {

constexpr std::string_view supportedPrefix = "Ableton Live 12";
constexpr std::string_view anyLivePrefix = "Ableton Live ";
constexpr std::string_view bundleSuffix = ".app";
constexpr const char* expectedMajorVersion = "12";
constexpr std::string_view liveBundlePrefix = "com.ableton.live";

// Both the prefix and the ".app" suffix are required: "Ableton Live 12 Suite.app" matches the
// supported prefix, while "Ableton Live 12 Suite" does not.
bool isBundleNamed(const std::string& name, std::string_view prefix) {
  return name.starts_with(prefix) && name.ends_with(bundleSuffix);
}

bool isLive(const RunningApplication& app) {
  return app.bundleIdentifier && app.bundleIdentifier->starts_with(liveBundlePrefix);
}

// An installed bundle and a wrong-version bundle can both be opened; only a missing install gives
// no path.
std::optional<std::string> bundlePathOf(const AbletonInstallStatus& status) {
  if (const auto* installed = std::get_if<AbletonInstallStatus::Installed>(&status.value)) {
    return installed->at.decodedPath();
  }
  if (const auto* wrong = std::get_if<AbletonInstallStatus::WrongVersion>(&status.value)) {
    return wrong->detected.decodedPath();
  }
  return std::nullopt;
}

}  // namespace

AbletonInstallStatus AbletonDetector::scan(const std::string& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  // An unreadable folder reads as an empty one.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path());
  }
  std::vector<std::string> candidates;
  for (const auto& entry : entries) {
    if (auto name = entry.filename().string(); isBundleNamed(name, supportedPrefix)) {
      candidates.push_back(entry.string());
    }
  }
  auto fileURL = [](const std::string& path) {
    return *URL::fileURL(std::filesystem::absolute(path).string());
  };
  if (!candidates.empty()) {
    // Byte order of UTF-8 names is the order of their Unicode scalar values.
    const auto greatest = std::max_element(candidates.begin(), candidates.end(),
                                           [](const std::string& a, const std::string& b) {
                                             return std::filesystem::path(a).filename().string() <
                                                    std::filesystem::path(b).filename().string();
                                           });
    return {AbletonInstallStatus::Installed{fileURL(*greatest)}};
  }
  // This loop is reached only when no 12 bundle exists. The first match in directory-iterator
  // order is reported, and that order is not sorted.
  for (const auto& entry : entries) {
    if (isBundleNamed(entry.filename().string(), anyLivePrefix)) {
      return {AbletonInstallStatus::WrongVersion{fileURL(entry.string()), expectedMajorVersion}};
    }
  }
  return {AbletonInstallStatus::Missing{}};
}

bool AbletonDetector::isLiveRunning(const std::vector<RunningApplication>& running) {
  return std::any_of(running.begin(), running.end(), [](const RunningApplication& app) {
    // Only regular applications count as running, while runningLiveVersion accepts any Live bundle
    // identifier whatever its policy. The snapshot can therefore report a version with isRunning
    // false.
    return app.activationPolicy == ActivationPolicy::regular && isLive(app);
  });
}

std::optional<std::string> AbletonDetector::runningLiveVersion(
    WorkspaceService& workspace, const std::vector<RunningApplication>& running) {
  for (const auto& app : running) {
    if (!isLive(app)) continue;
    // A Live whose bundle gives no short version is skipped, and the next one is tried.
    if (auto version = bundleShortVersion(workspace, app.bundlePath)) return version;
  }
  return std::nullopt;
}

AbletonDetectorClient makeLiveAbletonDetectorClient(std::string applicationsFolder,
                                                    std::shared_ptr<WorkspaceService> workspace,
                                                    ExecutorRef main) {
  AbletonDetectorClient client;
  client.snapshot = [applicationsFolder, workspace] {
    return runBlocking([applicationsFolder, workspace] {
      DetectorSnapshot snapshot;
      snapshot.installStatus = AbletonDetector::scan(applicationsFolder);
      const auto running = workspace->runningApplications();
      snapshot.isRunning = AbletonDetector::isLiveRunning(running);
      snapshot.liveVersion = AbletonDetector::runningLiveVersion(*workspace, running);
      return snapshot;
    });
  };
  client.openLive = [applicationsFolder, workspace, main] {
    const auto bundle = bundlePathOf(AbletonDetector::scan(applicationsFolder));
    // With no Live bundle in the folder, the request is dropped without a report.
    if (!bundle) return;
    main->post([workspace, url = URL::fileURL(*bundle)->string()] { workspace->open(url); });
  };
  return client;
}

}  // namespace trevio
