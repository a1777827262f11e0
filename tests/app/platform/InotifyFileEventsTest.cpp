// The inotify service on real folders: what it leaves unwatched, folders moved away among
// neighbours that share their name's start, and the failures it says instead of going quiet
// (watches run out, events dropped by the kernel, a read that fails).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "app/platform/FileEvents.h"
#include "tests/support/app/UserNamespace.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::MatchesRegex;

void write(const std::string& path, const std::string& content = "x") {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

class TempTree {
 public:
  TempTree() {
    std::string pattern = fs::temp_directory_path() / "inotify-test-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempTree() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// What a stream reported, gathered from its reading thread.
class Recorder {
 public:
  FileEventsHandler handler() {
    return {
        .events =
            [this](const std::vector<RawFileEvent>& batch) {
              std::unique_lock lock(mutex_);
              if (pauseNext_) {
                pauseNext_ = false;
                paused_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return !paused_; });
              }
              events_.insert(events_.end(), batch.begin(), batch.end());
              for (const auto& event : batch) paths_.insert(event.path);
              changed_.notify_all();
            },
        .failed =
            [this](const std::string& message) {
              std::lock_guard lock(mutex_);
              failures_.push_back(message);
              changed_.notify_all();
            },
        .watching =
            [this] {
              std::lock_guard lock(mutex_);
              watching_ = true;
              changed_.notify_all();
            },
    };
  }

  bool waitUntilWatching() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [this] { return watching_; });
  }
  // Waits for an event about `path`.
  bool waitFor(const std::string& path, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sawLocked(path); });
  }
  bool waitForFailures(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return failures_.size() >= count; });
  }

  // How often each file was reported as created or moved in.
  std::map<std::string, int> arrivals() {
    std::lock_guard lock(mutex_);
    std::map<std::string, int> counts;
    for (const auto& event : events_) {
      if ((event.flags & (fileEventFlags::itemCreated | fileEventFlags::itemRenamed)) != 0 &&
          (event.flags & fileEventFlags::itemIsFile) != 0) {
        ++counts[event.path];
      }
    }
    return counts;
  }
  bool saw(const std::string& path) {
    std::lock_guard lock(mutex_);
    return sawLocked(path);
  }
  std::vector<std::string> failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

  // Holds the reading thread in its next batch until resume(): the kernel's queue fills.
  void pauseNextBatch() {
    std::lock_guard lock(mutex_);
    pauseNext_ = true;
  }
  bool waitUntilPaused() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [this] { return paused_; });
  }
  void resume() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    changed_.notify_all();
  }

 private:
  bool sawLocked(const std::string& path) const { return paths_.contains(path); }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RawFileEvent> events_;
  std::set<std::string> paths_;  // of the events, to look them up
  std::vector<std::string> failures_;
  bool watching_ = false;
  bool pauseNext_ = false;
  bool paused_ = false;
};

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// One creation event each, nothing else: `count` of them fill the kernel's queue exactly.
void createFiles(const std::string& folder, const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    const int fd = ::open((folder + "/" + prefix + std::to_string(i)).c_str(),
                          O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
}

int queuedEventsLimit() {
  return std::stoi(firstLine("/proc/sys/fs/inotify/max_queued_events"));
}

std::set<int> inotifyDescriptors() {
  std::set<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify") {
      found.insert(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

class InotifyFileEventsTest : public ::testing::Test {
 protected:
  void start(FileWatchRequest request) {
    stream = makeInotifyFileEvents()->createStream(std::move(request), recorder.handler());
    ASSERT_NE(stream, nullptr);
    stream->start();
    ASSERT_TRUE(recorder.waitUntilWatching());
  }
  void start() { start({{root.path()}, nullptr}); }

  // Every arrival reported up to a last file written now, a file reported twice twice. Not in
  // order: a file written into a folder the reader has yet to see is found by that folder's walk,
  // ahead of events queued before it.
  std::multiset<std::string> newFilesUpTo(const std::string& sentinel) {
    write(sentinel);
    EXPECT_TRUE(recorder.waitFor(sentinel)) << "no event for " << sentinel;
    std::multiset<std::string> files;
    for (const auto& [file, count] : recorder.arrivals()) {
      for (int i = 0; i < count && file != sentinel; ++i) files.insert(file);
    }
    return files;
  }

  TempTree root;
  TempTree outside;
  Recorder recorder;
  std::unique_ptr<FileEventStream> stream;  // stopped before the recorder goes
};

TEST_F(InotifyFileEventsTest, SkippedFoldersAndFoldersTaggedAsCachesAreNotWatched) {
  const std::string tag = "Signature: 8a477f597d28d172789f06886806bc55\n# made by a tool\n";
  for (const char* folder : {"skipped/sub", "cache/sub", "almost/sub", "plain/sub"}) {
    fs::create_directories(root / folder);
  }
  write(root / "cache/CACHEDIR.TAG", tag);
  write(root / "almost/CACHEDIR.TAG", "Signature: not a cache");
  fs::create_directories(outside / "moved-cache/sub");
  write(outside / "moved-cache/CACHEDIR.TAG", tag);
  // Asked about every folder, the roots included: the roots are watched all the same.
  std::vector<std::string> asked;
  start({{root.path()}, [&](const std::string& folder) {
           asked.push_back(folder);
           return folder == root / "skipped" || folder == root.path();
         }});
  EXPECT_EQ(std::count(asked.begin(), asked.end(), root.path()), 0);

  fs::rename(outside / "moved-cache", root / "moved-cache");
  fs::create_directories(root / "new/sub");
  for (const char* file : {"skipped/a.wav", "skipped/sub/a.wav", "cache/a.wav", "cache/sub/a.wav",
                           "almost/sub/a.wav", "plain/sub/a.wav", "a.wav"}) {
    write(root / file);
  }
  ASSERT_TRUE(recorder.waitFor(root / "new"));
  ASSERT_TRUE(recorder.waitFor(root / "moved-cache"));
  write(root / "moved-cache/sub/a.wav");
  write(root / "new/sub/a.wav");
  EXPECT_EQ(newFilesUpTo(root / "z.wav"),
            (std::multiset<std::string>{root / "almost/sub/a.wav", root / "plain/sub/a.wav",
                                        root / "a.wav", root / "new/sub/a.wav"}));
  stream->stop();  // before `asked` goes
}

// The walk of a folder made just now finds what came before its watch, the watch what came
// after; what came in between is seen by both and still reported once. The reader is held while
// the folder is made and filled, so its walk is long, and files keep coming all through it.
TEST_F(InotifyFileEventsTest, FilesWrittenIntoAFolderMadeJustNowAreReportedOnce) {
  struct Case {
    const char* name;
    std::string (*make)(const std::string& folder, int i);  // answers the file written
  };
  const Case cases[] = {
      {"files in the new folder",
       [](const std::string& folder, int i) {
         const std::string file = folder + "/take" + std::to_string(i);
         write(file);
         return file;
       }},
      {"folders in the new folder, a file in each",
       [](const std::string& folder, int i) {
         const std::string sub = folder + "/sub" + std::to_string(i);
         fs::create_directory(sub);
         write(sub + "/take");
         return sub + "/take";
       }},
  };
  constexpr int before = 10'000;  // many reads of the listing
  constexpr int during = 2'000;   // at most, well below the kernel's queue
  constexpr int rounds = 3;
  start();
  for (int round = 0; round < rounds * std::ssize(cases); ++round) {
    const Case& c = cases[round % std::ssize(cases)];
    SCOPED_TRACE(c.name);
    const std::string folder = root / (c.name + std::string(" ") + std::to_string(round));
    recorder.pauseNextBatch();
    write(folder + " hold");
    ASSERT_TRUE(recorder.waitUntilPaused());
    fs::create_directory(folder);
    ASSERT_NO_FATAL_FAILURE(createFiles(folder, "before", before));
    std::vector<std::string> written;
    for (int i = 0; i < before; ++i) written.push_back(folder + "/before" + std::to_string(i));
    recorder.resume();
    for (int i = 0, after = 0; after < 20 && i < during; ++i) {
      written.push_back(c.make(folder, i));
      if (recorder.saw(folder)) ++after;  // the walk is done
    }
    ASSERT_TRUE(recorder.waitFor(written.back()));

    const auto arrivals = recorder.arrivals();
    std::vector<std::string> notOnce;
    for (const auto& file : written) {
      const auto found = arrivals.find(file);
      const int count = found == arrivals.end() ? 0 : found->second;
      if (count != 1) notOnce.push_back(file.substr(folder.size()) + " x" + std::to_string(count));
    }
    EXPECT_THAT(notOnce, ::testing::IsEmpty());
  }
  EXPECT_TRUE(recorder.failures().empty());
}

TEST_F(InotifyFileEventsTest, AFolderMovedAwayTakesOnlyItsOwnTreeAlong) {
  // Names that sort between "a" and "a/": the path index must not take them for its children.
  for (const char* folder : {"a/x", "a b/x", "a-b/x", "a.b/x", "ab/x"}) {
    fs::create_directories(root / folder);
  }
  start();

  fs::rename(root / "a", outside / "a");
  for (const char* folder : {"a b", "a-b", "a.b", "ab"})
    write(root / (std::string(folder) + "/x/f.wav"));
  write(outside / "a/x/gone.wav");
  EXPECT_EQ(newFilesUpTo(root / "z1.wav"),
            (std::multiset<std::string>{root / "a b/x/f.wav", root / "a-b/x/f.wav",
                                        root / "a.b/x/f.wav", root / "ab/x/f.wav"}));

  // Back under another name, it is watched again at its new path.
  fs::rename(outside / "a", root / "back");
  ASSERT_TRUE(recorder.waitFor(root / "back"));
  write(root / "back/x/again.wav");
  ASSERT_TRUE(recorder.waitFor(root / "back/x/again.wav"));
  EXPECT_TRUE(recorder.failures().empty());
}

TEST_F(InotifyFileEventsTest, EventsTheKernelDroppedAreFoundByLookingAgainAndSaidOnce) {
  start();
  recorder.pauseNextBatch();
  write(root / "first.wav");
  ASSERT_TRUE(recorder.waitUntilPaused());

  // More changes than the kernel queues while nobody reads: the rest is dropped.
  const int queueLimit = queuedEventsLimit();
  createFiles(root.path(), "burst", queueLimit + 100);
  fs::create_directories(root / "late/sub");
  write(root / "late/sub/new.wav");
  write(outside / "moved.wav");
  fs::rename(outside / "moved.wav", root / "moved.wav");
  recorder.resume();

  ASSERT_TRUE(recorder.waitFor(root / "late/sub/new.wav"));
  ASSERT_TRUE(recorder.waitFor(root / "moved.wav"));
  EXPECT_EQ(recorder.failures(),
            std::vector<std::string>{"file watching: the system dropped file events (1 queue "
                                     "overflow, fs.inotify.max_queued_events is " +
                                     std::to_string(queueLimit) +
                                     "); looking through the watched folders again"});
  // The folder made while events were lost is watched from now on.
  write(root / "late/sub/after.wav");
  ASSERT_TRUE(recorder.waitFor(root / "late/sub/after.wav"));
  write(root / "z.wav");
  ASSERT_TRUE(recorder.waitFor(root / "z.wav"));
  EXPECT_EQ(recorder.failures().size(), 1u);
}

// Steady churn overflows the queue again and again: a look through every folder at each
// overflow would follow the next one back to back. The reading thread itself fills the queue
// from inside its handler, three times, so it never finds the queue empty in between.
TEST_F(InotifyFileEventsTest, OverflowsInARowAreLookedThroughOnceTheQueueIsQuietAndSaidOnce) {
  using Clock = std::chrono::steady_clock;
  const int queueLimit = queuedEventsLimit();
  constexpr int rounds = 3;
  fs::create_directories(root / "kept/sub");
  std::atomic<int> keptWalked = 0;  // each walk of the trees asks about every folder once
  std::mutex mutex;
  int round = 0;
  std::string awaited = root / "start";
  Clock::time_point lastFlood;
  std::optional<Clock::time_point> lostFound;

  FileEventsHandler handler = recorder.handler();
  handler.events = [&, record = handler.events](const std::vector<RawFileEvent>& batch) {
    std::unique_lock lock(mutex);
    for (const auto& event : batch) {
      if (event.path == root / "lost1.wav" && !lostFound) lostFound = Clock::now();
      if (event.path != awaited) continue;
      if (awaited.ends_with("-" + std::to_string(queueLimit - 1))) {
        // The round's last queued change. The next round starts at a change queued behind
        // the overflow mark: once the mark is read, so the kernel sets a new one.
        lastFlood = Clock::now();
        awaited = round < rounds ? root / ("bridge" + std::to_string(round)) : "";
        if (round < rounds) write(awaited);
      } else {  // the start, or a change behind an overflow mark
        ++round;
        const std::string prefix = "r" + std::to_string(round) + "-";
        createFiles(root.path(), prefix, queueLimit + 100);
        write(root / ("lost" + std::to_string(round) + ".wav"));
        awaited = root / (prefix + std::to_string(queueLimit - 1));
      }
    }
    lock.unlock();
    record(batch);  // what the test waits for comes last
  };
  auto countWalks = [&](const std::string& folder) {
    if (folder == root / "kept") ++keptWalked;
    return false;
  };
  // Declared last, so it stops before what its handler refers to goes.
  const auto watch =
      makeInotifyFileEvents()->createStream({{root.path()}, countWalks}, std::move(handler));
  ASSERT_NE(watch, nullptr);
  watch->start();
  ASSERT_TRUE(recorder.waitUntilWatching());
  ASSERT_EQ(keptWalked, 1);

  write(root / "start");
  // Each round floods the queue and waits for it to be quiet: long under the sanitizers on a
  // loaded machine.
  for (int i = 1; i <= rounds; ++i) {
    ASSERT_TRUE(recorder.waitFor(root / ("lost" + std::to_string(i) + ".wav"), 120s));
  }
  EXPECT_EQ(keptWalked, 2);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(round, rounds);
    ASSERT_TRUE(lostFound.has_value());
    EXPECT_GE(*lostFound - lastFlood, 1s);
  }
  EXPECT_EQ(recorder.failures(),
            std::vector<std::string>{"file watching: the system dropped file events (3 queue "
                                     "overflows, fs.inotify.max_queued_events is " +
                                     std::to_string(queueLimit) +
                                     "); looking through the watched folders again"});
}

TEST_F(InotifyFileEventsTest, AReadThatFailsEndsTheWatchAndSaysSo) {
  const auto before = inotifyDescriptors();
  start();
  std::vector<int> added;
  for (int fd : inotifyDescriptors()) {
    if (!before.contains(fd)) added.push_back(fd);
  }
  ASSERT_EQ(added.size(), 1u);
  // The watch's descriptor now reads a folder, which no read of events survives.
  const int folder = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::dup2(folder, added[0]), added[0]);
  ::close(folder);
  write(root / "wakes.wav");

  ASSERT_TRUE(recorder.waitForFailures(1));
  write(root / "later.wav");
  EXPECT_FALSE(recorder.waitFor(root / "later.wav", 300ms));
  EXPECT_EQ(recorder.failures(),
            std::vector<std::string>{"file watching stopped: read failed (Is a directory); "
                                     "bounces are no longer noticed"});
}

// Runs in a user namespace whose watch limit is the root and three folders: the first walk
// runs out, a folder made later finds none either, and watches freed by folders moved away
// go to the folders that had none, in path order.
std::string runOutOfWatches() {
  TempTree root;
  TempTree outside;
  for (int i = 1; i <= 6; ++i) fs::create_directory(root / ("f" + std::to_string(i)));
  Recorder recorder;
  auto stream = makeInotifyFileEvents()->createStream({{root.path()}, nullptr}, recorder.handler());
  if (!stream) return "no stream";
  stream->start();
  if (!recorder.waitUntilWatching()) return "never watching";

  std::ostringstream report;
  auto reportedIn = [&](const std::string& file, const std::string& sentinel) {
    for (int i = 1; i <= 6; ++i) write(root / ("f" + std::to_string(i)) + "/" + file);
    write(root / "g/" + file);
    write(root / sentinel);
    recorder.waitFor(root / sentinel);
    std::vector<std::string> folders;
    for (int i = 1; i <= 6; ++i) {
      const std::string name = "f" + std::to_string(i);
      if (recorder.saw(root / name + "/" + file)) folders.push_back(name);
    }
    if (recorder.saw(root / "g/" + file)) folders.push_back("g");
    return folders;
  };
  const auto watched = reportedIn("a.wav", "z1");
  fs::create_directory(root / "g");
  recorder.waitFor(root / "g");
  for (const auto& name : watched) fs::rename(root / name, outside / name);
  write(root / "z2");
  recorder.waitFor(root / "z2");
  const auto rewatched = reportedIn("b.wav", "z3");

  for (const auto& failure : recorder.failures()) {
    std::string line = failure;
    if (const auto at = line.find(root.path()); at != std::string::npos) {
      line.replace(at, root.path().size(), "ROOT");
    }
    report << "failed: " << line << "\n";
  }
  report << "watched first:";
  for (const auto& name : watched) report << " " << name;
  report << "\nwatched after moving those away:";
  for (const auto& name : rewatched) report << " " << name;
  report << "\n";
  return report.str();
}

std::set<std::string> namesAfterColon(const std::string& line) {
  std::set<std::string> names;
  std::istringstream words(line.substr(line.find(':') + 1));
  for (std::string word; words >> word;) names.insert(word);
  return names;
}

TEST(InotifyLimitsTest, RunningOutOfWatchesIsSaidOnceAndFreedWatchesGoToTheFoldersWithout) {
  const auto report = testing::runInUserNamespace({.inotifyWatches = 4}, runOutOfWatches);
  if (!report) GTEST_SKIP() << "no user namespaces here";
  std::istringstream lines(*report);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 3u) << *report;
  EXPECT_THAT(got[0], MatchesRegex("failed: file watching: out of inotify watches at ROOT/f[1-6]; "
                                   "it and other folders stay unwatched and bounces saved there "
                                   "are missed \\(raise fs.inotify.max_user_watches, now 4\\)"));
  // Three of the six had a watch; once they left, the other three got theirs, and the folder
  // made meanwhile still has none.
  const auto first = namesAfterColon(got[1]);
  const auto after = namesAfterColon(got[2]);
  EXPECT_EQ(first.size(), 3u) << *report;
  std::set<std::string> rest;
  for (int i = 1; i <= 6; ++i) {
    if (!first.contains("f" + std::to_string(i))) rest.insert("f" + std::to_string(i));
  }
  EXPECT_EQ(after, rest) << *report;
}

// Runs with mounts of its own: a drive appears at a removable-media root that did not exist
// when the watch began, another is mounted on a folder of a watched tree (its name has a
// space, which the mount table escapes) and unmounted again. Files land on each; the answer
// says which were reported.
std::string followMounts() {
  TempTree tree;
  const std::string home = tree / "home";
  const std::string media = tree / "media/ada";
  fs::create_directories(home + "/Second Drive");
  Recorder recorder;
  auto stream = makeInotifyFileEvents()->createStream({{home, media}, nullptr}, recorder.handler());
  if (!stream) return "no stream";
  stream->start();
  if (!recorder.waitUntilWatching()) return "never watching";

  // The watch learns of a mount on its own thread: probe files show when it has.
  auto reported = [&](const std::string& folder) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (int attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
      const std::string probe = folder + "/probe" + std::to_string(attempt) + ".wav";
      write(probe);
      if (recorder.waitFor(probe, 100ms)) return "reported";
    }
    return "missed";
  };
  std::ostringstream answer;
  fs::create_directories(media + "/My Drive");
  if (::mount("tmpfs", (media + "/My Drive").c_str(), "tmpfs", 0, nullptr) != 0) {
    return "cannot mount: " + std::string(std::strerror(errno));
  }
  answer << "drive at a new media root: " << reported(media + "/My Drive") << "\n";
  if (::mount("tmpfs", (home + "/Second Drive").c_str(), "tmpfs", 0, nullptr) != 0) {
    return "cannot mount: " + std::string(std::strerror(errno));
  }
  answer << "drive on a watched folder: " << reported(home + "/Second Drive") << "\n";
  ::umount((home + "/Second Drive").c_str());
  answer << "that folder once unmounted: " << reported(home + "/Second Drive") << "\n";
  ::umount((media + "/My Drive").c_str());
  for (const auto& failure : recorder.failures()) answer << "failed: " << failure << "\n";
  return answer.str();
}

TEST(InotifyMountsTest, DrivesMountedBelowTheRootsAreWatchedAsTheyComeAndGo) {
  const auto answer = testing::runInUserNamespace({.ownMounts = true}, followMounts);
  if (!answer) GTEST_SKIP() << "no user namespaces here";
  EXPECT_EQ(*answer,
            "drive at a new media root: reported\n"
            "drive on a watched folder: reported\n"
            "that folder once unmounted: reported\n");
}

}  // namespace
}  // namespace trevio
