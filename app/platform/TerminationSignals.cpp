#include "app/platform/TerminationSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

namespace trevio {
namespace {

// The write end of the pipe that carries a signal to the main loop; a handler may only write.
int signalWriteEnd = -1;
volatile std::sig_atomic_t signalled = 0;

// The first signal asks the main loop to quit; a second one, while that shutdown hangs, ends
// the process at once as the signal would by default.
void onSignal(int signal) {
  if (signalled != 0) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  signalled = 1;
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(signalWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

void quitOnTerminationSignals(std::function<void()> quit) {
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends.data()) != 0) {
    return;  // the signals keep their default: the process ends at once
  }
  signalWriteEnd = ends[1];
  auto* notifier =
      new QSocketNotifier(ends[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [readEnd = ends[0], quit = std::move(quit)] {
                     std::array<unsigned char, 16> bytes{};
                     while (::read(readEnd, bytes.data(), bytes.size()) > 0) {
                     }
                     quit();
                   });

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace trevio
