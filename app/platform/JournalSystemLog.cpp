#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/platform/SystemLog.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;

// How long the end of the process waits for records not written yet; a journal that takes
// none must not keep the process from ending.
constexpr auto kDrainLimit = 2s;
// How many records may wait for a journal that takes none; beyond, lines are only counted.
constexpr std::size_t kPendingLimit = 10000;

// Records go to the journal from a thread of their own: each is a system call, a burst of
// lines would hold the caller for as long, and a journal that stops reading blocks its writers.
class JournalSystemLog : public SystemLog {
 public:
  explicit JournalSystemLog(std::string identifier)
      : writer_(std::make_shared<Writer>(std::move(identifier))) {}

  ~JournalSystemLog() override {
    std::unique_lock lock(writer_->mutex);
    writer_->stopping = true;
    writer_->wake.notify_all();
    if (!thread_.joinable()) return;
    // Otherwise the thread, which shares the writer, ends with the process.
    if (writer_->wake.wait_for(lock, kDrainLimit, [&] { return writer_->finished; })) {
      lock.unlock();
      thread_.join();
    } else {
      lock.unlock();
      thread_.detach();
    }
  }

  void write(std::string_view category, std::string_view message) override {
    std::lock_guard lock(writer_->mutex);
    if (writer_->pending.size() >= kPendingLimit) {
      ++writer_->dropped;
      return;
    }
    writer_->pending.push_back({std::string(category), std::string(message)});
    if (!thread_.joinable()) thread_ = std::thread([writer = writer_] { writer->run(); });
    writer_->wake.notify_one();
  }

 private:
  struct Record {
    std::string category;
    std::string message;
  };

  struct Writer {
    explicit Writer(std::string identifier) : identifier(std::move(identifier)) {}
    ~Writer() {
      if (syslogOpen) closelog();
    }

    void run() {
      std::unique_lock lock(mutex);
      for (;;) {
        wake.wait(lock, [&] { return stopping || !pending.empty(); });
        if (pending.empty()) break;
        std::vector<Record> batch = std::exchange(pending, {});
        // Left out after every record waiting, so said after them.
        const std::size_t lost = std::exchange(dropped, 0);
        lock.unlock();
        for (const auto& record : batch) write(record);
        if (lost > 0) {
          write({"App", "System log: " + std::to_string(lost) +
                            " lines were not written: the journal took none for a while"});
        }
        lock.lock();
      }
      finished = true;
      wake.notify_all();
    }

    void write(const Record& record) {
      if (!useSyslog && writeJournal(record)) return;
      useSyslog = true;
      writeSyslog(record);
    }

    // Fields go as raw iovecs, so the message is never read as a format.
    bool writeJournal(const Record& record) const {
      const std::string fields[] = {
          "MESSAGE=" + record.message,
          "PRIORITY=" + std::to_string(LOG_NOTICE),
          "SYSLOG_IDENTIFIER=" + identifier,
          "TREVIO_CATEGORY=" + record.category,
      };
      std::array<iovec, std::size(fields)> iov{};
      for (std::size_t i = 0; i < iov.size(); ++i) {
        iov[i].iov_base = const_cast<char*>(fields[i].data());
        iov[i].iov_len = fields[i].size();
      }
      return sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) >= 0;
    }

    void writeSyslog(const Record& record) {
      if (!syslogOpen) {
        openlog(identifier.c_str(), LOG_PID, LOG_USER);
        syslogOpen = true;
      }
      syslog(LOG_NOTICE, "%s: %s", record.category.c_str(), record.message.c_str());
    }

    const std::string identifier;
    // Only the writing thread touches these.
    bool useSyslog = false;
    bool syslogOpen = false;

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Record> pending;
    std::size_t dropped = 0;  // lines that came while `pending` was full
    bool stopping = false;
    bool finished = false;
  };

  std::shared_ptr<Writer> writer_;
  std::thread thread_;  // guarded by the writer's mutex; started by the first record
};

}  // namespace

std::shared_ptr<SystemLog> makeJournalSystemLog(std::string identifier) {
  return std::make_shared<JournalSystemLog>(std::move(identifier));
}

}  // namespace trevio
