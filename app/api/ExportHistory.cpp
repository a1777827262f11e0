#include "app/api/ExportHistory.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/api/JSONReading.h"
#include "app/platform/ApplicationFolders.h"
#include "core/models/Error.h"

namespace trevio {
namespace {

using namespace std::chrono;

constexpr std::string_view kFileName = "exports.json";

template <class T>
void putOptional(nlohmann::json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

Date requiredDate(const nlohmann::json& object, std::string_view key) {
  const std::string text = jsonreading::requiredString(object, key);
  const auto date = parseISO8601(text);
  if (!date) {
    throw Error::decoding("Expected date string to be ISO8601-formatted for \"" + std::string(key) +
                          "\".");
  }
  return *date;
}

// Makes a rename durable: the folder's own entry is flushed too.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// "20240501T120000Z": a UTC moment usable inside a file name.
std::string compactTimestamp(Date date) {
  std::string text = iso8601(date);
  std::erase(text, '-');
  std::erase(text, ':');
  return text;
}

}  // namespace

std::string iso8601(Date date) {
  const sys_seconds moment{seconds(static_cast<std::int64_t>(std::floor(date.secondsSince1970)))};
  const auto day = floor<days>(moment);
  const year_month_day ymd{day};
  const hh_mm_ss time{moment - day};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buffer;
}

std::optional<Date> parseISO8601(std::string_view text) {
  auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto is = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
  const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2),
             mi = digits(14, 2), s = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || !is(4, '-') || !is(7, '-') || !is(10, 'T') ||
      !is(13, ':') || !is(16, ':')) {
    return std::nullopt;
  }
  if (*h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)},
                           day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return std::nullopt;
  std::int64_t offset = 0;
  if (text.size() == 20 && is(19, 'Z')) {
    offset = 0;
  } else if (text.size() == 25 && (is(19, '+') || is(19, '-')) && is(22, ':')) {
    const auto oh = digits(20, 2), om = digits(23, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = (is(19, '+') ? 1 : -1) * (*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  const std::int64_t seconds =
      static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 + *h * 3600 +
      *mi * 60 + *s - offset;
  return Date{static_cast<double>(seconds)};
}

nlohmann::json ExportHistory::Entry::encode() const {
  nlohmann::json out = nlohmann::json::object();  // keys come out sorted
  out["id"] = id.uuidString();
  out["path"] = path;
  out["originalPath"] = originalPath;
  putOptional(out, "inode", inode);
  putOptional(out, "sessionPath", sessionPath);
  putOptional(out, "sessionTitle", sessionTitle);
  putOptional(out, "intendedFilename", intendedFilename);
  putOptional(out, "fileSize", fileSize);
  out["detectedAt"] = iso8601(detectedAt);
  out["updatedAt"] = iso8601(updatedAt);
  out["uploadState"] = rawValue(uploadState);
  putOptional(out, "bpm", bpm);
  putOptional(out, "key", key);
  if (plugins) out["plugins"] = plugins->encode();
  putOptional(out, "metadataSource", metadataSource);
  if (diagnostics) out["diagnostics"] = diagnostics->encode(BounceDiagnostics::Keys::fieldNames);
  return out;
}

ExportHistory::Entry ExportHistory::Entry::decode(const nlohmann::json& json) {
  using namespace jsonreading;
  const auto& o = object(json, "entry");
  const auto id = UUID::parse(requiredString(o, "id"));
  if (!id) throw Error::decoding("Attempted to decode UUID from invalid UUID string.");
  Entry entry;
  entry.id = *id;
  entry.path = requiredString(o, "path");
  entry.originalPath = requiredString(o, "originalPath");
  entry.inode = optionalUnsigned(o, "inode");
  entry.sessionPath = optionalString(o, "sessionPath");
  entry.sessionTitle = optionalString(o, "sessionTitle");
  entry.intendedFilename = optionalString(o, "intendedFilename");
  entry.fileSize = optionalInteger(o, "fileSize");
  entry.detectedAt = requiredDate(o, "detectedAt");
  entry.updatedAt = requiredDate(o, "updatedAt");
  const auto state = fromRawValue<UploadState>(requiredString(o, "uploadState"));
  if (!state) throw Error::decoding("Cannot initialize UploadState from invalid String value.");
  entry.uploadState = *state;
  entry.bpm = optionalInteger(o, "bpm");
  entry.key = optionalString(o, "key");
  if (const auto* plugins = optional(o, "plugins")) entry.plugins = JSONValue::decode(*plugins);
  entry.metadataSource = optionalString(o, "metadataSource");
  if (const auto* diagnostics = optional(o, "diagnostics")) {
    entry.diagnostics =
        BounceDiagnostics::decode(*diagnostics, BounceDiagnostics::Keys::fieldNames);
  }
  return entry;
}

std::string ExportHistory::encodeFile(const std::vector<Entry>& entries) {
  auto array = nlohmann::json::array();
  for (const auto& entry : entries) array.push_back(entry.encode());
  // File names here may be any bytes; one that is not UTF-8 must not stop every later save.
  return array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<ExportHistory::Entry> ExportHistory::decodeFile(std::string_view text) {
  const auto json =
      jsonreading::parse(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  if (!json.is_array())
    throw Error::decoding("Expected to decode Array but found a dictionary instead.");
  std::vector<Entry> entries;
  entries.reserve(json.size());
  for (const auto& item : json) entries.push_back(Entry::decode(item));
  return entries;
}

std::string ExportHistory::defaultFolder() {
  return applicationSupportFolder().toStdString();
}

ExportHistory::ExportHistory(EventLog& eventLog, std::string folder, DateGenerator now,
                             QObject* parent)
    : QObject(parent), eventLog_(eventLog), folder_(std::move(folder)), now_(std::move(now)) {
  QDir().mkpath(QString::fromStdString(folder_));  // a failure shows at the first save
  filePath_ = QDir(QString::fromStdString(folder_))
                  .filePath(QString::fromUtf8(kFileName.data(), kFileName.size()))
                  .toStdString();
  load();
}

void ExportHistory::load() {
  QFile file(QString::fromStdString(filePath_));
  if (!file.open(QIODevice::ReadOnly)) return;  // no history yet
  const QByteArray data = file.readAll();
  file.close();
  try {
    entries_ =
        decodeFile(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
  } catch (const Error& error) {
    eventLog_.log(EventLog::Category::app,
                  "ExportHistory: failed to load " + error.localizedDescription());
    moveAsideUnreadableFile();
    return;
  }
  emit entriesChanged();
  eventLog_.log(EventLog::Category::app,
                "ExportHistory: loaded " + std::to_string(entries_.size()) + " entries");
}

void ExportHistory::moveAsideUnreadableFile() {
  // The next save would otherwise replace the only copy of the user's history.
  const QString stamp = QString::fromStdString(compactTimestamp(now_()));
  const QDir folder(QString::fromStdString(folder_));
  QString aside;
  for (int n = 1;; ++n) {
    aside = folder.filePath("exports-unreadable-" + stamp + (n > 1 ? QString("-%1").arg(n) : "") +
                            ".json");
    if (!QFileInfo::exists(aside)) break;
  }
  QFile file(QString::fromStdString(filePath_));
  if (file.rename(aside)) {
    syncFolder(folder_);
    eventLog_.log(EventLog::Category::app,
                  "ExportHistory: moved the unreadable file aside to " + aside.toStdString());
  } else {
    eventLog_.log(EventLog::Category::app,
                  "ExportHistory: could not move the unreadable file aside (" +
                      file.errorString().toStdString() + ")");
  }
}

void ExportHistory::save() {
  std::string text;
  try {
    text = encodeFile(entries_);
  } catch (const nlohmann::json::exception& e) {
    eventLog_.log(EventLog::Category::app,
                  std::string("ExportHistory: failed to save ") + e.what());
    return;
  }
  // QSaveFile writes beside the file, flushes it to disk and renames it into place.
  QSaveFile file(QString::fromStdString(filePath_));
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.commit()) {
    eventLog_.log(EventLog::Category::app,
                  "ExportHistory: failed to save " + file.errorString().toStdString());
    return;
  }
  syncFolder(folder_);
}

void ExportHistory::append(Entry entry) {
  entries_.push_back(std::move(entry));
  emit entriesChanged();
}

void ExportHistory::setUploadState(const UUID& id, UploadState state) {
  const std::size_t count = entries_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (entries_[i].id != id) continue;
    entries_[i].uploadState = state;
    emit entriesChanged();
    entries_[i].updatedAt = now_();
    emit entriesChanged();
  }
  save();
}

void ExportHistory::updatePath(const UUID& id, const std::string& path) {
  if (entries_.empty()) return;
  const std::size_t count = entries_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (entries_[i].id != id || entries_[i].path == path) continue;
    eventLog_.log(EventLog::Category::ableton,
                  "ExportHistory: " + id.uuidString() + " path → " + path);
    entries_[i].path = path;
    entries_[i].updatedAt = now_();
    emit entriesChanged();
    save();
  }
}

}  // namespace trevio
