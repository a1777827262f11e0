/*
 * Waits for a bounced audio file to settle before upload by polling it on the blocking pool: each
 * poll opens the file and reads its size, and the size must repeat for the stabilization's number
 * of polls before the wait answers ready. If a file that was readable disappears, a non-empty file
 * with the same base name and another audio extension is looked for, and the wait moves to it with
 * fresh counters. The wait ends ready, timed out or vanished. When the polls stop, the choice
 * between the last two depends on whether the file still exists.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "app/api/TrevioAPI.h"
#include "core/models/Path.h"
#include "core/runtime/ThreadPool.h"

namespace trevio {
namespace {

// One look at the file: it opens for reading and its attributes can be read.
struct Probe {
  bool readable = false;
  // Stays -1 whenever readable is false.
  std::int64_t size = -1;
  std::string error;  // why it was not readable
};

std::string errorText(int code) {
  return std::generic_category().message(code);
}

Probe probe(const std::string& path) {
  // Non-blocking, so a FIFO cannot hang the worker.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // The descriptor only tests readability; the size comes from stat on the path afterwards.
  if (fd < 0) return {false, -1, errorText(errno)};
  ::close(fd);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {false, -1, errorText(errno)};
  return {true, static_cast<std::int64_t>(st.st_size), {}};
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string seconds1(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1fs", seconds);
  return buffer;
}

const char* text(bool b) {
  return b ? "true" : "false";
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  // "/a/b.wav" gives "/a", "/b.wav" gives "/", and a bare name with no slash gives an empty
  // folder.
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> TrevioAPI::findFinalOutputSibling(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::string base = deletingPathExtension(lastPathComponent(path));
  // Extensions are tried in this order and the first existing non-empty match wins, so an mp3
  // beside the bounce is chosen over a wav.
  for (const char* extension : {"mp3", "m4a", "flac", "aif", "aiff", "wav", "ogg"}) {
    const std::string candidate = joinPath(folder, base + "." + extension);
    // Skipped so the vanished file is never returned as its own sibling.
    if (candidate == path) continue;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && st.st_size >= 1) return candidate;
  }
  return std::nullopt;
}

Task<FileReadyOutcome> TrevioAPI::waitForFileReady(std::string path, EventLog& eventLog,
                                                   DAWProfile::Stabilization stabilization,
                                                   double timeoutSeconds, double pollSeconds,
                                                   FileWaitTiming timing) {
  using Arrival = DAWProfile::Stabilization::Arrival;
  auto log = [&eventLog](std::string message) {
    eventLog.log(EventLog::Category::app, std::move(message));
  };
  // No caller passes these; a broken interval would spin, an endless time-out never end.
  if (!(pollSeconds > 0) || !std::isfinite(pollSeconds)) pollSeconds = 0.5;
  if (!std::isfinite(timeoutSeconds)) timeoutSeconds = 0;

  // The number of idle polls allowed before giving up. With 30 s and 0.5 s, ceil(60) gives 60; a
  // time-out of 0 still allows one.
  const std::int64_t pollLimit =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(timeoutSeconds / pollSeconds)));
  // The clock limit is the larger of the time-out and the stabilization cap, so a cap of 45 s
  // keeps a 30 s wait polling until 45 s. The idle limit above is not stretched by the cap.
  const double deadline = std::max(timeoutSeconds, static_cast<double>(stabilization.capSeconds));
  const Duration pollInterval =
      Duration::nanoseconds(static_cast<std::int64_t>(std::llround(pollSeconds * 1e9)));

  std::string current = path;
  std::string name = lastPathComponent(current);
  const Date start = timing.now();
  auto elapsed = [&] { return timing.now() - start; };

  // -1 means no size has been seen yet, so the first readable size can never count as a repeat.
  std::int64_t lastSize = -1;
  std::int64_t baselineSize = -1;
  std::int64_t maxSize = 0;
  std::int64_t stableHits = 0;
  std::int64_t idlePolls = 0;
  bool sawIncrease = false;
  bool wasReadable = false;
  bool vanishLogged = false;
  // Polls left after a readable file turned unreadable and no sibling was found; empty while no
  // grace is running.
  std::optional<int> grace;
  std::optional<std::string> lastError;

  // The file-system calls finish even when the wait is cancelled meanwhile: cancellation is
  // noticed only at the sleep between polls, so a poll that finds the file ready answers ready.
  try {
    const bool existsAtStart =
        co_await runBlockingToCompletion([current] { return fileExists(current); });
    log("waitForFileReady: begin " + name + " exists=" + text(existsAtStart) +
        " timeout=" + std::to_string(static_cast<long long>(timeoutSeconds)) + "s");

    // A zero deadline skips polling and goes straight to the final existence check.
    if (elapsed() < deadline) {
      const Probe first = co_await runBlockingToCompletion([current] { return probe(current); });
      if (first.readable) {
        lastSize = baselineSize = first.size;
        maxSize = std::max<std::int64_t>(0, first.size);
        wasReadable = true;
      } else {
        log("Waiting for bounce file to finalize: " + name);
        lastError = first.error;
        // Starts the idle count as if the first probe were a failed poll.
        idlePolls = 1;
      }

      for (;;) {
        co_await timing.clock->sleep(pollInterval);
        if (elapsed() >= deadline) break;
        const Probe p = co_await runBlockingToCompletion([current] { return probe(current); });

        if (p.readable) {
          const std::int64_t s = p.size;
          maxSize = std::max(maxSize, s);
          // The baseline is the first readable size and is kept through the wait, so sawIncrease
          // means growth since then, not since the last poll.
          if (baselineSize < 0) {
            baselineSize = s;
          } else if (s > baselineSize) {
            sawIncrease = true;
          }
          bool exhausted = false;
          // A zero size never counts as stable. With stableHits 2 and sizes 800, 900, 900, 900:
          // the first 900 resets the count, the next gives 1 and the last gives 2, which is ready.
          if (s > 0 && s == lastSize) {
            ++stableHits;
            // A file growing in place may sit still between writes; unless it was seen to
            // grow, only a size worth a real bounce counts.
            const bool ready =
                stableHits >= stabilization.stableHits &&
                (stabilization.arrival != Arrival::growInPlace || sawIncrease || s >= 4096);
            if (ready) {
              log("waitForFileReady: ready " + name + " (" + std::to_string(s) + " bytes) after " +
                  seconds1(elapsed()));
              co_return FileReadyOutcome{FileReadyOutcome::Ready{current}};
            }
            // A size that holds but has not yet met the ready rule uses up the idle budget; any
            // size change resets it below.
            exhausted = ++idlePolls > pollLimit;
          } else {
            stableHits = 0;
            idlePolls = 0;
            lastSize = s;
          }
          // A readable poll cancels any running vanish grace and lets a later disappearance be
          // logged again.
          wasReadable = true;
          vanishLogged = false;
          grace.reset();
          if (exhausted) break;
          continue;
        }

        lastError = p.error;
        ++idlePolls;
        // A file never yet seen readable just waits, with no sibling search, until the idle budget
        // or the deadline runs out.
        if (!wasReadable) {
          if (idlePolls > pollLimit) break;
          continue;
        }
        if (!vanishLogged) {
          log("waitForFileReady: " + name + " VANISHED mid-wait (peaked at " +
              std::to_string(maxSize) + " bytes) after " + seconds1(elapsed()) + " — " + p.error);
        }
        const auto sibling =
            co_await runBlockingToCompletion([current] { return findFinalOutputSibling(current); });
        if (sibling) {
          const std::string siblingName = lastPathComponent(*sibling);
          log("waitForFileReady: switching to final output " + siblingName + " (was " + name + ")");
          current = *sibling;
          name = siblingName;
          // The sibling starts as if first seen, so it needs its own run of repeated sizes.
          lastSize = baselineSize = -1;
          maxSize = stableHits = idlePolls = 0;
          sawIncrease = wasReadable = vanishLogged = false;
          grace.reset();
          lastError.reset();
          continue;
        }
        vanishLogged = true;
        if (!grace) {
          // The grace starts at 10 without counting this poll. Each later unreadable poll takes
          // one, so the tenth one after this breaks unless a readable poll or a sibling comes
          // first.
          grace = 10;
        } else if (--*grace <= 0) {
          log("waitForFileReady: " + name + " vanished with no sibling after 10-poll grace (" +
              seconds1(elapsed()) + ")");
          break;
        }
        // The idle budget still applies during a grace, and whichever runs out first ends the
        // wait.
        if (idlePolls > pollLimit) break;
      }
    }

    // A file still present that never settled is a time-out; one absent now is vanished, even if
    // it was never readable.
    const bool present =
        co_await runBlockingToCompletion([current] { return fileExists(current); });
    const std::string why = lastError.value_or("no error");
    if (present) {
      log("waitForFileReady: TIMED OUT " + name + " after " + seconds1(elapsed()) +
          " (lastSize=" + std::to_string(lastSize) + " maxSize=" + std::to_string(maxSize) +
          " stableHits=" + std::to_string(stableHits) + " sawIncrease=" + text(sawIncrease) +
          "): " + why);
      co_return FileReadyOutcome{FileReadyOutcome::TimedOut{}};
    }
    log("waitForFileReady: VANISHED " + name + " after " + seconds1(elapsed()) +
        " (wasReadable=" + text(wasReadable) + " maxSize=" + std::to_string(maxSize) + "): " + why);
    co_return FileReadyOutcome{FileReadyOutcome::Vanished{}};
  } catch (const CancellationError&) {
    // Reported like a time-out: the caller's upload then fails with that text.
  }
  log("waitForFileReady: cancelled " + name + " after " + seconds1(elapsed()));
  co_return FileReadyOutcome{FileReadyOutcome::TimedOut{}};
}

Task<FileReadyOutcome> TrevioAPI::waitForUpload(const std::string& path) const {
  // Uploads wait with the atomic-rename stabilization for 30 s, polling every 0.5 s.
  return waitForFileReady(path, eventLog_, DAWProfile::Stabilization::atomicRenameStandard(), 30,
                          0.5, fileWaitTiming());
}

}  // namespace trevio
