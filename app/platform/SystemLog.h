#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace trevio {

// The operating system's own log, where every event-log line is also written. On Linux that
// is the systemd journal, or syslog where no journal runs.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // Writes one record at the default level under `category`. The message is data: it is never
  // used as a format, so percent signs in it are written as they are.
  virtual void write(std::string_view category, std::string_view message) = 0;
};

// The journal (identifier `identifier`, the category in the field TREVIO_CATEGORY); when the
// journal cannot be reached, syslog(3) under the same identifier with the category in front.
// Records are written in order by a thread of the log's own, so write() never waits for the
// journal; as the log goes, it waits at most 2 s for records the journal has not taken yet.
// While the journal takes none, at most 10,000 records wait; lines beyond are counted, and the
// count is written where they would have been.
std::shared_ptr<SystemLog> makeJournalSystemLog(std::string identifier);

}  // namespace trevio
