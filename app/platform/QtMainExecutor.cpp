#include "app/platform/QtMainExecutor.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace trevio {
namespace {

Duration bootTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return Duration::seconds(ts.tv_sec) + Duration::nanoseconds(ts.tv_nsec);
}

}  // namespace

struct QtMainExecutor::Shared {
  using TimerKey = std::pair<Duration, std::uint64_t>;

  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool drainPosted = false;
  std::map<TimerKey, std::function<void()>> timers;
  std::uint64_t nextTimerId = 0;
  int timerFd = -1;

  // Arms the timerfd for the earliest deadline; the caller holds the mutex.
  void rearmLocked() const {
    itimerspec spec{};
    if (!timers.empty()) {
      const Duration due = timers.begin()->first.first;
      const auto ns = due.toNanosecondsCeil().count();
      spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    }
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
  }
};

QtMainExecutor::QtMainExecutor() : s_(std::make_shared<Shared>()), context_(new QObject) {
  s_->timerFd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (s_->timerFd < 0) {
    std::perror("[trevio] timerfd_create");
    std::abort();
  }
  notifier_ = std::make_unique<QSocketNotifier>(s_->timerFd, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, context_.get(),
                   [this] { fireTimers(); });
}

QtMainExecutor::~QtMainExecutor() {
  while (drain() > 0) {
  }
  notifier_.reset();
  std::lock_guard lock(s_->mutex);
  s_->timers.clear();
  ::close(s_->timerFd);
  s_->timerFd = -1;
}

void QtMainExecutor::post(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(s_->mutex);
    s_->jobs.push_back(std::move(job));
    wake = !std::exchange(s_->drainPosted, true);
  }
  // One queued call drains everything posted up to then, in order.
  if (wake) {
    QMetaObject::invokeMethod(
        context_.get(), [this] { drain(); }, Qt::QueuedConnection);
  }
}

// Takes jobs one at a time from the shared queue rather than as a batch: a job that spins a
// nested event loop (a modal alert shown by a store observer) leaves the jobs behind it in the
// queue, where the nested loop runs them in their order instead of holding them back until it
// returns while later ones overtake them. Jobs posted meanwhile wait for the next round, so a
// job that keeps posting cannot starve the event loop.
std::size_t QtMainExecutor::drain() {
  std::size_t available = 0;
  {
    std::lock_guard lock(s_->mutex);
    available = s_->jobs.size();
    s_->drainPosted = false;
  }
  std::size_t count = 0;
  for (; count < available; ++count) {
    std::function<void()> job;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->jobs.empty()) break;
      job = std::move(s_->jobs.front());
      s_->jobs.pop_front();
    }
    job();
  }
  return count;
}

std::function<void()> QtMainExecutor::schedule(Duration delay, std::function<void()> job) {
  Shared::TimerKey key;
  {
    std::lock_guard lock(s_->mutex);
    key = {bootTimeNow() + std::max(delay, Duration::zero()), s_->nextTimerId++};
    s_->timers.emplace(key, std::move(job));
    s_->rearmLocked();
  }
  return [weak = std::weak_ptr<Shared>(s_), key] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->timers.erase(key);
    }
  };
}

void QtMainExecutor::fireTimers() {
  std::uint64_t expirations = 0;
  while (::read(s_->timerFd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(s_->mutex);
    const Duration now = bootTimeNow();
    while (!s_->timers.empty() && s_->timers.begin()->first.first <= now) {
      due.push_back(std::move(s_->timers.begin()->second));
      s_->timers.erase(s_->timers.begin());
    }
    s_->rearmLocked();
  }
  for (auto& job : due) job();
}

}  // namespace trevio
