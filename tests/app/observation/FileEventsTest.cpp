#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/observation/LiveFileSystemClient.h"
#include "tests/app/observation/ObservationTesting.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using namespace trevio::testing;
namespace fs = std::filesystem;
using Kind = FileEvent::Kind;

void write(const std::string& path, const std::string& content = "x") {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

std::uint64_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

std::size_t inotifyDescriptors() {
  std::size_t count = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(fd.path(), error).string() == "anon_inode:inotify") ++count;
  }
  return count;
}

class FileEventsTest : public ::testing::Test {
 protected:
  using Events = StreamCollector<FileEvent>;

  std::unique_ptr<Events> watch(AsyncStream<FileEvent> stream,
                                const std::vector<std::string>& folders,
                                const std::string& probeExtension = "wav") {
    auto events = std::make_unique<Events>(std::move(stream), executor);
    for (const auto& folder : folders) waitUntilWatched(*events, folder, probeExtension);
    return events;
  }

  // The watch starts on its own thread: probe files show when a folder is watched.
  void waitUntilWatched(Events& events, const std::string& folder, const std::string& extension) {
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
    events.clear();
  }

  // Everything the watch reports up to a last file written now, which must come last.
  std::vector<FileEvent> reportedBefore(Events& events, const std::string& sentinel) {
    write(sentinel);
    EXPECT_TRUE(runEventLoopUntil([&] {
      return !events.values().empty() && events.values().back().path == sentinel;
    })) << "no event for "
        << sentinel;
    auto values = events.values();
    if (!values.empty()) values.pop_back();
    return values;
  }

  std::shared_ptr<QtMainExecutor> executor = mainExecutor();
  FileSystemClient files =
      makeLiveFileSystemClient(makeInotifyFileEvents(), executor, std::make_shared<LiveClock>());
  TempFolder root;
  TempFolder outside;
};

TEST_F(FileEventsTest, NewAndRenamedAudioFilesAreReportedWithTheirInode) {
  fs::create_directory(root / "sub");
  write(root / "old.wav");
  auto events = watch(files.audioEvents({root.path() + "/"}), {root.path(), root / "sub"});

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
  auto events = watch(files.audioEvents({root.path()}), {root.path()});
  write(root / "Bounce.Wav");
  EXPECT_EQ(
      reportedBefore(*events, root / "z.caf"),
      (std::vector<FileEvent>{{root / "Bounce.Wav", inodeOf(root / "Bounce.Wav"), Kind::created}}));
}

TEST_F(FileEventsTest, FilesInFoldersMadeJustNowAreReported) {
  auto events = watch(files.audioEvents({root.path()}), {root.path()});
  fs::create_directories(root / "new/deeper");
  write(root / "new/deeper/take.aif");
  const FileEvent take{root / "new/deeper/take.aif", inodeOf(root / "new/deeper/take.aif"),
                       Kind::created};
  ASSERT_TRUE(runEventLoopUntil([&] { return !events->values().empty(); }));
  // The file may be seen both by the new folder's first listing and by its watch.
  for (const auto& e : reportedBefore(*events, root / "new/deeper/z.m4a")) EXPECT_EQ(e, take);

  // A folder moved away is no longer watched; one moved in is.
  fs::rename(root / "new", outside / "new");
  fs::create_directory(outside / "in");
  fs::rename(outside / "in", root / "in");
  write(outside / "new/deeper/elsewhere.wav");
  waitUntilWatched(*events, root / "in", "wav");
  write(root / "in/late.wav");
  EXPECT_EQ(reportedBefore(*events, root / "z2.wav"),
            (std::vector<FileEvent>{
                {root / "in/late.wav", inodeOf(root / "in/late.wav"), Kind::created}}));
}

TEST_F(FileEventsTest, RenderFilesComeOnlyThroughTheirOwnStream) {
  auto aad = watch(files.aadEvents(root.path()), {root.path()}, "aad");
  auto audio = watch(files.audioEvents({root.path()}), {root.path()});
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
  const std::size_t before = inotifyDescriptors();
  auto missing = std::make_unique<StreamCollector<FileEvent>>(
      files.audioEvents({root / "not-there"}), executor);
  auto events = watch(files.audioEvents({root.path()}), {root.path()});
  EXPECT_EQ(inotifyDescriptors(), before + 2);

  runEventLoopFor(50ms);
  EXPECT_TRUE(missing->values().empty());
  EXPECT_FALSE(missing->ended());
  missing->stop();
  events->stop();
  EXPECT_TRUE(events->ended());
  EXPECT_EQ(inotifyDescriptors(), before);
}

TEST(FileSizeTest, AnswersTheSizeOrNothing) {
  TempFolder folder;
  auto files = makeLiveFileSystemClient(makeInotifyFileEvents(), nullptr, nullptr);
  write(folder / "empty.wav", "");
  write(folder / "full.wav", std::string(1234, 'a'));
  EXPECT_EQ(files.fileSize(folder / "missing.wav"), std::nullopt);
  EXPECT_EQ(files.fileSize(folder / "empty.wav"), 0);
  EXPECT_EQ(files.fileSize(folder / "full.wav"), 1234);
}

}  // namespace
}  // namespace trevio
