/*
 * Records detected bounces in the export history and updates their upload state and path, each
 * call posted to the main executor through onMain. A new record is checked against existing
 * entries by inode and by path compared after Unicode NFC normalization. A file reported twice
 * therefore keeps one entry and one id.
 */
#include <sys/stat.h>

#include <QString>
#include <utility>

#include "app/api/LiveClients.h"
#include "app/api/OnMain.h"

namespace trevio {
namespace {

std::optional<std::int64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

// Workstations and file events spell the same accented name precomposed or decomposed.
QString canonical(const std::string& path) {
  // NFC turns a decomposed "e" plus combining accent into the single precomposed character, so
  // both spellings compare equal.
  return QString::fromStdString(path).normalized(QString::NormalizationForm_C);
}

ExportHistory::UploadState historyState(UploadState state) {
  switch (state) {
    case UploadState::uploading:
      return ExportHistory::UploadState::uploading;
    case UploadState::uploaded:
      return ExportHistory::UploadState::uploaded;
    case UploadState::dismissed:
      return ExportHistory::UploadState::dismissed;
    case UploadState::failed:
      return ExportHistory::UploadState::failed;
  }
  // Reached only for a value outside the enumeration, which is stored as failed.
  return ExportHistory::UploadState::failed;
}

// Runs without suspending, so records issued together are handled one after the other and
// the same file is never entered twice.
UUID record(ExportHistory& history, const DateGenerator& now, const HistoryRecord& r) {
  ExportHistory::Entry candidate;
  // The id and timestamps are made before the duplicate check and are thrown away when an entry
  // already matches.
  candidate.id = UUID::random();
  candidate.path = candidate.originalPath = r.path;
  candidate.inode = r.inode;
  candidate.sessionPath = r.session.path;
  candidate.sessionTitle = r.session.title;
  candidate.intendedFilename = r.intendedFilename;
  candidate.fileSize = fileSize(r.path);
  candidate.detectedAt = candidate.updatedAt = now();
  if (r.metadata) {
    candidate.bpm = r.metadata->bpm;
    candidate.key = r.metadata->key;
    candidate.plugins = r.metadata->plugins;
    // The source is "live" only when metadata came with the record; otherwise it stays unset.
    candidate.metadataSource = "live";
  }

  const QString path = canonical(r.path);
  const auto& entries = history.entries();
  // Searches newest first, so the most recent matching entry's id is returned. Two unknown inodes
  // compare equal, so when neither side has an inode the path alone decides.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->inode == r.inode && canonical(it->path) == path) return it->id;
  }

  const UUID id = candidate.id;
  history.append(std::move(candidate));
  // Saved for each new entry; a duplicate returns without saving or logging.
  history.save();
  history.eventLog().log(EventLog::Category::ableton,
                         "ExportHistory: recorded " + r.path + " (inode=" +
                             (r.inode ? std::to_string(*r.inode) : std::string("?")) + ")");
  return id;
}

Task<UUID> recordOnMain(ExportHistory* history, DateGenerator now, HistoryRecord r) {
  co_return record(*history, now, r);
}

Task<> setUploadStateOnMain(ExportHistory* history, UUID id, UploadState state) {
  history->setUploadState(id, historyState(state));
  co_return;
}

Task<> setPathOnMain(ExportHistory* history, UUID id, std::string path) {
  history->updatePath(id, path);
  co_return;
}

}  // namespace

HistoryClient liveHistoryClient(ExportHistory& history, ExecutorRef main, DateGenerator now) {
  HistoryClient client;
  // The record is moved into the closure and copied into the coroutine, which runs record on the
  // main executor.
  client.record = [history = &history, main, now](HistoryRecord r) {
    return onMain<UUID>(main,
                        [history, now, r = std::move(r)] { return recordOnMain(history, now, r); });
  };
  client.setUploadState = [history = &history, main](UUID id, UploadState state) {
    return onMain<void>(main,
                        [history, id, state] { return setUploadStateOnMain(history, id, state); });
  };
  client.setPath = [history = &history, main](UUID id, std::string path) {
    return onMain<void>(
        main, [history, id, path = std::move(path)] { return setPathOnMain(history, id, path); });
  };
  return client;
}

}  // namespace trevio
