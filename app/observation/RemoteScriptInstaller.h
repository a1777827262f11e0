#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/SystemFolders.h"
#include "app/platform/Workspace.h"
#include "core/clients/RemoteScriptInstallerClient.h"

namespace trevio {

// Copies the bridge Remote Script shipped with the application ("TREVIO" in the resources)
// into Ableton Live's User Library and keeps the copied version in a marker file beside it.
struct RemoteScriptInstaller {
  std::string applicationsDir;
  std::string userLibrary;
  std::string bundledScriptDir;

  // No installer when the application ships no "TREVIO" folder.
  static std::optional<RemoteScriptInstaller> make(const SystemFolders& folders);

  std::string scriptsFolder() const;      // <User Library>/Remote Scripts
  std::string targetFolder() const;       // <scripts folder>/TREVIO
  std::string versionMarkerFile() const;  // <target folder>/.trevio-version
  std::string shippedEntryFile() const;   // <shipped folder>/trevio_surface.py

  // The version in the marker file; nothing when it is missing or holds no plain integer.
  std::optional<std::int64_t> installedVersion() const;
  // An installed copy older than `shippedVersion` or without a readable version; never a copy
  // that is not there.
  bool needsResync(std::int64_t shippedVersion) const;
  // Replaces the installed copy with the shipped folder and, with a version, writes the marker.
  // Throws std::system_error (std::filesystem::filesystem_error) with the failing step's error;
  // nothing is rolled back.
  void install(std::optional<std::int64_t> version) const;
};

// The value of the first valid SCRIPT_VERSION assignment line of an entry file.
std::optional<std::int64_t> parseScriptVersion(std::string_view text);

// The shipped script's version: 0 without a shipped folder, a readable entry file or a valid
// SCRIPT_VERSION line. Read afresh at each call.
std::int64_t readBundledScriptVersion(const SystemFolders& folders);

// The shipped script's version for this process, read once from the standard folders.
std::int64_t bundledScriptVersion();

// Whether an install failure is the system refusing the write (operation not permitted,
// permission denied), also when that is the error directly beneath it.
bool isPermissionDenied(const std::exception& error);

// What the user is told of an install failure: the system's message for a failed file
// operation, else the error's own text.
std::string installErrorDescription(const std::exception& error);

// Whether anything exists at <User Library>/Remote Scripts/TREVIO.
bool isRemoteScriptFolderPresent(const SystemFolders& folders);

// What the wizard shows when the application lacks its own script.
inline constexpr const char* bundledScriptMissingMessage =
    "The bundled TREVIO Remote Script is missing from the app.";
// Where the App Management permission is granted.
inline constexpr const char* appManagementSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AppBundles";

// The live installer client; the shipped version is read once, at its first use.
RemoteScriptInstallerClient makeLiveRemoteScriptInstallerClient(
    SystemFolders folders, std::shared_ptr<WorkspaceService> workspace, ExecutorRef main);

}  // namespace trevio
