#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <array>
#include <atomic>
#include <string>

#include "app/platform/SystemLog.h"

namespace trevio {
namespace {

class JournalSystemLog : public SystemLog {
 public:
  explicit JournalSystemLog(std::string identifier) : identifier_(std::move(identifier)) {}

  ~JournalSystemLog() override {
    if (syslogOpen_) closelog();
  }

  void write(std::string_view category, std::string_view message) override {
    if (!useSyslog_.load(std::memory_order_relaxed) && writeJournal(category, message)) return;
    useSyslog_.store(true, std::memory_order_relaxed);
    writeSyslog(category, message);
  }

 private:
  // Fields go as raw iovecs, so the message is never read as a format.
  bool writeJournal(std::string_view category, std::string_view message) const {
    const std::string fields[] = {
        "MESSAGE=" + std::string(message),
        "PRIORITY=" + std::to_string(LOG_NOTICE),
        "SYSLOG_IDENTIFIER=" + identifier_,
        "TREVIO_CATEGORY=" + std::string(category),
    };
    std::array<iovec, std::size(fields)> iov{};
    for (std::size_t i = 0; i < iov.size(); ++i) {
      iov[i].iov_base = const_cast<char*>(fields[i].data());
      iov[i].iov_len = fields[i].size();
    }
    return sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) >= 0;
  }

  void writeSyslog(std::string_view category, std::string_view message) {
    if (!syslogOpen_) {
      openlog(identifier_.c_str(), LOG_PID, LOG_USER);
      syslogOpen_ = true;
    }
    const std::string cat(category);
    const std::string text(message);
    syslog(LOG_NOTICE, "%s: %s", cat.c_str(), text.c_str());
  }

  std::string identifier_;
  std::atomic<bool> useSyslog_{false};
  bool syslogOpen_ = false;
};

}  // namespace

std::shared_ptr<SystemLog> makeJournalSystemLog(std::string identifier) {
  return std::make_shared<JournalSystemLog>(std::move(identifier));
}

}  // namespace trevio
