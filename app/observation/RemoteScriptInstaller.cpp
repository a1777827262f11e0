/*
 * Installs a bundled folder into the user's Remote Scripts folder and tracks the installed version
 * through a marker file holding a decimal number. `RemoteScriptInstaller::make` succeeds only when
 * the shipped folder exists under resources, and the path helpers derive every target from
 * `userLibrary`. The shipped version is parsed from the `SCRIPT_VERSION` line of the entry file;
 * `install` replaces the target folder wholesale and then writes the marker. The client wraps
 * these steps: it reads the bundled version once per client, runs installs through `runBlocking`
 * and maps permission errors to `Blocked`.
 */
#include "app/observation/RemoteScriptInstaller.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/platform/FileContents.h"
#include "core/models/Path.h"
#include "core/runtime/ThreadPool.h"

namespace trevio {
namespace fs = std::filesystem;
namespace {

// Gives an empty view when the text consists only of the given characters; for example, `trimmed("
// 42\n", " \n")` gives "42".
std::string_view trimmed(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A base-10 signed 64-bit integer: an optional sign and ASCII digits only.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  // `from_chars` accepts a leading '-' but not '+', so a '+' is stripped by hand and any sign
  // after it is refused: "+7" gives 7, "-7" gives -7, and "+-7" and "++7" give nothing.
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  if (text.empty() || !(isDigit(text.front()) || (!plus && text.front() == '-'))) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters and out-of-range values both fail, so "12a" and a number beyond the 64-bit
  // range give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool exists(const std::string& path) {
  std::error_code error;
  // The `error_code` overload makes an unreadable path count as absent instead of throwing.
  return fs::exists(path, error);
}

void writeMarker(const std::string& path, std::int64_t version) {
  const std::string text = std::to_string(version);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  const ssize_t written = ::write(fd, text.data(), text.size());
  // `errno` is saved before `close`, which may overwrite it.
  const int writeError = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    // A short write leaves `errno` untouched, so it is reported as `EIO`; only a -1 result reports
    // the saved error.
    throw std::system_error(written < 0 ? writeError : EIO, std::generic_category(), path);
  }
}

}  // namespace

std::string installErrorDescription(const std::exception& error) {
  // For system errors the text is only the code's message, without the path that `writeMarker`
  // puts into `what()`.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    return system->code().message();
  }
  return error.what();
}

std::optional<RemoteScriptInstaller> RemoteScriptInstaller::make(const SystemFolders& folders) {
  const std::string shipped = joinPath(folders.resources, "TREVIO");
  if (!exists(shipped)) return std::nullopt;
  return RemoteScriptInstaller{folders.applications, folders.userLibrary, shipped};
}

std::string RemoteScriptInstaller::scriptsFolder() const {
  return joinPath(userLibrary, "Remote Scripts");
}
std::string RemoteScriptInstaller::targetFolder() const {
  return joinPath(scriptsFolder(), "TREVIO");
}
std::string RemoteScriptInstaller::versionMarkerFile() const {
  return joinPath(targetFolder(), ".trevio-version");
}
std::string RemoteScriptInstaller::shippedEntryFile() const {
  return joinPath(bundledScriptDir, "trevio_surface.py");
}

std::optional<std::int64_t> RemoteScriptInstaller::installedVersion() const {
  const auto text = readFileContents(versionMarkerFile());
  if (!text) return std::nullopt;
  const auto number = trimmed(*text, " \t\n\r\v\f");
  if (number.empty()) return std::nullopt;
  return parseInteger(number);
}

bool RemoteScriptInstaller::needsResync(std::int64_t shippedVersion) const {
  // Without an installed folder there is nothing to resync; a first install is not a resync.
  if (!exists(targetFolder())) return false;
  const auto installed = installedVersion();
  // A missing or unparsable marker counts as outdated. Installed 3 against shipped 5 gives true; 5
  // or 6 against 5 gives false.
  return !installed || *installed < shippedVersion;
}

void RemoteScriptInstaller::install(std::optional<std::int64_t> version) const {
  fs::create_directories(scriptsFolder());
  // The old folder is removed first so files no longer shipped do not linger after the copy. These
  // throwing filesystem calls let failures reach the client's catch.
  if (exists(targetFolder())) fs::remove_all(targetFolder());
  fs::copy(bundledScriptDir, targetFolder(),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The marker is written last: if the copy throws, the folder holds no marker, and
  // `installedVersion` then reports nothing.
  if (version) writeMarker(versionMarkerFile(), *version);
}

std::optional<std::int64_t> parseScriptVersion(std::string_view text) {
  std::size_t start = 0;
  // Using `<=` visits a final line that has no trailing newline; after the last line `start`
  // becomes `size + 1` and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimmed(text.substr(start, end - start), " \t");
    start = end + 1;
    if (!line.starts_with("SCRIPT_VERSION")) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // The text before '=' must be exactly `SCRIPT_VERSION`, so a line like "SCRIPT_VERSION_MAX =
    // 9" is skipped.
    if (trimmed(line.substr(0, equals), " \t") != "SCRIPT_VERSION") continue;
    const std::string_view value = line.substr(equals + 1);
    // The first run of digits after '=' is taken and any sign or quote is ignored: `SCRIPT_VERSION
    // = "12"  # 3` gives 12. A run too long for 64 bits fails to parse, and the search moves on to
    // the next line.
    const auto digits = std::find_if(value.begin(), value.end(), isDigit);
    const auto digitsEnd = std::find_if_not(digits, value.end(), isDigit);
    if (digits == digitsEnd) continue;
    if (auto parsed = parseInteger(
            std::string_view(&*digits, static_cast<std::size_t>(digitsEnd - digits)))) {
      return parsed;
    }
  }
  return std::nullopt;
}

std::int64_t readBundledScriptVersion(const SystemFolders& folders) {
  const auto installer = RemoteScriptInstaller::make(folders);
  // 0 stands for a missing shipped folder, an unreadable entry file or a file with no usable
  // version line.
  if (!installer) return 0;
  const auto text = readFileContents(installer->shippedEntryFile());
  if (!text) return 0;
  return parseScriptVersion(*text).value_or(0);
}

std::int64_t bundledScriptVersion() {
  // Read once per process from the standard folders; later changes to the shipped file are not
  // seen through this function.
  static const std::int64_t version = readBundledScriptVersion(SystemFolders::standard());
  return version;
}

bool isPermissionDenied(const std::exception& error) {
  auto denied = [](const std::exception& e) {
    const auto* system = dynamic_cast<const std::system_error*>(&e);
    return system != nullptr && (system->code() == std::errc::operation_not_permitted ||
                                 system->code() == std::errc::permission_denied);
  };
  if (denied(error)) return true;
  // Only one level of nesting is examined, as left by `std::throw_with_nested`; deeper errors are
  // not unwrapped.
  const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
  if (nested == nullptr || !nested->nested_ptr()) return false;
  try {
    std::rethrow_exception(nested->nested_ptr());
  } catch (const std::exception& underlying) {
    return denied(underlying);
  } catch (...) {
  }
  return false;
}

bool isRemoteScriptFolderPresent(const SystemFolders& folders) {
  return exists(joinPath(joinPath(folders.userLibrary, "Remote Scripts"), "TREVIO"));
}

RemoteScriptInstallerClient makeLiveRemoteScriptInstallerClient(
    SystemFolders folders, std::shared_ptr<WorkspaceService> workspace, ExecutorRef main) {
  struct Shipped {
    std::once_flag once;
    std::int64_t version = 0;
  };
  // Held by a shared pointer so every copy of `bundled` uses the same once flag, which means the
  // version is read at most once per client.
  auto shipped = std::make_shared<Shipped>();
  auto bundled = [shipped, folders] {
    std::call_once(shipped->once, [&] { shipped->version = readBundledScriptVersion(folders); });
    return shipped->version;
  };

  RemoteScriptInstallerClient client;
  client.bundledVersion = bundled;
  client.installedVersion = [folders]() -> std::optional<std::int64_t> {
    const auto installer = RemoteScriptInstaller::make(folders);
    if (!installer) return std::nullopt;
    return installer->installedVersion();
  };
  client.needsResync = [folders, bundled] {
    const auto installer = RemoteScriptInstaller::make(folders);
    return installer && installer->needsResync(bundled());
  };
  client.install = [folders, bundled] {
    return runBlocking([folders, bundled]() -> InstallOutcome {
      const auto installer = RemoteScriptInstaller::make(folders);
      if (!installer) return {InstallOutcome::Failed{bundledScriptMissingMessage}};
      const std::int64_t version = bundled();
      // A matching marker returns success without touching the disk.
      if (installer->installedVersion() == version) return {InstallOutcome::Success{}};
      try {
        installer->install(version);
        return {InstallOutcome::Success{}};
      } catch (const std::exception& error) {
        // `Blocked` covers `EPERM` and `EACCES`, raised directly or nested one level; any other
        // error becomes `Failed` with its description.
        if (isPermissionDenied(error)) return {InstallOutcome::Blocked{}};
        return {InstallOutcome::Failed{installErrorDescription(error)}};
      }
    });
  };
  client.openAppManagementSettings = [workspace, main] {
    main->post([workspace] { workspace->open(appManagementSettingsURL); });
  };
  return client;
}

}  // namespace trevio
