// Watches one large folder tree (50,000 folders by default) with our inotify service and with
// `inotifywait -m -r` (inotify-tools), one after the other, alternating which goes first each
// round, and prints for both: the set-up time until every folder is watched, the delay from a
// rename to its event, and the delay of the next event after 500 folders were moved out of
// the tree (target for ours: under 50 ms).
//
//   build/ci/bench/file_watch_benchmark [--folders N] [--moved N] [--rounds N] [--dir FOLDER]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/FileEvents.h"

// posix_spawnp receives this, so inotifywait inherits the benchmark's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The tree is made of groups of 500 leaf folders; the default 50,000 folders gives 100 groups.
constexpr int groupSize = 500;
constexpr int renamesPerRound = 25;

double millis(Clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

// values is taken by value and sorted as a copy. For example, {3, 1, 2} gives 2, {4, 1, 3, 2}
// gives (2 + 3) / 2 = 2.5, and an empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string groupName(int group) {
  char name[16];
  // For example, group 7 becomes "d007" and group 1234 becomes "d1234". The 16-byte buffer holds
  // any int.
  std::snprintf(name, sizeof name, "d%03d", group);
  return name;
}

std::string leafName(int leaf) {
  char name[16];
  std::snprintf(name, sizeof name, "e%03d", leaf);
  return name;
}

// Paths as they arrive, with the time each first did; shared by both watchers' readers.
class Arrivals {
 public:
  void arrived(const std::string& path) {
    // The time is read before taking the lock, so waiting for the mutex is not counted.
    // try_emplace keeps the first arrival when a path is reported twice.
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    seen_.try_emplace(path, now);
    changed_.notify_all();
  }
  std::optional<Clock::time_point> waitFor(const std::string& path,
                                           std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so a path that arrived earlier is found at once.
    // After the timeout, the answer is empty.
    if (!changed_.wait_for(lock, timeout, [&] { return seen_.contains(path); })) return {};
    return seen_.at(path);
  }
  void clear() {
    // The same probe paths are reused on every turn, so without this a path from the previous
    // watcher would count as already seen.
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> seen_;
};

// One watcher under test: started, then stopped at the end of its turn.
class Watcher {
 public:
  virtual ~Watcher() = default;
  virtual std::string name() const = 0;
  // Answers when every folder is watched, or nothing when it could not start.
  virtual std::optional<Clock::time_point> start(const std::string& root) = 0;
  virtual void stop() = 0;
};

class OurWatcher : public Watcher {
 public:
  explicit OurWatcher(Arrivals& arrivals) : arrivals_(arrivals) {}
  std::string name() const override { return "ours"; }

  std::optional<Clock::time_point> start(const std::string& root) override {
    std::promise<Clock::time_point> watching;
    auto ready = watching.get_future();
    stream_ = trevio::makeInotifyFileEvents()->createStream(
        {{root}, nullptr},
        {.events =
             [this](const std::vector<trevio::RawFileEvent>& batch) {
               for (const auto& event : batch) arrivals_.arrived(event.path);
             },
         .failed = [](const std::string& message) { std::cerr << "ours: " << message << "\n"; },
         .watching = [&watching] { watching.set_value(Clock::now()); }});
    if (!stream_) return {};
    stream_->start();
    // This blocks until the stream's watching callback records the time every folder became
    // watched.
    return ready.get();
  }
  // Resetting the unique_ptr releases the stream.
  void stop() override { stream_.reset(); }

 private:
  Arrivals& arrivals_;
  std::unique_ptr<trevio::FileEventStream> stream_;
};

// inotifywait prints "Watches established." on standard error once its walk is done, then one
// line per event; both streams go to one pipe, read line by line.
class InotifywaitWatcher : public Watcher {
 public:
  explicit InotifywaitWatcher(Arrivals& arrivals) : arrivals_(arrivals) {}
  // A child still running is killed and reaped when the watcher is destroyed.
  ~InotifywaitWatcher() override { stop(); }
  std::string name() const override { return "inotifywait"; }

  std::optional<Clock::time_point> start(const std::string& root) override {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both standard output and standard error are sent to the pipe's write end, and the child
    // closes the read end.
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    // -m keeps running, -r watches subfolders, and "%w%f" prints the watched folder followed by
    // the file name. That is the full path form the measurement waits for.
    std::vector<std::string> args{
        "inotifywait", "-m",   "-r", "-e", "create,moved_to,moved_from,delete",
        "--format",    "%w%f", root};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int failed =
        ::posix_spawnp(&pid_, "inotifywait", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (failed != 0) {
      ::close(pipe[0]);
      // Clearing pid_ stops stop() from signalling a process that was never started.
      pid_ = -1;
      return {};
    }
    std::promise<std::optional<Clock::time_point>> watching;
    auto ready = watching.get_future();
    // The reader owns the read end: fdopen wraps it and fclose closes it when the pipe ends.
    reader_ = std::thread([this, fd = pipe[0], &watching] {
      FILE* lines = ::fdopen(fd, "r");
      bool established = false;
      char* line = nullptr;
      std::size_t capacity = 0;
      for (ssize_t n; (n = ::getline(&line, &capacity, lines)) > 0;) {
        std::string text(line, static_cast<std::size_t>(n));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // Lines before "Watches established." are ignored. After it, every line is taken as an
        // event path.
        if (!established && text == "Watches established.") {
          established = true;
          watching.set_value(Clock::now());
        } else if (established) {
          arrivals_.arrived(text);
        }
      }
      // If inotifywait exits before its walk is done, start gets an empty answer instead of
      // waiting forever.
      if (!established) watching.set_value(std::nullopt);
      std::free(line);
      std::fclose(lines);
    });
    return ready.get();
  }

  void stop() override {
    // The child must be ended first. Its exit closes the pipe, which ends the reader's loop so
    // join can return.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }

 private:
  Arrivals& arrivals_;
  pid_t pid_ = -1;
  std::thread reader_;
};

struct Turn {
  double setUpSeconds = 0;
  double renameMillis = 0;    // median over the renames of the turn
  double movedOutMillis = 0;  // the next event after the folders were moved out
  bool lostEvents = false;
};

class Tree {
 public:
  Tree(const std::string& parent, int folders, int moved)
      : root_(parent + "/tree"), outside_(parent + "/outside"), moved_(moved) {
    // At least one group is made. For example, 1,200 folders gives 2 groups (1,000 leaves), and
    // 100 folders still gives 1 group of 500.
    groups_ = std::max(1, folders / groupSize);
    for (int group = 0; group < groups_; ++group) {
      for (int leaf = 0; leaf < groupSize; ++leaf) {
        fs::create_directories(root_ + "/" + groupName(group) + "/" + leafName(leaf));
      }
    }
    fs::create_directories(root_ + "/probe");
    fs::create_directories(outside_);
  }

  const std::string& root() const { return root_; }
  // Counts leaves, group folders and the probe folder, but not the root. The default gives 100 ×
  // 500 + 100 + 1 = 50,101.
  int folders() const { return groups_ * groupSize + groups_ + 1; }

  // Rename → event, then the event right after `moved` folders left the tree.
  Turn measure(Watcher& watcher, Arrivals& arrivals) {
    Turn turn;
    arrivals.clear();
    const auto started = Clock::now();
    const auto watching = watcher.start(root_);
    if (!watching) {
      std::cerr << watcher.name() << " could not start\n";
      std::exit(1);
    }
    // Set-up runs from just before start to the watcher's own "watching" time.
    turn.setUpSeconds = millis(*watching - started) / 1000;

    std::vector<double> renames;
    for (int i = 0; i < renamesPerRound; ++i) {
      const std::string from = root_ + "/probe/take" + std::to_string(i) + ".tmp";
      const std::string to = root_ + "/probe/take" + std::to_string(i) + ".wav";
      std::ofstream(from) << "x";
      std::this_thread::sleep_for(5ms);  // the creation's event is not the one timed
      const auto renamed = Clock::now();
      fs::rename(from, to);
      const auto seen = arrivals.waitFor(to);
      // A rename not seen within 30 s marks the turn and is left out of the median.
      if (!seen) {
        turn.lostEvents = true;
        continue;
      }
      renames.push_back(millis(*seen - renamed));
    }
    turn.renameMillis = median(renames);

    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < moved_; ++i) {
      // Leaves are moved in order, filling whole groups. For example, i = 503 moves d001/e003 to
      // outside/d001-e003.
      const auto name = leafName(i % groupSize);
      const auto group = groupName(i / groupSize);
      fs::rename(root_ + "/" + group + "/" + name, outside_ + "/" + group + "-" + name);
    }
    const std::string after = root_ + "/probe/after.wav";
    const std::string before = root_ + "/probe/after.tmp";
    // After the burst of moved_from events, this new rename measures how long the watcher takes to
    // report the next event.
    std::ofstream(before) << "x";
    const auto renamed = Clock::now();
    fs::rename(before, after);
    if (const auto seen = arrivals.waitFor(after)) {
      turn.movedOutMillis = millis(*seen - renamed);
    } else {
      turn.lostEvents = true;
    }
    // The watcher is stopped before the folders come back, so restoring them is not watched. The
    // next turn then starts from the same tree.
    watcher.stop();
    restore();
    return turn;
  }

 private:
  void restore() {
    for (int i = 0; i < moved_; ++i) {
      const auto name = leafName(i % groupSize);
      const auto group = groupName(i / groupSize);
      fs::rename(outside_ + "/" + group + "-" + name, root_ + "/" + group + "/" + name);
    }
    // The probe folder is emptied so the next turn's take files and after files are created anew.
    for (const auto& entry : fs::directory_iterator(root_ + "/probe")) fs::remove(entry.path());
  }

  std::string root_;
  std::string outside_;
  int moved_;
  int groups_ = 0;
};

int intArgument(int argc, char** argv, const std::string& name, int fallback) {
  // A flag given as the last argument has no value and is ignored. std::stoi throws if the value
  // is not a number.
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::stoi(argv[i + 1]);
  }
  return fallback;
}

std::string stringArgument(int argc, char** argv, const std::string& name, std::string fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = intArgument(argc, argv, "--folders", 50'000);
  // The number moved is capped at the folder count, and at least one round always runs.
  const int moved = std::min(intArgument(argc, argv, "--moved", 500), folders);
  const int rounds = std::max(1, intArgument(argc, argv, "--rounds", 4));
  const char* tmp = std::getenv("TMPDIR");
  const std::string parent = stringArgument(argc, argv, "--dir", tmp ? tmp : "/tmp");

  std::string pattern = parent + "/file-watch-benchmark-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "cannot make a folder in " << parent << "\n";
    return 1;
  }
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ignored;
      // The temporary tree is removed when main returns. The error_code keeps a failed removal
      // from throwing in a destructor.
      fs::remove_all(path, ignored);
    }
  } cleanup{pattern};

  std::cout << "making " << folders << " folders in " << pattern << "…\n";
  Tree tree(pattern, folders, moved);
  Arrivals arrivals;
  OurWatcher ours(arrivals);
  InotifywaitWatcher peer(arrivals);

  std::vector<double> setUp, rename, movedOut;
  std::vector<double> peerSetUp, peerRename, peerMovedOut;
  for (int round = 1; round <= rounds; ++round) {
    // Odd rounds run ours first and even rounds run inotifywait first, so neither always gets the
    // tree's warmer state.
    const bool oursFirst = round % 2 == 1;
    Turn mine, theirs;
    if (oursFirst) {
      mine = tree.measure(ours, arrivals);
      theirs = tree.measure(peer, arrivals);
    } else {
      theirs = tree.measure(peer, arrivals);
      mine = tree.measure(ours, arrivals);
    }
    setUp.push_back(mine.setUpSeconds);
    rename.push_back(mine.renameMillis);
    movedOut.push_back(mine.movedOutMillis);
    peerSetUp.push_back(theirs.setUpSeconds);
    peerRename.push_back(theirs.renameMillis);
    peerMovedOut.push_back(theirs.movedOutMillis);
    std::printf(
        "round %d (%s first): set-up %.3f s vs %.3f s (ratio %.2f); rename→event %.3f ms vs "
        "%.3f ms (ratio %.2f); after %d folders moved out %.2f ms vs %.2f ms%s\n",
        round, oursFirst ? "ours" : "inotifywait", mine.setUpSeconds, theirs.setUpSeconds,
        mine.setUpSeconds / theirs.setUpSeconds, mine.renameMillis, theirs.renameMillis,
        mine.renameMillis / theirs.renameMillis, moved, mine.movedOutMillis, theirs.movedOutMillis,
        mine.lostEvents || theirs.lostEvents ? " (events lost!)" : "");
  }
  // Each figure is the median of the per-round values, and each ratio divides ours by
  // inotifywait's median.
  std::printf(
      "\n%d folders, %d rounds, medians (ours vs inotifywait -r; ratio = ours / inotifywait, "
      "lower is better):\n"
      "  set-up until every folder is watched: %.3f s vs %.3f s, ratio %.2f\n"
      "  rename → event: %.3f ms vs %.3f ms, ratio %.2f\n"
      "  next event after %d folders moved out: %.2f ms vs %.2f ms (target for ours: under "
      "50 ms)\n",
      tree.folders(), rounds, median(setUp), median(peerSetUp), median(setUp) / median(peerSetUp),
      median(rename), median(peerRename), median(rename) / median(peerRename), moved,
      median(movedOut), median(peerMovedOut));
  return 0;
}
