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
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/IssueReporter.h"

namespace trevio {
namespace {

Duration bootTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return Duration::seconds(ts.tv_sec) + Duration::nanoseconds(ts.tv_nsec);
}

}  // namespace

// Everything the Qt callbacks reach, through a weak reference: the executor may go away (on
// any thread, once shut down) while a queued drain or a timer notification is still pending.
struct QtMainExecutor::Shared {
  using TimerKey = std::pair<Duration, std::uint64_t>;

  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool drainPosted = false;
  bool closed = false;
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

  // Takes jobs one at a time from the queue rather than as a batch: a job that spins a nested
  // event loop (a modal alert shown by a store observer) leaves the jobs behind it in the queue,
  // where the nested loop runs them in their order instead of holding them back until it returns
  // while later ones overtake them. Jobs posted meanwhile wait for the next round, so a job that
  // keeps posting cannot starve the event loop.
  std::size_t drain() {
    std::size_t available = 0;
    {
      std::lock_guard lock(mutex);
      available = jobs.size();
      drainPosted = false;
    }
    std::size_t count = 0;
    for (; count < available; ++count) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex);
        if (jobs.empty()) break;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
    return count;
  }

  void fireTimers() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      std::uint64_t expirations = 0;
      while (::read(timerFd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
      }
      const Duration now = bootTimeNow();
      while (!timers.empty() && timers.begin()->first.first <= now) {
        due.push_back(std::move(timers.begin()->second));
        timers.erase(timers.begin());
      }
      rearmLocked();
    }
    for (auto& job : due) job();
  }
};

QtMainExecutor::QtMainExecutor()
    : s_(std::make_shared<Shared>()), thread_(std::this_thread::get_id()), context_(new QObject) {
  s_->timerFd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (s_->timerFd < 0) {
    std::perror("[trevio] timerfd_create");
    std::abort();
  }
  notifier_ = std::make_unique<QSocketNotifier>(s_->timerFd, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, context_.get(),
                   [weak = std::weak_ptr<Shared>(s_)] {
                     if (auto s = weak.lock()) s->fireTimers();
                   });
}

QtMainExecutor::~QtMainExecutor() {
  if (isShutDown()) return;
  if (std::this_thread::get_id() == thread_) {
    shutDown();
    return;
  }
  std::size_t dropped = 0;
  {
    std::lock_guard lock(s_->mutex);
    dropped = s_->jobs.size();
  }
  release();
  reportIssue("The main executor went away off the main thread without a shutdown; " +
              std::to_string(dropped) + " queued job(s) dropped unrun");
}

void QtMainExecutor::shutDown() {
  if (isShutDown()) return;
  while (drain() > 0) {
  }
  release();
}

bool QtMainExecutor::isShutDown() const {
  std::lock_guard lock(s_->mutex);
  return s_->closed;
}

// What the dropped jobs and timers hold goes outside the lock: it may post again.
void QtMainExecutor::release() {
  std::deque<std::function<void()>> jobs;
  std::map<Shared::TimerKey, std::function<void()>> timers;
  int timerFd = -1;
  {
    std::lock_guard lock(s_->mutex);
    s_->closed = true;
    jobs.swap(s_->jobs);
    timers.swap(s_->timers);
    timerFd = std::exchange(s_->timerFd, -1);
  }
  if (std::this_thread::get_id() == thread_) {
    notifier_.reset();
    context_.reset();
    ::close(timerFd);
    return;
  }
  // Qt objects of the main thread are deleted there; the timer's descriptor goes with its
  // notifier, which watches it until then.
  QObject::connect(notifier_.get(), &QObject::destroyed, [timerFd] { ::close(timerFd); });
  notifier_.release()->deleteLater();
  context_.release()->deleteLater();
}

void QtMainExecutor::post(std::function<void()> job) {
  std::lock_guard lock(s_->mutex);
  if (s_->closed) return;  // the job goes when this returns, on the posting thread
  s_->jobs.push_back(std::move(job));
  // One queued call drains everything posted up to then, in order. Made under the lock, so a
  // shutdown on the main thread cannot release the context meanwhile.
  if (!std::exchange(s_->drainPosted, true)) {
    QMetaObject::invokeMethod(
        context_.get(),
        [weak = std::weak_ptr<Shared>(s_)] {
          if (auto s = weak.lock()) s->drain();
        },
        Qt::QueuedConnection);
  }
}

std::size_t QtMainExecutor::drain() {
  return s_->drain();
}

std::function<void()> QtMainExecutor::schedule(Duration delay, std::function<void()> job) {
  Shared::TimerKey key;
  {
    std::lock_guard lock(s_->mutex);
    if (s_->closed) return [] {};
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

}  // namespace trevio
