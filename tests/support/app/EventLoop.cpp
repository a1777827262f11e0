#include "tests/support/app/EventLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace trevio::testing {
namespace {

// A loaded machine can keep this thread off the processor for a whole span: what was posted or
// fell due meanwhile, and what that posts in turn, is still handled before the answer is given.
bool finishWhatIsDue(const std::function<bool()>& done) {
  for (int pass = 0; pass < 10 && !done(); ++pass) QCoreApplication::processEvents();
  return done();
}

}  // namespace

bool runEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  // Wakes the loop now and then, so the deadline is noticed even when no event arrives.
  QTimer tick;
  tick.start(10);
  while (!done()) {
    if (deadline.hasExpired()) return finishWhatIsDue(done);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void runEventLoopFor(std::chrono::milliseconds span) {
  runEventLoopUntil([] { return false; }, span);
}

}  // namespace trevio::testing
