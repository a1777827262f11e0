#pragma once

#include <string>
#include <string_view>

#include "core/models/History.h"
#include "core/models/UUID.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Endpoint.h"

namespace trevio {

// The export history. An identifier that matches no entry changes nothing.
struct HistoryClient {
  // The entry's identifier; recording the same file again (same path and inode) answers the
  // existing entry. Unimplemented, it answers a fresh identifier per call so callers go on.
  AsyncEndpoint<UUID(HistoryRecord)> record =
      TREVIO_UNIMPLEMENTED_ANSWERING("HistoryClient.record", [] { return UUID::random(); });
  AsyncEndpoint<void(UUID, UploadState)> setUploadState =
      TREVIO_UNIMPLEMENTED("HistoryClient.setUploadState");
  AsyncEndpoint<void(UUID, std::string path)> setPath =
      TREVIO_UNIMPLEMENTED("HistoryClient.setPath");
};

template <>
struct DependencyKey<HistoryClient> {
  static constexpr std::string_view name = "historyClient";
  static HistoryClient testValue() { return {}; }
  static HistoryClient previewValue() { return {}; }
};

}  // namespace trevio
