#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/BounceDiagnostics.h"
#include "app/api/EventLog.h"
#include "core/models/JSONValue.h"
#include "core/models/RawValue.h"
#include "core/models/UUID.h"
#include "core/runtime/Date.h"
#include "core/runtime/Dependencies.h"

namespace trevio {

// Every bounce the application detected, in arrival order, mirrored to exports.json after each
// change. Main thread only.
class ExportHistory : public QObject {
  Q_OBJECT

 public:
  struct Entry {
    enum class UploadState { pending, uploading, uploaded, dismissed, failed };

    UUID id;
    std::string path;
    std::string originalPath;
    std::optional<std::uint64_t> inode;
    std::optional<std::string> sessionPath;
    std::optional<std::string> sessionTitle;
    std::optional<std::string> intendedFilename;
    std::optional<std::int64_t> fileSize;
    Date detectedAt;
    Date updatedAt;
    UploadState uploadState = UploadState::pending;
    std::optional<std::int64_t> bpm;
    std::optional<std::string> key;
    std::optional<JSONValue> plugins;
    std::optional<std::string> metadataSource;
    std::optional<BounceDiagnostics> diagnostics;

    // The entry's object in the file: absent optionals left out, dates as ISO 8601 in UTC.
    nlohmann::json encode() const;
    static Entry decode(const nlohmann::json& json);

    bool operator==(const Entry&) const = default;
  };
  using UploadState = Entry::UploadState;

  // The per-user application data folder ($XDG_DATA_HOME, else ~/.local/share) with
  // "trevio-macos" appended.
  static std::string defaultFolder();

  // Creates the folder when missing and loads its exports.json.
  ExportHistory(EventLog& eventLog, std::string folder = defaultFolder(),
                DateGenerator now = DependencyKey<DateGenerator>::liveValue(),
                QObject* parent = nullptr);

  void load();
  // Writes the whole list, atomically and durably (a temporary file flushed to disk, then
  // renamed over the old one).
  void save();
  void setUploadState(const UUID& id, UploadState state);
  void updatePath(const UUID& id, const std::string& path);

  const std::vector<Entry>& entries() const { return entries_; }
  // Adds a new entry at the end; the caller saves.
  void append(Entry entry);

  EventLog& eventLog() const { return eventLog_; }
  const std::string& fileURL() const { return filePath_; }

  // The text of the file for a list of entries.
  static std::string encodeFile(const std::vector<Entry>& entries);
  static std::vector<Entry> decodeFile(std::string_view text);

 signals:
  // Emitted after each change of entries().
  void entriesChanged();

 private:
  void moveAsideUnreadableFile();

  EventLog& eventLog_;
  std::string folder_;
  std::string filePath_;
  DateGenerator now_;
  std::vector<Entry> entries_;
};

template <>
struct RawValues<ExportHistory::UploadState> {
  using S = ExportHistory::UploadState;
  static constexpr std::array<std::pair<S, std::string_view>, 5> table{{
      {S::pending, "pending"},
      {S::uploading, "uploading"},
      {S::uploaded, "uploaded"},
      {S::dismissed, "dismissed"},
      {S::failed, "failed"},
  }};
};

// ISO 8601 internet date-time in UTC with whole seconds ("2024-05-01T12:00:00Z"); a fraction
// of a second is dropped.
std::string iso8601(Date date);
// Reads that form (a numeric offset instead of "Z" is accepted too); nothing otherwise.
std::optional<Date> parseISO8601(std::string_view text);

}  // namespace trevio
