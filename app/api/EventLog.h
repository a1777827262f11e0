#pragma once

#include <QObject>
#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/SystemLog.h"
#include "core/models/RawValue.h"
#include "core/models/UUID.h"
#include "core/runtime/Date.h"
#include "core/runtime/Dependencies.h"

namespace trevio {

// The application's one operational log: a capped in-memory list that the debug window shows,
// mirrored to the system log and handed to the crash reporter's breadcrumbs. Main thread only.
class EventLog : public QObject {
  Q_OBJECT

 public:
  struct Entry {
    enum class Category { workspace, accessibility, ableton, state, app, snapshot };

    UUID id;
    Date timestamp;
    Category category = Category::app;
    std::string message;

    bool operator==(const Entry&) const = default;
  };
  using Category = Entry::Category;

  static constexpr std::size_t kCapacity = 2000;
  // The system log's subsystem: a fixed text, not read from the application's bundle.
  static constexpr std::string_view kSubsystem = "co.kestan.trevio-macos";

  explicit EventLog(
      std::shared_ptr<SystemLog> systemLog = makeJournalSystemLog(std::string(kSubsystem)),
      DateGenerator now = DependencyKey<DateGenerator>::liveValue(), QObject* parent = nullptr);

  void log(Category category, std::string message);

  // Oldest first; at most kCapacity after every log() call. A deque, so that the trim of each
  // line over the cap costs no more than the line.
  const std::deque<Entry>& entries() const { return entries_; }
  // The debug window's "Clear" replaces the list with an empty one.
  void setEntries(std::vector<Entry> entries);

  // Called with every new entry, after the system-log write (the crash reporter's breadcrumbs).
  std::function<void(const Entry&)> onEntry;

 signals:
  // Emitted after each change of entries(): once for an append, once more for a trim.
  void entriesChanged();

 private:
  std::deque<Entry> entries_;
  std::shared_ptr<SystemLog> systemLog_;
  DateGenerator now_;
};

template <>
struct RawValues<EventLog::Category> {
  using C = EventLog::Category;
  static constexpr std::array<std::pair<C, std::string_view>, 6> table{{
      {C::workspace, "Workspace"},
      {C::accessibility, "AX"},
      {C::ableton, "Ableton"},
      {C::state, "State"},
      {C::app, "App"},
      {C::snapshot, "Snapshot"},
  }};
};

}  // namespace trevio
