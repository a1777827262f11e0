#pragma once

#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace trevio {

// A serial queue: one thread of its own with a Qt event loop, which runs the posted jobs one
// at a time in the order they were posted. Its jobs may use Qt objects that need an event loop
// (network replies, timers), which then live on that thread.
class SerialQueue {
 public:
  explicit SerialQueue(QString label, QThread::Priority priority = QThread::InheritPriority);
  // Runs the jobs already posted, then stops the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Any thread; returns at once. The thread starts with the first job.
  void post(std::function<void()> job);
  // Posts `job` and waits until it has run. Never call it from a job of this queue.
  void sync(std::function<void()> job);

  bool isCurrent() const;
  const QString& label() const { return label_; }

 private:
  QThread* startedThread();

  QString label_;
  QThread::Priority priority_;
  mutable std::mutex mutex_;
  std::unique_ptr<QThread> thread_;
  QObject* context_ = nullptr;  // lives on thread_, deleted there
};

}  // namespace trevio
