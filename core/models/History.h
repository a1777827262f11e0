#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/models/AbletonSessionMetadata.h"
#include "core/models/RawValue.h"
#include "core/models/SaveAnchor.h"

namespace trevio {

// What a state machine hands to the export history when a bounce is first seen.
struct HistoryRecord {
  std::string path;
  std::optional<std::uint64_t> inode;
  SessionInfo session;
  std::optional<std::string> intendedFilename;
  std::optional<AbletonSessionMetadata> metadata;
  std::optional<std::string> diagnosticsJSON;

  bool operator==(const HistoryRecord&) const = default;
};

// The upload outcome a state machine reports for a history entry (the history file itself
// has a fifth state, pending, before these).
enum class UploadState { uploading, uploaded, dismissed, failed };

template <>
struct RawValues<UploadState> {
  static constexpr std::array<std::pair<UploadState, std::string_view>, 4> table{{
      {UploadState::uploading, "uploading"},
      {UploadState::uploaded, "uploaded"},
      {UploadState::dismissed, "dismissed"},
      {UploadState::failed, "failed"},
  }};
};

std::ostream& operator<<(std::ostream& os, const HistoryRecord& value);

}  // namespace trevio
