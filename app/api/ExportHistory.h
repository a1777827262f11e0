#pragma once

#include <QObject>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/BounceDiagnostics.h"
#include "app/api/EventLog.h"
#include "app/platform/ClockTimer.h"
#include "app/platform/SerialQueue.h"
#include "core/models/JSONValue.h"
#include "core/models/RawValue.h"
#include "core/models/UUID.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Date.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Duration.h"
#include "core/runtime/Executor.h"

namespace trevio {

// When the export history's saves are written: changes within `window` of the first become one
// save, and while a save fails the list is written again every `retry` (only the folder's
// flush, where that alone failed). The timers count on `clock` and fire on `main`, the
// executor of the thread the history lives on (one of its own on that thread when none is
// given).
struct ExportHistorySaving {
  ExecutorRef main;
  ClockRef clock = std::make_shared<LiveClock>();
  Duration window = Duration::milliseconds(250);
  Duration retry = Duration::seconds(2);
};

// Every bounce the application detected, in arrival order, mirrored to exports.json after each
// change. The list lives on the main thread; its saves are written by a writer thread of its
// own, so a long history never stalls the main loop.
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

  // The entries as shared, immutable values: a save hands the list to its writer by copying
  // pointers, never entries, and a change replaces only the entry it touches.
  class EntryList {
   public:
    using Items = std::vector<std::shared_ptr<const Entry>>;

    class const_iterator {
     public:
      using iterator_category = std::bidirectional_iterator_tag;
      using value_type = Entry;
      using difference_type = std::ptrdiff_t;
      using pointer = const Entry*;
      using reference = const Entry&;

      const_iterator() = default;
      explicit const_iterator(Items::const_iterator at) : at_(at) {}
      reference operator*() const { return **at_; }
      pointer operator->() const { return at_->get(); }
      const_iterator& operator++() {
        ++at_;
        return *this;
      }
      const_iterator operator++(int) { return const_iterator(at_++); }
      const_iterator& operator--() {
        --at_;
        return *this;
      }
      const_iterator operator--(int) { return const_iterator(at_--); }
      bool operator==(const const_iterator&) const = default;

     private:
      Items::const_iterator at_;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using value_type = Entry;
    using size_type = std::size_t;

    EntryList() = default;
    explicit EntryList(std::vector<Entry> entries);

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const Entry& operator[](std::size_t i) const { return *items_[i]; }
    const Entry& at(std::size_t i) const { return *items_.at(i); }
    const Entry& front() const { return *items_.front(); }
    const Entry& back() const { return *items_.back(); }
    const_iterator begin() const { return const_iterator(items_.begin()); }
    const_iterator end() const { return const_iterator(items_.end()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    friend bool operator==(const EntryList& list, const std::vector<Entry>& entries);

   private:
    friend class ExportHistory;
    Items items_;
  };

  using Saving = ExportHistorySaving;

  // The per-user application data folder ($XDG_DATA_HOME, else ~/.local/share) with
  // "trevio-macos" appended.
  static std::string defaultFolder();

  // Creates the folder when missing and loads its exports.json.
  ExportHistory(EventLog& eventLog, std::string folder = defaultFolder(),
                DateGenerator now = DependencyKey<DateGenerator>::liveValue(), Saving saving = {},
                QObject* parent = nullptr);
  // Flushes: the process never ends with a change that was not written.
  ~ExportHistory() override;
  ExportHistory(const ExportHistory&) = delete;
  ExportHistory& operator=(const ExportHistory&) = delete;

  // Removes what saves killed half-way left, then reads the file: only a regular file within
  // a size bound, opened without waiting (a FIFO or a device there is refused, and held back
  // like an unreadable file).
  void load();
  // Schedules a save of the whole list; returns at once. The writer encodes the latest list
  // and writes it atomically and durably (a temporary file with the old file's mode flushed to
  // disk, renamed over the old one, the folder flushed; a file system that does not flush
  // folders has nothing more to do). A failed save is logged, once while its reason stays the
  // same, and tried again every `retry` until one succeeds. Once the file has taken the old
  // one's place its entries count as saved: where only the folder's flush failed, only the
  // flush is tried again, never the whole file.
  void save();
  // Writes what is not on disk yet (a failed save included; where only the folder's flush
  // failed, tries that once more) and waits until the writer is done. Main thread; for shutdown
  // and tests.
  void flush();
  void setUploadState(const UUID& id, UploadState state);
  void updatePath(const UUID& id, const std::string& path);

  const EntryList& entries() const { return entries_; }
  // Adds a new entry at the end; the caller saves.
  void append(Entry entry);

  EventLog& eventLog() const { return eventLog_; }
  const std::string& fileURL() const { return filePath_; }

  // Why the history is not reaching its file: the reason of the last failed save; after a save
  // whose file took the old one's place but whose folder could not be flushed, that reason,
  // until a flush of the folder succeeds (the entries are in the file, not yet surely on
  // disk); or the file that cannot be read and is therefore never replaced. Nothing while
  // saves work.
  const std::optional<std::string>& saveProblem() const { return saveProblem_; }

  // The text of the file for a list of entries.
  static std::string encodeFile(const std::vector<Entry>& entries);
  static std::vector<Entry> decodeFile(std::string_view text);

 signals:
  // Emitted once after each change of entries().
  void entriesChanged();
  // Emitted after each save the writer finished, written or failed, and after each retry of
  // the folder's flush alone; saveProblem() tells how it went.
  void saveFinished();

 private:
  struct Mailbox;

  bool moveAsideUnreadableFile();
  void holdSavesBack(std::string problem);
  // Replaces every entry with the id by `change` of it; answers whether one matched.
  template <class Change>
  bool changeEach(const UUID& id, Change change);
  void changed();
  void startWrite();
  void collectWrites();
  // Blocks until the writer is idle and takes its outcome in.
  void waitForWriter();

  EventLog& eventLog_;
  std::string folder_;
  std::string filePath_;
  DateGenerator now_;
  EntryList entries_;

  bool ownsMain_;
  Saving saving_;
  ClockTimer window_;
  // Counts every change handed to save(); the file holds the list as of savedChanges_.
  std::uint64_t changes_ = 0;
  std::uint64_t savedChanges_ = 0;
  // The file holds savedChanges_, but its folder could not be flushed since it was renamed.
  bool folderUnflushed_ = false;
  bool writing_ = false;
  // Set when the file is there but cannot be read: it is never replaced.
  bool savesHeldBack_ = false;
  std::optional<std::string> saveProblem_;
  std::shared_ptr<Mailbox> mailbox_;
  SerialQueue writer_;  // last: joined before anything its jobs reach goes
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
