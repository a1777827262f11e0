#include "app/api/ExportHistory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "app/api/JSONReading.h"
#include "app/platform/ApplicationFolders.h"
#include "app/platform/FileContents.h"
#include "app/platform/QtMainExecutor.h"
#include "core/models/Error.h"

namespace trevio {
namespace {

using namespace std::chrono;

constexpr std::string_view kFileName = "exports.json";
// Far beyond any real history (a few hundred bytes an entry), far below what would exhaust
// memory.
constexpr std::size_t kFileLimit = std::size_t{256} << 20;
// A save's temporary file: hidden, marked as a save's by a name no copy a person keeps beside
// the history has, then this many letters or digits.
constexpr std::string_view kTemporaryPrefix = ".exports.json.saving-";
constexpr std::size_t kTemporarySuffix = 6;
constexpr char kTemporaryLetters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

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

std::string systemReason(int code) {
  return std::generic_category().message(code);
}

// Makes a rename durable: the folder's own entry is flushed too. The system's error, or 0;
// 0 too where the file system does not flush folders (EINVAL, ENOTSUP): a rename there is as
// durable as it gets.
int syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP) error = 0;
  ::close(fd);
  return error;
}

bool isTemporaryName(std::string_view name) {
  const std::string_view letters(kTemporaryLetters);
  return name.size() == kTemporaryPrefix.size() + kTemporarySuffix &&
         name.starts_with(kTemporaryPrefix) &&
         name.find_first_not_of(letters, kTemporaryPrefix.size()) == std::string_view::npos;
}

// Removes the temporary files that saves killed half-way left in `folder`, but none a running
// save holds: a save keeps its file locked until the file has taken the history's place. Any
// other name may be a person's own copy. Answers the names removed.
std::vector<std::string> removeUnfinishedSaves(const std::string& folder) {
  std::vector<std::string> removed;
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return removed;  // what cannot be listed cannot be removed either
  const int at = ::dirfd(listing);
  while (const dirent* item = ::readdir(listing)) {
    const std::string name = item->d_name;
    struct stat st {};
    if (!isTemporaryName(name) || ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(at, name.c_str(), 0) == 0) {
      removed.push_back(name);
    }
    ::close(fd);
  }
  ::closedir(listing);
  return removed;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A fresh file in `folder` that no one else uses, locked while it is open, created with `mode`
// (the umask applies); -1 with errno when none can be made.
int createTemporaryIn(const std::string& folder, mode_t mode, std::string& temporary) {
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kTemporaryLetters - 2);
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = folder + "/" + std::string(kTemporaryPrefix);
    for (std::size_t i = 0; i < kTemporarySuffix; ++i) temporary += kTemporaryLetters[pick(random)];
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) ::flock(fd, LOCK_EX);  // where locks do not work, only a kill's leftover goes
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Replaces the file at `path` with `data` so that a reader sees the old content or the new:
// written beside it, flushed, renamed over it. It survives a power cut once the folder is
// flushed too (syncFolder). The new file has the old one's mode from the start, so what its
// owner closed is never open, not even half-written. The system's reason when a step fails;
// the file is untouched then.
std::optional<std::string> replaceFile(const std::string& folder, const std::string& path,
                                       std::string_view data) {
  struct stat old {};
  const std::optional<mode_t> mode =
      ::stat(path.c_str(), &old) == 0 ? std::optional<mode_t>(old.st_mode & 07777) : std::nullopt;
  std::string temporary;
  const int fd = createTemporaryIn(folder, mode.value_or(0666), temporary);
  if (fd < 0) return systemReason(errno);
  // Past the umask, which may have taken bits the old file had.
  const bool written =
      (!mode || ::fchmod(fd, *mode) == 0) && writeAll(fd, data) && ::fsync(fd) == 0;
  int error = written ? 0 : errno;
  // Still open, so still locked: a start meanwhile leaves it alone.
  const bool renamed = error == 0 && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (error == 0 && !renamed) error = errno;
  if (!renamed) ::unlink(temporary.c_str());
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return systemReason(error);
  return std::nullopt;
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

namespace {

template <class Entries>
std::string encodeEntries(const Entries& entries) {
  auto array = nlohmann::json::array();
  for (const auto& entry : entries) array.push_back(entry.encode());
  // File names here may be any bytes; one that is not UTF-8 must not stop every later save.
  return array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string ExportHistory::encodeFile(const std::vector<Entry>& entries) {
  return encodeEntries(entries);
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

ExportHistory::EntryList::EntryList(std::vector<Entry> entries) {
  items_.reserve(entries.size());
  for (auto& entry : entries) items_.push_back(std::make_shared<const Entry>(std::move(entry)));
}

bool operator==(const ExportHistory::EntryList& list,
                const std::vector<ExportHistory::Entry>& entries) {
  return std::equal(list.begin(), list.end(), entries.begin(), entries.end());
}

// What the writer hands back to the main thread. `owner` is cleared when the history goes, so
// a hand-over still queued then finds no one.
struct ExportHistory::Mailbox {
  struct Written {
    // The file holds the list as of `changes`: set unless `error`.
    std::optional<std::uint64_t> saved;
    std::optional<std::string> error;
    // Why the folder's flush failed after the file took the history's place.
    std::optional<std::string> unflushed;
  };

  std::mutex mutex;
  std::vector<Written> written;
  ExportHistory* owner = nullptr;  // main thread only
};

std::string ExportHistory::defaultFolder() {
  return applicationSupportFolder().toStdString();
}

namespace {

ExportHistory::Saving onThisThreadUnlessGiven(ExportHistory::Saving saving) {
  if (!saving.main) saving.main = std::make_shared<QtMainExecutor>();
  return saving;
}

}  // namespace

ExportHistory::ExportHistory(EventLog& eventLog, std::string folder, DateGenerator now,
                             Saving saving, QObject* parent)
    : QObject(parent),
      eventLog_(eventLog),
      folder_(std::move(folder)),
      now_(std::move(now)),
      ownsMain_(!saving.main),
      saving_(onThisThreadUnlessGiven(std::move(saving))),
      window_(saving_.clock, saving_.main),
      mailbox_(std::make_shared<Mailbox>()),
      writer_(QStringLiteral("app.trevio.history"), QThread::LowPriority) {
  mailbox_->owner = this;
  QDir().mkpath(QString::fromStdString(folder_));  // a failure shows at the first save
  filePath_ = QDir(QString::fromStdString(folder_))
                  .filePath(QString::fromUtf8(kFileName.data(), kFileName.size()))
                  .toStdString();
  load();
}

ExportHistory::~ExportHistory() {
  flush();
  mailbox_->owner = nullptr;
  // The window's cancelled timer task ends on the executor; it must end while the executor is
  // still held here, or it would drop the last reference from inside the executor's own run.
  window_.cancel();
  if (ownsMain_) {
    auto& main = static_cast<QtMainExecutor&>(*saving_.main);
    while (main.drain() > 0) {
    }
  }
}

void ExportHistory::load() {
  for (const auto& name : removeUnfinishedSaves(folder_)) {
    eventLog_.log(EventLog::Category::app,
                  "ExportHistory: removed " + name + ", left by a save that did not finish");
  }
  const FileRead read = readFile(filePath_, kFileLimit);
  if (read.refusal.error == ENOENT) return;  // no history yet
  if (!read.bytes) {
    // Whatever is in there may be the user's whole history: it is never replaced.
    const std::string& reason = read.refusal.reason;
    holdSavesBack(std::string(kFileName) + " cannot be read (" + reason +
                  "), so it is left as it is");
    eventLog_.log(EventLog::Category::app, "ExportHistory: failed to load " + filePath_ + ": " +
                                               reason +
                                               "; saves are held back so it is not replaced");
    return;
  }
  try {
    entries_ = EntryList(decodeFile(*read.bytes));
  } catch (const Error& error) {
    eventLog_.log(EventLog::Category::app,
                  "ExportHistory: failed to load " + error.localizedDescription());
    if (!moveAsideUnreadableFile()) {
      holdSavesBack(std::string(kFileName) +
                    " cannot be decoded nor moved aside, so it is left as it is");
    }
    return;
  }
  emit entriesChanged();
  eventLog_.log(EventLog::Category::app,
                "ExportHistory: loaded " + std::to_string(entries_.size()) + " entries");
}

void ExportHistory::holdSavesBack(std::string problem) {
  savesHeldBack_ = true;
  saveProblem_ = std::move(problem);
}

bool ExportHistory::moveAsideUnreadableFile() {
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
    syncFolder(folder_);  // at worst the file is moved aside again at the next start
    eventLog_.log(EventLog::Category::app,
                  "ExportHistory: moved the unreadable file aside to " + aside.toStdString());
    return true;
  }
  eventLog_.log(EventLog::Category::app,
                "ExportHistory: could not move the unreadable file aside (" +
                    file.errorString().toStdString() + ")");
  return false;
}

void ExportHistory::save() {
  ++changes_;
  if (savesHeldBack_ || writing_ || window_.isActive()) return;
  window_.startOnce(saving_.window, [this] { startWrite(); });
}

// The list as it is now goes to the writer; the main thread only copies its pointers. When
// the file holds it already and only the folder's flush failed, that flush alone is done.
void ExportHistory::startWrite() {
  const bool flushOnly = changes_ == savedChanges_;
  if (savesHeldBack_ || writing_ || (flushOnly && !folderUnflushed_)) return;
  writing_ = true;
  window_.cancel();
  // The executor is not owned by the job: the history outlives every job (its destructor waits
  // for them), and the executor must never be released on the writer thread.
  writer_.post([mailbox = mailbox_, main = saving_.main.get(),
                entries = flushOnly ? EntryList() : entries_, changes = changes_, flushOnly,
                folder = folder_, path = filePath_] {
    Mailbox::Written written;
    try {
      if (!flushOnly) {
        if (auto reason = replaceFile(folder, path, encodeEntries(entries))) {
          written.error = std::string(kFileName) + ": " + *reason;
        }
      }
      if (!written.error) {
        written.saved = changes;
        if (const int error = syncFolder(folder)) written.unflushed = systemReason(error);
      }
    } catch (const std::exception& e) {
      written = Mailbox::Written{.error = e.what()};  // all of it again
    }
    {
      std::lock_guard lock(mailbox->mutex);
      mailbox->written.push_back(std::move(written));
    }
    main->post([mailbox] {
      if (mailbox->owner) mailbox->owner->collectWrites();
    });
  });
}

void ExportHistory::collectWrites() {
  std::vector<Mailbox::Written> done;
  {
    std::lock_guard lock(mailbox_->mutex);
    done.swap(mailbox_->written);
  }
  for (auto& written : done) {
    writing_ = false;
    std::optional<std::string> problem;
    std::string line;
    if (written.saved) {
      savedChanges_ = *written.saved;
      folderUnflushed_ = written.unflushed.has_value();
    }
    if (written.error) {
      problem = std::move(written.error);
      line = "ExportHistory: failed to save " + *problem;
    } else if (written.unflushed) {
      // The entries are saved, only not yet durably: the problem stays until a flush succeeds.
      problem =
          std::string(kFileName) + ": the folder could not be flushed (" + *written.unflushed + ")";
      line = "ExportHistory: saved " + std::string(kFileName) +
             ", but the folder could not be flushed (" + *written.unflushed +
             "); only the flush is tried again";
    }
    // Tried again and again while the cause lasts: said once, and again when it changes.
    if (problem && problem != saveProblem_) eventLog_.log(EventLog::Category::app, line);
    saveProblem_ = std::move(problem);
    emit saveFinished();
  }
  // Changes made while it was written go out after their own window; after a failure, what is
  // unsaved (or only unflushed) is tried again after a while, change or not.
  if (!writing_ && (changes_ != savedChanges_ || folderUnflushed_) && !window_.isActive()) {
    window_.startOnce(saveProblem_ ? saving_.retry : saving_.window, [this] { startWrite(); });
  }
}

void ExportHistory::flush() {
  window_.cancel();
  // A write under way ends first; what changed since is written after it.
  if (writing_) waitForWriter();
  if (savesHeldBack_ || (changes_ == savedChanges_ && !folderUnflushed_)) return;
  startWrite();
  waitForWriter();
}

void ExportHistory::waitForWriter() {
  writer_.sync([] {});
  collectWrites();
}

void ExportHistory::append(Entry entry) {
  entries_.items_.push_back(std::make_shared<const Entry>(std::move(entry)));
  emit entriesChanged();
}

template <class Change>
bool ExportHistory::changeEach(const UUID& id, Change change) {
  bool matched = false;
  for (auto& item : entries_.items_) {
    if (item->id != id) continue;
    Entry entry = *item;
    if (!change(entry)) continue;
    item = std::make_shared<const Entry>(std::move(entry));
    matched = true;
  }
  return matched;
}

void ExportHistory::changed() {
  emit entriesChanged();
  save();
}

void ExportHistory::setUploadState(const UUID& id, UploadState state) {
  std::optional<Date> now;
  const bool matched = changeEach(id, [&](Entry& entry) {
    if (!now) now = now_();
    entry.uploadState = state;
    entry.updatedAt = *now;
    return true;
  });
  if (matched) changed();
}

void ExportHistory::updatePath(const UUID& id, const std::string& path) {
  const bool matched = changeEach(id, [&](Entry& entry) {
    if (entry.path == path) return false;
    eventLog_.log(EventLog::Category::ableton,
                  "ExportHistory: " + id.uuidString() + " path → " + path);
    entry.path = path;
    entry.updatedAt = now_();
    return true;
  });
  if (matched) changed();
}

}  // namespace trevio
