#pragma once

#include <QString>
#include <QStringList>

class QProcess;

namespace trevio {

// Every program the application starts goes through here, so that it inherits nothing of ours:
// of our descriptors (the browser engine's sockets and shared memory, inotify, pipes: none is
// meant for it, and a browser that xdg-open starts would hold them, and keep the engine's helper
// processes alive, for as long as it runs) it gets standard output and error only, where its
// own words on what it could not do belong; standard input is the null device, since nothing we
// start is meant to read ours (a terminal we were started from, or whatever took descriptor 0
// when we were started without one); and it runs in a session of its own, as Qt's detached
// start put it, so that the hang-up of a terminal we were started from does not end a browser.

// Prepares `process`, before it starts, as above. Qt 6.4 has no flag for the descriptors
// (QProcess::UnixProcessFlag::CloseFileDescriptors came in 6.6): a child-process modifier marks
// them close-on-exec between fork and exec.
void inheritNothingOfOurs(QProcess& process);

// Starts `program` (a path, or a name looked up on PATH) with `arguments`, prepared as above.
// The process is ours to follow: it is deleted once it ends (reaped: no zombie is left), and
// left running when we quit, as a detached start would be. Nullptr when it could not start at
// once; a start that fails in the child (exec) reports FailedToStart later, and the process is
// deleted then. Main thread only.
QProcess* startChildProcess(const QString& program, const QStringList& arguments);

// For the child between fork and exec, where only async-signal-safe calls may be made: marks
// every descriptor from `first` up close-on-exec, and answers whether that was done. It marks
// rather than closes, so that a descriptor QProcess keeps to report a failed exec back to us
// (itself close-on-exec) still works until the exec. close_range(CLOSE_RANGE_CLOEXEC) first
// (Linux 5.11), then the fallbacks below.
bool markCloseOnExecFrom(int first) noexcept;
// Fallback: each descriptor listed in /proc/self/fd (read with open and getdents64).
bool markListedCloseOnExecFrom(int first) noexcept;
// Last resort, without /proc: every descriptor number below the limit on open files.
bool markAllCloseOnExecFrom(int first) noexcept;

}  // namespace trevio
