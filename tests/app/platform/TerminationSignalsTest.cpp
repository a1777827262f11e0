// SIGTERM and SIGINT quit the application through its main loop; a second one, while that
// shutdown hangs, ends the process at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <csignal>

#include "app/platform/TerminationSignals.h"

namespace trevio {
namespace {

TEST(TerminationSignalsTest, ASecondSignalEndsAShutdownThatHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          ::alarm(20);  // a swallowed second signal would hang the child for good
          quitOnTerminationSignals([signal] {
            // The shutdown hangs; the user sends the signal again.
            ::kill(::getpid(), signal);
            for (;;) ::pause();
          });
          ::kill(::getpid(), signal);
          QCoreApplication::exec();
          std::_Exit(0);
        },
        ::testing::KilledBySignal(signal), "");
  }
}

}  // namespace
}  // namespace trevio
