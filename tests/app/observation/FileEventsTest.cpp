/*
 * Tests the inotify-based file watch: new and moved-in audio or render files are reported once
 * with their inode, folders made or moved in after the start are followed, caches and trash are
 * skipped, ending the stream closes its inotify instance, and a watch that cannot start logs why.
 * Each test builds a live client on the shared main executor. It waits with probe files until
 * every folder is watched, does its file operations, and then writes a sentinel file whose event
 * marks the end of what is compared.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/observation/LiveFileSystemClient.h"
#include "core/models/HomeDirectory.h"
#include "tests/app/observation/ObservationTesting.h"
#include "tests/support/app/UserNamespace.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using namespace trevio::testing;
namespace fs = std::filesystem;
using Kind = FileEvent::Kind;

void write(const std::string& path, const std::string& content = "x") {
  // Appends rather than truncates, so writing an existing file modifies it instead of making a new
  // one; the first test relies on that to show a modified file is not reported again.
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

std::uint64_t inodeOf(const std::string& path) {
  struct stat st {};
  // EXPECT rather than ASSERT, since ASSERT cannot return a value; on failure the zeroed struct
  // gives inode 0.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

std::size_t inotifyDescriptors() {
  std::size_t count = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A link that cannot be read yields an empty path and is not counted.
    if (fs::read_symlink(fd.path(), error).string() == "anon_inode:inotify") ++count;
  }
  return count;
}

// Lines a watch writes to its log, from the watch's own thread.
class LogLines {
 public:
  // The sink runs on the watch's thread while tests read on the main thread, hence the mutex on
  // both sides.
  CaptureLog sink() {
    return {[this](std::string line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }};
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller never reads the vector while the watch
    // appends.
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class FileEventsTest : public ::testing::Test {
 protected:
  using Events = StreamCollector<FileEvent>;

  std::unique_ptr<Events> watch(AsyncStream<FileEvent> stream,
                                const std::vector<std::string>& folders,
                                const std::string& probeExtension = "wav") {
    // Collection starts before probing so that probe events are captured from the first one.
    auto events = std::make_unique<Events>(std::move(stream), executor);
    for (const auto& folder : folders) waitUntilWatched(*events, folder, probeExtension);
    return events;
  }

  // The watch starts on its own thread: probe files show when a folder is watched.
  void waitUntilWatched(Events& events, const std::string& folder, const std::string& extension) {
    // Each attempt uses a new probe name, so a late event for probe0 cannot satisfy the wait for
    // probe1; 100 attempts of 100ms each give about ten seconds before failing.
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 100) << "never watched: " << folder;
      const std::string probe = folder + "/probe" + std::to_string(attempt) + "." + extension;
      write(probe);
      const bool seen = runEventLoopUntil(
          [&] {
            for (const auto& e : events.values()) {
              if (e.path == probe) return true;
            }
            return false;
          },
          100ms);
      fs::remove(probe);
      if (seen) break;
    }
    // Drops the probe events so each test compares only what it caused.
    events.clear();
  }

  // Everything the watch reports up to a last file written now, which must come last.
  std::vector<FileEvent> reportedBefore(Events& events, const std::string& sentinel) {
    // Events arrive in order, so once the sentinel is the last value, everything written before it
    // has been handled; the sentinel itself is then popped off.
    write(sentinel);
    EXPECT_TRUE(runEventLoopUntil([&] {
      return !events.values().empty() && events.values().back().path == sentinel;
    })) << "no event for "
        << sentinel;
    auto values = events.values();
    if (!values.empty()) values.pop_back();
    return values;
  }

  ScopedHomeDirectory home{"/home/ada"};
  std::shared_ptr<QtMainExecutor> executor = mainExecutor();
  LogLines logged;
  CaptureLog log = logged.sink();
  // Built after executor because members initialise in declaration order.
  FileSystemClient files =
      makeLiveFileSystemClient(makeInotifyFileEvents(), executor, std::make_shared<LiveClock>());
  TempFolder root;
  TempFolder outside;
};

TEST_F(FileEventsTest, NewAndRenamedAudioFilesAreReportedWithTheirInode) {
  fs::create_directory(root / "sub");
  write(root / "old.wav");
  // The trailing slash checks that a folder given as "root/" watches the same tree.
  auto events = watch(files.audioEvents({root.path() + "/"}, log), {root.path(), root / "sub"});

  write(root / "Mix.WAV");
  write(root / "Mix.txt");
  write(root / "a.tmp");
  fs::rename(root / "a.tmp", root / "sub/a.wav");
  write(outside / "in.mp3");
  fs::rename(outside / "in.mp3", root / "in.mp3");
  fs::rename(root / "old.wav", outside / "gone.wav");
  fs::create_directory(root / "x.wav");
  write(root / "sub/a.wav", "more");
  fs::remove(root / "Mix.WAV");
  write(root / "kept.flac");

  // Traced: Mix.txt is not audio, old.wav left, x.wav is a folder, appending to sub/a.wav adds
  // nothing, while moves into the tree count as renamed and kept.flac as created.
  const std::vector<FileEvent> expected{
      // Mix.WAV was removed before the check, so only files that still exist come through.
      {root / "sub/a.wav", inodeOf(root / "sub/a.wav"), Kind::renamed},
      {root / "in.mp3", inodeOf(root / "in.mp3"), Kind::renamed},
      {root / "kept.flac", inodeOf(root / "kept.flac"), Kind::created},
  };
  auto reported = reportedBefore(*events, root / "z.ogg");
  // A file gone by the time its event is handled is dropped; one still there is reported.
  std::erase_if(reported, [&](const FileEvent& e) { return e.path == root / "Mix.WAV"; });
  EXPECT_EQ(reported, expected);
}

TEST_F(FileEventsTest, ACreatedFileThatStillExistsIsReportedAsCreated) {
  auto events = watch(files.audioEvents({root.path()}, log), {root.path()});
  // The mixed-case extension must still count as audio.
  write(root / "Bounce.Wav");
  EXPECT_EQ(
      reportedBefore(*events, root / "z.caf"),
      (std::vector<FileEvent>{{root / "Bounce.Wav", inodeOf(root / "Bounce.Wav"), Kind::created}}));
}

TEST_F(FileEventsTest, FilesInFoldersMadeJustNowAreReported) {
  auto events = watch(files.audioEvents({root.path()}, log), {root.path()});
  fs::create_directories(root / "new/deeper");
  write(root / "new/deeper/take.aif");
  const FileEvent take{root / "new/deeper/take.aif", inodeOf(root / "new/deeper/take.aif"),
                       Kind::created};
  // The file was written before its new folders could be watched, so the test waits for its first
  // event before writing the sentinel into that same folder.
  ASSERT_TRUE(runEventLoopUntil([&] { return !events->values().empty(); }));
  // Seen by the new folder's first listing, by its watch, or by both: reported once.
  EXPECT_EQ(reportedBefore(*events, root / "new/deeper/z.m4a"), std::vector<FileEvent>{take});

  // A folder moved away is no longer watched; one moved in is.
  fs::rename(root / "new", outside / "new");
  // A folder made outside and moved in must be watched, while writes under the folder moved away
  // must not appear.
  fs::create_directory(outside / "in");
  fs::rename(outside / "in", root / "in");
  write(outside / "new/deeper/elsewhere.wav");
  waitUntilWatched(*events, root / "in", "wav");
  write(root / "in/late.wav");
  EXPECT_EQ(reportedBefore(*events, root / "z2.wav"),
            (std::vector<FileEvent>{
                {root / "in/late.wav", inodeOf(root / "in/late.wav"), Kind::created}}));
}

// The render stream ignores wav files, so its probes use the aad extension; the extension match
// ignores case, as X.AAD shows.
TEST_F(FileEventsTest, RenderFilesComeOnlyThroughTheirOwnStream) {
  auto aad = watch(files.aadEvents(root.path(), log), {root.path()}, "aad");
  auto audio = watch(files.audioEvents({root.path()}, log), {root.path()});
  write(root / "Cleanup.aad");
  write(root / "X.AAD");
  write(root / "y.wav");
  EXPECT_EQ(
      reportedBefore(*aad, root / "z.aad"),
      (std::vector<FileEvent>{{root / "Cleanup.aad", inodeOf(root / "Cleanup.aad"), Kind::created},
                              {root / "X.AAD", inodeOf(root / "X.AAD"), Kind::created}}));
  EXPECT_EQ(reportedBefore(*audio, root / "z.wav"),
            (std::vector<FileEvent>{{root / "y.wav", inodeOf(root / "y.wav"), Kind::created}}));
}

TEST_F(FileEventsTest, EndingTheStreamReleasesTheWatchAndMissingFoldersStaySilent) {
  // Each stream holds its own inotify instance, including the one whose folder does not exist,
  // hence before + 2.
  const std::size_t before = inotifyDescriptors();
  auto missing = std::make_unique<StreamCollector<FileEvent>>(
      files.audioEvents({root / "not-there"}, log), executor);
  auto events = watch(files.audioEvents({root.path()}, log), {root.path()});
  EXPECT_EQ(inotifyDescriptors(), before + 2);

  runEventLoopFor(50ms);
  EXPECT_TRUE(missing->values().empty());
  // A missing folder neither reports nor ends the stream; only stop() ends it.
  EXPECT_FALSE(missing->ended());
  missing->stop();
  events->stop();
  EXPECT_TRUE(events->ended());
  // Stopping both streams must close both instances.
  EXPECT_EQ(inotifyDescriptors(), before);
}

TEST_F(FileEventsTest, TheCachesAndTheTrashOfTheHomeAreNotWatched) {
  // Home is moved to the watched root so the home's cache and trash folders lie inside the watched
  // tree.
  ScopedHomeDirectory home(root.path());
  for (const char* folder :
       {".cache/app", ".local/share/Trash/files", "Music/Bounces", "Projects/build/out"}) {
    fs::create_directories(root / folder);
  }
  // A folder holding a cache directory tag with this signature is skipped like the cache and trash
  // folders.
  write(root / "Projects/build/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55");
  auto events = watch(files.audioEvents({root.path()}, log), {root.path(), root / "Music/Bounces"});

  for (const char* file : {".cache/app/a.wav", ".local/share/Trash/files/Mix.wav",
                           "Projects/build/out/a.wav", "Music/Bounces/Mix.wav"}) {
    write(root / file);
  }
  EXPECT_EQ(reportedBefore(*events, root / "z.wav"),
            (std::vector<FileEvent>{{root / "Music/Bounces/Mix.wav",
                                     inodeOf(root / "Music/Bounces/Mix.wav"), Kind::created}}));
  // Skipping a folder writes nothing to the log.
  EXPECT_TRUE(logged.lines().empty());
}

TEST(FoldersWithoutBouncesTest, CachesAndTrashWhereverTheUserKeepsThem) {
  ScopedHomeDirectory home("/home/ada");
  // The variables are read when foldersWithoutBounces() is called, so the returned check still
  // uses them after they are unset.
  qputenv("XDG_CACHE_HOME", "/var/cache/ada");
  qputenv("XDG_DATA_HOME", "relative/is/ignored");
  const auto skip = foldersWithoutBounces();
  qunsetenv("XDG_CACHE_HOME");
  qunsetenv("XDG_DATA_HOME");
  const std::string volumeTrash = ".Trash-" + std::to_string(::getuid());
  const struct Case {
    std::string folder;
    bool skipped;
  } cases[] = {
      {"/home/ada/.cache", true},
      {"/home/ada/.cache2", false},
      {"/home/ada/.local/share/Trash", true},
      {"/home/ada/.local/share", false},
      {"/var/cache/ada", true},
      {"relative/is/ignored/Trash", false},
      {"/media/ada/Drive/" + volumeTrash, true},
      {"/media/ada/Drive/.Trash", true},
      {"/media/ada/Drive/.Trash-none", false},
      {"/home/ada/Music", false},
  };
  // Cases traced: .cache2 shows matching is by whole folder name, a relative XDG_DATA_HOME is
  // ignored, and volume trash matches .Trash or .Trash- followed by this user's id, but not
  // another suffix.
  for (const auto& c : cases) EXPECT_EQ(skip(c.folder), c.skipped) << c.folder;
}

TEST(FileEventsLimitsTest, AWatchThatCannotStartSaysWhyInTheLog) {
  // A user namespace allowing zero inotify instances makes the watch fail to start; without
  // namespace support the result is empty and the test is skipped.
  const auto report = runInUserNamespace({.inotifyInstances = 0}, [] {
    ScopedHomeDirectory home("/home/ada");
    std::string lines;
    auto files = makeLiveFileSystemClient(makeInotifyFileEvents(), nullptr, nullptr);
    auto stream = files.audioEvents({"/home/ada", "/media/ada"},
                                    CaptureLog{[&](std::string line) { lines += line + "\n"; }});
    return lines;
  });
  if (!report) GTEST_SKIP() << "no user namespaces here";
  // The log line must already hold the message once audioEvents returns, naming every folder, the
  // error and the current limit.
  EXPECT_EQ(*report,
            "file watching could not start for /home/ada, /media/ada: Too many open files (raise "
            "fs.inotify.max_user_instances, now 0)\n");
}

TEST(FileSizeTest, AnswersTheSizeOrNothing) {
  TempFolder folder;
  auto files = makeLiveFileSystemClient(makeInotifyFileEvents(), nullptr, nullptr);
  write(folder / "empty.wav", "");
  write(folder / "full.wav", std::string(1234, 'a'));
  // A missing file gives nothing, which keeps it apart from an empty file of size 0.
  EXPECT_EQ(files.fileSize(folder / "missing.wav"), std::nullopt);
  EXPECT_EQ(files.fileSize(folder / "empty.wav"), 0);
  EXPECT_EQ(files.fileSize(folder / "full.wav"), 1234);
}

}  // namespace
}  // namespace trevio
