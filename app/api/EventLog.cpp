/*
 * Appends entries to a capped deque, emitting once for each append and once more for a trim, then
 * mirrors each message to the system log and passes the entry to onEntry; setEntries replaces the
 * whole list.
 */
#include "app/api/EventLog.h"

#include <iterator>

namespace trevio {

EventLog::EventLog(std::shared_ptr<SystemLog> systemLog, DateGenerator now, QObject* parent)
    : QObject(parent), systemLog_(std::move(systemLog)), now_(std::move(now)) {}

void EventLog::log(Category category, std::string message) {
  Entry entry{UUID::random(), now_(), category, std::move(message)};
  entries_.push_back(entry);
  emit entriesChanged();
  // The new entry is pushed by copy, so the local entry still reaches the system log and onEntry
  // even when the trim drops entries.
  if (entries_.size() > kCapacity) {
    while (entries_.size() > kCapacity) entries_.pop_front();
    emit entriesChanged();
  }
  if (systemLog_) systemLog_->write(rawValue(category), entry.message);
  if (onEntry) onEntry(entry);
}

void EventLog::setEntries(std::vector<Entry> entries) {
  entries_.assign(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  emit entriesChanged();
}

}  // namespace trevio
