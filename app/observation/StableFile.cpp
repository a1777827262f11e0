/*
 * Polls a file's size until it settles, following it to a sibling audio file when it disappears
 * after being seen. Each round runs readAttempt off the caller's thread and compares the size with
 * the previous round through three pieces of loop state: lastSize, stable and seen. Only a file
 * that was seen and then becomes unreadable is looked for under another extension, with
 * relocateRenamedAudio choosing the newest sibling by modification date.
 */
#include "app/observation/StableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "app/observation/FileEventsWatcher.h"
#include "core/models/Path.h"
#include "core/runtime/ThreadPool.h"

namespace trevio {
namespace {

// One read: the file opens for reading and its attributes can be read; its size.
std::optional<std::int64_t> readAttempt(const std::string& path) {
  // Non-blocking, so a FIFO cannot hang the worker.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Any open failure counts as unreadable: a missing file, a denied permission or a path being
  // replaced. The descriptor is closed at once, because only the open's success matters here.
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return fileSizeAt(path);
}

// The modification time; the distant past when it cannot be read.
timespec modificationDate(const std::string& path) {
  struct stat st {};
  // The caller has just run stat on this path, so the fallback is reached only if the file
  // vanished in between; it then loses to any sibling with a readable date.
  if (::stat(path.c_str(), &st) != 0) return {std::numeric_limits<time_t>::min(), 0};
  return st.st_mtim;
}

bool newer(const timespec& a, const timespec& b) {
  // Nanoseconds decide only when the seconds are equal, and equal times are not newer, so the
  // earlier candidate in extension order keeps its place.
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

std::optional<std::int64_t> fileSizeAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

std::optional<std::string> relocateRenamedAudio(const std::string& path) {
  const std::string name = lastPathComponent(path);
  // The folder keeps its trailing separator: for "/a/b.wav", name is "b.wav" and folder is "/a/".
  const std::string folder = path.substr(0, path.size() - std::min(path.size(), name.size()));
  const std::string base = deletingPathExtension(name);
  std::optional<std::string> chosen;
  timespec chosenDate{};
  for (const auto& extension : audioExtensions()) {
    const std::string candidate = joinPath(folder, base + "." + extension);
    struct stat st {};
    if (candidate == path || ::stat(candidate.c_str(), &st) != 0) continue;
    const timespec date = modificationDate(candidate);
    if (!chosen || newer(date, chosenDate)) {
      chosen = candidate;
      chosenDate = date;
    }
  }
  return chosen;
}

Task<std::optional<std::string>> pollUntilStable(std::string path, Duration idleLimit,
                                                 Duration pollInterval, ClockRef clock) {
  // An idleLimit of 30 s gives a cap of 600 s; an idleLimit of 900 s gives a cap of 900 s.
  const Duration hardCap = std::max(Duration::seconds(600), idleLimit);
  std::string current = std::move(path);
  const ContinuousInstant start = clock->now();
  ContinuousInstant lastChange = start;
  // -1 never equals a real size, so the first successful read always counts as a change.
  std::int64_t lastSize = -1;
  bool stable = false;
  bool seen = false;
  if (!(hardCap > clock->now() - start)) co_return std::nullopt;
  for (;;) {
    const auto size = co_await runBlocking([current] { return readAttempt(current); });
    if (!size) {
      // A file that was never seen is simply waited for, and the idle limit keeps running from the
      // start.
      if (seen) {
        if (auto sibling =
                co_await runBlocking([current] { return relocateRenamedAudio(current); })) {
          current = std::move(*sibling);
          lastChange = clock->now();
          // The sibling must settle from scratch, with its own three equal reads.
          lastSize = -1;
          seen = false;
          stable = false;
        }
      }
    } else if (*size > 0 && *size == lastSize) {
      // With sizes 10, 10, 10: the first read records 10, the second sets stable, the third
      // returns. A zero size never reaches this branch.
      if (stable) co_return current;
      stable = true;
      seen = true;
    } else {
      lastChange = clock->now();
      lastSize = *size;
      stable = false;
      seen = true;
    }
    // Failed reads and repeated sizes leave lastChange where it is, so only a real size change or
    // a relocation extends the wait.
    if (clock->now() - lastChange > idleLimit) co_return std::nullopt;
    co_await clock->sleep(pollInterval);
    if (!(hardCap > clock->now() - start)) co_return std::nullopt;
  }
}

}  // namespace trevio
