/*
 * Runs posted jobs on one worker thread started with the first post: each job is a queued call on
 * a QObject moved there, so jobs run in posting order; sync waits on a promise, and destruction
 * queues the object's deletion and the thread's quit behind everything posted.
 */
#include "app/platform/SerialQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <future>
#include <utility>

namespace trevio {

SerialQueue::SerialQueue(QString label, QThread::Priority priority)
    : label_(std::move(label)), priority_(priority) {}

SerialQueue::~SerialQueue() {
  std::unique_lock lock(mutex_);
  if (!thread_) return;
  QObject* context = context_;
  QThread* thread = thread_.get();
  lock.unlock();
  // Queued behind every job already posted, so they all run first.
  QMetaObject::invokeMethod(
      context,
      [context, thread] {
        delete context;
        thread->quit();
      },
      Qt::QueuedConnection);
  thread->wait();
}

QThread* SerialQueue::startedThread() {
  // The caller holds mutex_; the context moves to the thread before it starts, so the first queued
  // job already runs there.
  if (!thread_) {
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(label_);
    context_ = new QObject;
    context_->moveToThread(thread_.get());
    thread_->start(priority_);
  }
  return thread_.get();
}

void SerialQueue::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  startedThread();
  QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

void SerialQueue::sync(std::function<void()> job) {
  // Called from this queue's own thread, the job would wait forever behind the one running.
  Q_ASSERT(!isCurrent());
  std::promise<void> done;
  post([&] {
    job();
    done.set_value();
  });
  done.get_future().wait();
}

bool SerialQueue::isCurrent() const {
  std::lock_guard lock(mutex_);
  return thread_ && QThread::currentThread() == thread_.get();
}

}  // namespace trevio
