#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clients/CaptureLog.h"
#include "core/models/FileEvent.h"
#include "core/runtime/AsyncStream.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// New audio and render files below watched folders, and file sizes.
struct FileSystemClient {
  // Audio files ("wav", "aif", "aiff", "mp3", "flac", "m4a", "ogg", "caf", in any case) that
  // come into being below any of the folders. A watch that fails says so in `log`, once.
  std::function<AsyncStream<FileEvent>(std::vector<std::string> folders, CaptureLog log)>
      audioEvents = TREVIO_UNIMPLEMENTED("FileSystemClient.audioEvents");
  // Ableton Live's ".aad" render files below the folder.
  std::function<AsyncStream<FileEvent>(std::string folder, CaptureLog log)> aadEvents =
      TREVIO_UNIMPLEMENTED("FileSystemClient.aadEvents");
  // The path of the finished file once it stopped growing (possibly another name).
  AsyncEndpoint<std::optional<std::string>(std::string path)> waitUntilStable =
      TREVIO_UNIMPLEMENTED("FileSystemClient.waitUntilStable");
  std::function<std::optional<std::int64_t>(std::string path)> fileSize =
      TREVIO_UNIMPLEMENTED("FileSystemClient.fileSize");
};

template <>
struct DependencyKey<FileSystemClient> {
  static constexpr std::string_view name = "fileSystemClient";
  static FileSystemClient testValue() { return {}; }
  static FileSystemClient previewValue() { return {}; }
};

}  // namespace trevio
