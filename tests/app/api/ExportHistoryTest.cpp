#include "app/api/ExportHistory.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/models/Error.h"
#include "core/runtime/ManualExecutor.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/core/InChildProcess.h"

namespace trevio {
namespace {

using UploadState = ExportHistory::UploadState;
using Entry = ExportHistory::Entry;

const Date kNoon = *parseISO8601("2024-05-01T12:00:00Z");

// Root reads and writes any file whatever its mode. While this lives, the calling thread is
// held to file modes like any user: the capabilities that override them leave its effective
// set (capabilities are per thread, so the rest of the process keeps them).
class FileModesApply {
 public:
  FileModesApply() {
    saved_ = capabilities();
    auto held = saved_;
    held[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    setCapabilities(held);
  }
  ~FileModesApply() { setCapabilities(saved_); }
  FileModesApply(const FileModesApply&) = delete;
  FileModesApply& operator=(const FileModesApply&) = delete;

 private:
  using Sets = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;
  static Sets capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    Sets sets{};
    EXPECT_EQ(::syscall(SYS_capget, &header, sets.data()), 0);
    return sets;
  }
  static void setCapabilities(Sets sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    EXPECT_EQ(::syscall(SYS_capset, &header, sets.data()), 0);
  }
  Sets saved_;
};

// From here on, each call among `calls` by this thread and the threads it starts waits for
// `answer`: 0 lets the call run, minus an errno fails it with that error. The kernel's seccomp
// user notification asks a thread of this process, which runs `answer`. For a child process: a
// filter cannot be taken back.
bool interceptCalls(const std::vector<int>& calls,
                    std::function<int(const seccomp_notif&)> answer) {
  std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (const int call : calls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const int listener = static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  if (listener < 0) return false;
  std::thread([listener, answer = std::move(answer)] {
    for (;;) {
      seccomp_notif request{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
        if (errno == EINTR || errno == ENOENT) continue;
        return;
      }
      seccomp_notif_resp response{};
      response.id = request.id;
      response.error = answer(request);
      if (response.error == 0) response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
  }).detach();
  return true;
}

struct ExportHistoryTest : ::testing::Test {
  QTemporaryDir dir;
  EventLog eventLog{nullptr};
  Date now = kNoon;

  std::string folder() const { return dir.path().toStdString(); }
  std::string filePath() const { return dir.filePath("exports.json").toStdString(); }
  std::unique_ptr<ExportHistory> open(ExportHistory::Saving saving = {}) {
    return openIn(folder(), std::move(saving));
  }
  std::unique_ptr<ExportHistory> openIn(const std::string& folder,
                                        ExportHistory::Saving saving = {}) {
    return std::make_unique<ExportHistory>(eventLog, folder, DateGenerator{[this] { return now; }},
                                           std::move(saving));
  }
  static std::string textOf(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<none>");
  }
  std::string fileText() const { return textOf(filePath()); }
  static void writeText(const std::string& path, const std::string& text) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
  }
  void writeFileText(const std::string& text) const { writeText(filePath(), text); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& entry : eventLog.entries()) out.push_back(entry.message);
    return out;
  }
  // A history whose timers run only when the test moves the clock, with its saves counted.
  struct ByHand {
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>(main);
    std::unique_ptr<ExportHistory> history;
    int saves = 0;

    // Moves the clock on by `by`, then waits until `count` saves have finished in all.
    bool advanceUntilSaves(Duration by, int count) {
      clock->advance(by);
      return main->runUntil([&] { return saves == count; });
    }
  };
  std::unique_ptr<ByHand> openByHand(const std::string& folder) {
    auto byHand = std::make_unique<ByHand>();
    byHand->history = openIn(folder, {byHand->main, byHand->clock, Duration::milliseconds(250)});
    QObject::connect(byHand->history.get(), &ExportHistory::saveFinished,
                     [saves = &byHand->saves] { ++*saves; });
    return byHand;
  }
  static Entry entry(const std::string& uuid, std::string path) {
    Entry e;
    e.id = *UUID::parse(uuid);
    e.path = e.originalPath = std::move(path);
    e.detectedAt = e.updatedAt = kNoon;
    return e;
  }
};

TEST_F(ExportHistoryTest, TheFileFormatIsSortedPrettyAndExact) {
  Entry full = entry("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "/Music/Mix (final).wav");
  full.originalPath = "/Music/Mix.wav";
  full.inode = std::numeric_limits<std::uint64_t>::max();
  full.sessionPath = "/Music/Set.als";
  full.sessionTitle = "Set";
  full.intendedFilename = "Mix.wav";
  full.fileSize = 1234567;
  full.detectedAt = Date{kNoon.secondsSince1970 + 0.75};
  full.updatedAt = Date{kNoon.secondsSince1970 + 61};
  full.uploadState = UploadState::uploaded;
  full.bpm = 124;
  full.key = "A minor";
  full.plugins = JSONValue{JSONValue::Array{{JSONValue{JSONValue::String{"Serum"}}}}};
  full.metadataSource = "live";
  full.diagnostics =
      BounceDiagnostics{true, std::nullopt, false, 3, 4, false, true, false, true, "live"};
  EXPECT_EQ(ExportHistory::encodeFile({full}), R"([
  {
    "bpm": 124,
    "detectedAt": "2024-05-01T12:00:00Z",
    "diagnostics": {
      "bridgeResponded": false,
      "capturedBpm": true,
      "capturedKey": false,
      "capturedPlugins": true,
      "installedScriptVersion": 4,
      "liveRunning": true,
      "loadedScriptVersion": 3,
      "metadataSource": "live",
      "restartNeeded": false
    },
    "fileSize": 1234567,
    "id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
    "inode": 18446744073709551615,
    "intendedFilename": "Mix.wav",
    "key": "A minor",
    "metadataSource": "live",
    "originalPath": "/Music/Mix.wav",
    "path": "/Music/Mix (final).wav",
    "plugins": [
      "Serum"
    ],
    "sessionPath": "/Music/Set.als",
    "sessionTitle": "Set",
    "updatedAt": "2024-05-01T12:01:01Z",
    "uploadState": "uploaded"
  }
])");
  // Read back: whole seconds, everything else equal.
  auto back = ExportHistory::decodeFile(ExportHistory::encodeFile({full}));
  full.detectedAt = kNoon;
  EXPECT_EQ(back, std::vector<Entry>{full});
  EXPECT_EQ(ExportHistory::encodeFile({}), "[]");
}

TEST_F(ExportHistoryTest, ReadingIsStrictAboutWhatItNeedsAndLenientAboutTheRest) {
  const std::string base =
      R"("id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","path":"/a.wav","detectedAt":"2024-05-01T12:00:00Z","updatedAt":"2024-05-01T14:00:00+02:00")";
  struct Case {
    std::string object;
    bool reads;
  };
  const Case cases[] = {
      {"{" + base + R"(,"originalPath":"/a.wav","uploadState":"pending","extra":1,"bpm":null})",
       true},
      {"{" + base + R"(,"uploadState":"pending"})", false},
      {"{" + base + R"(,"originalPath":"/a.wav","uploadState":"Pending"})", false},
      {"{" + base + R"(,"originalPath":null,"uploadState":"pending"})", false},
      {"{" + base + R"(,"originalPath":"/a.wav","uploadState":"pending","inode":-1})", false},
      {"{" + base +
           R"(,"originalPath":"/a.wav","uploadState":"pending","diagnostics":{"liveRunning":true}})",
       false},
  };
  for (const auto& c : cases) {
    if (c.reads) {
      const auto entries = ExportHistory::decodeFile("[" + c.object + "]");
      EXPECT_EQ(entries.at(0).updatedAt, kNoon);
      EXPECT_EQ(entries.at(0).bpm, std::nullopt);
    } else {
      EXPECT_THROW(ExportHistory::decodeFile("[" + c.object + "]"), Error) << c.object;
    }
  }
  EXPECT_THROW(ExportHistory::decodeFile(R"({"entries":[]})"), Error);
  for (const char* bad : {"2024-05-01 12:00:00Z", "2024-02-30T12:00:00Z", "2024-05-01T12:00:00.5Z",
                          "2024-05-01T24:00:00Z", "2024-05-01T12:00:00"}) {
    EXPECT_EQ(parseISO8601(bad), std::nullopt) << bad;
  }
}

TEST_F(ExportHistoryTest, NoFileMeansAnEmptyHistoryAndTheFirstSaveCreatesIt) {
  auto history = open();
  EXPECT_TRUE(history->entries().empty());
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(fileText(), "<none>");
  history->save();
  history->flush();
  EXPECT_EQ(fileText(), "[]");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"exports.json"});
  EXPECT_EQ(history->saveProblem(), std::nullopt);
}

TEST_F(ExportHistoryTest, LoadingReportsTheCount) {
  writeFileText("[]");
  auto history = open();
  EXPECT_EQ(lines(), std::vector<std::string>{"ExportHistory: loaded 0 entries"});

  eventLog.setEntries({});
  writeFileText(
      ExportHistory::encodeFile({entry("11111111-1111-4111-8111-111111111111", "/a.wav"),
                                 entry("22222222-2222-4222-8222-222222222222", "/b.wav")}));
  history = open();
  EXPECT_EQ(history->entries().size(), 2u);
  EXPECT_EQ(lines(), std::vector<std::string>{"ExportHistory: loaded 2 entries"});
}

TEST_F(ExportHistoryTest, AnUnreadableFileIsMovedAsideNotOverwritten) {
  const std::string unreadable =
      R"([{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","path":"/a.wav"}])";
  writeFileText(unreadable);
  auto history = open();
  EXPECT_TRUE(history->entries().empty());
  const std::string aside = dir.filePath("exports-unreadable-20240501T120000Z.json").toStdString();
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "ExportHistory: failed to load No value associated with key "
                         "\"originalPath\".",
                         "ExportHistory: moved the unreadable file aside to " + aside}));

  history->append(entry("33333333-3333-4333-8333-333333333333", "/new.wav"));
  history->save();
  history->flush();
  QFile kept(QString::fromStdString(aside));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll().toStdString(), unreadable);
  EXPECT_EQ(ExportHistory::decodeFile(fileText()).size(), 1u);

  // A second failure in the same second keeps both copies.
  writeFileText("not json");
  history = open();
  EXPECT_TRUE(QFile::exists(dir.filePath("exports-unreadable-20240501T120000Z-2.json")));
}

TEST_F(ExportHistoryTest, SavingRewritesWhatWasReadInItsOwnForm) {
  writeFileText(
      R"([{"uploadState":"pending","plugins":null,"zzz":"dropped","path":"/a.wav","originalPath":"/a.wav","id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","detectedAt":"2024-05-01T12:00:00Z","updatedAt":"2024-05-01T12:00:00Z"}])");
  auto history = open();
  EXPECT_EQ(history->entries().at(0).plugins, std::nullopt);
  history->save();
  history->flush();
  EXPECT_EQ(fileText(), R"([
  {
    "detectedAt": "2024-05-01T12:00:00Z",
    "id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
    "originalPath": "/a.wav",
    "path": "/a.wav",
    "updatedAt": "2024-05-01T12:00:00Z",
    "uploadState": "pending"
  }
])");
}

TEST_F(ExportHistoryTest, UploadStatesReachEveryEntryWithTheId) {
  auto history = open();
  const char* shared = "44444444-4444-4444-8444-444444444444";
  history->append(entry(shared, "/a.wav"));
  history->append(entry("55555555-5555-4555-8555-555555555555", "/b.wav"));
  history->append(entry(shared, "/c.wav"));
  now = Date{kNoon.secondsSince1970 + 30};
  history->setUploadState(*UUID::parse(shared), UploadState::failed);
  history->flush();
  const auto saved = ExportHistory::decodeFile(fileText());
  for (std::size_t i : {0u, 2u}) {
    EXPECT_EQ(saved[i].uploadState, UploadState::failed);
    EXPECT_EQ(saved[i].updatedAt, now);
  }
  EXPECT_EQ(saved[1].uploadState, UploadState::pending);
  EXPECT_EQ(saved[1].updatedAt, kNoon);
}

TEST_F(ExportHistoryTest, PathChangesAreLoggedAndSavedOnlyWhenThePathDiffers) {
  auto history = open();
  const char* id = "66666666-6666-4666-8666-666666666666";
  history->append(entry(id, "/a.wav"));
  history->updatePath(*UUID::parse(id), "/a.wav");
  history->flush();
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(fileText(), "<none>");

  now = Date{kNoon.secondsSince1970 + 5};
  history->updatePath(*UUID::parse(id), "/renamed.wav");
  history->flush();
  EXPECT_EQ(lines(),
            std::vector<std::string>{
                "ExportHistory: 66666666-6666-4666-8666-666666666666 path → /renamed.wav"});
  EXPECT_EQ(eventLog.entries().back().category, EventLog::Category::ableton);
  const auto saved = ExportHistory::decodeFile(fileText()).at(0);
  EXPECT_EQ(saved.path, "/renamed.wav");
  EXPECT_EQ(saved.originalPath, "/a.wav");
  EXPECT_EQ(saved.updatedAt, now);
}

TEST_F(ExportHistoryTest, ANameThatIsNotUTF8IsSavedWithReplacementCharacters) {
  auto history = open();
  history->append(entry("88888888-8888-4888-8888-888888888888", "/Music/Caf\xe9.wav"));
  history->append(entry("99999999-9999-4999-8999-999999999999", "/Music/next.wav"));
  history->save();
  history->flush();
  EXPECT_TRUE(lines().empty());
  const auto saved = ExportHistory::decodeFile(fileText());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].path, "/Music/Caf\xef\xbf\xbd.wav");
  EXPECT_EQ(saved[1].path, "/Music/next.wav");
  EXPECT_EQ(history->entries()[0].path, "/Music/Caf\xe9.wav");  // the list keeps the real name
}

TEST_F(ExportHistoryTest, AFailedSaveIsLoggedWithTheSystemsReasonAndTheListStays) {
  auto history = open();
  history->append(entry("77777777-7777-4777-8777-777777777777", "/a.wav"));
  QDir(dir.path()).mkdir("exports.json");  // a folder where the file should go
  history->save();
  history->flush();
  EXPECT_EQ(lines(),
            std::vector<std::string>{"ExportHistory: failed to save exports.json: Is a directory"});
  EXPECT_EQ(history->saveProblem(), "exports.json: Is a directory");
  EXPECT_EQ(history->entries().size(), 1u);
  // Nothing left beside it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// Only a missing file means "no history yet". One that is there but cannot be read may hold
// the user's whole history: it is never replaced, and saves say why they are held back. What
// is no regular file, or larger than any real history, is not read at all: a FIFO would stop
// the start for good and a device never end. Each case in a process of its own, where the
// alarm cuts a hang and the address-space limit a read without end.
TEST_F(ExportHistoryTest, AFileThatCannotBeReadIsNeverReplaced) {
  const std::string kept =
      ExportHistory::encodeFile({entry("11111111-1111-4111-8111-111111111111", "/a.wav"),
                                 entry("22222222-2222-4222-8222-222222222222", "/b.wav")});
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  };
  const Case cases[] = {
      {"no permission",
       [&] {
         writeFileText(kept);
         ::chmod(filePath().c_str(), 0);
       },
       "Permission denied"},
      {"a folder", [&] { QDir(dir.path()).mkdir("exports.json"); }, "Is a directory"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(filePath().c_str(), 0600), 0); },
       "not a regular file (a FIFO)"},
      {"a link to an endless device",
       [&] { ASSERT_EQ(::symlink("/dev/zero", filePath().c_str()), 0); },
       "not a regular file (a character device)"},
      {"a file larger than any history",  // sparse: no room taken
       [&] {
         writeFileText(kept);
         ASSERT_EQ(::truncate(filePath().c_str(), off_t{1} << 30), 0);
       },
       "larger than the limit of 268435456 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(QString::fromStdString(filePath())).removeRecursively();
    ::unlink(filePath().c_str());
    c.make();
    // The child runs the test again from its start, in a folder of its own: it checks there.
    testing::expectInChildProcess([&] {
      ::alarm(20);
      testing::limitAddressSpaceGrowth();
      struct stat made {};
      ::lstat(filePath().c_str(), &made);
      std::unique_ptr<ExportHistory> history;
      {
        FileModesApply modes;
        history = open();
      }
      const std::vector<std::string> expected{"ExportHistory: failed to load " + filePath() + ": " +
                                              c.reason +
                                              "; saves are held back so it is not replaced"};
      bool held = history->entries().empty() && lines() == expected &&
                  history->saveProblem() == std::string("exports.json cannot be read (") +
                                                c.reason + "), so it is left as it is";
      history->append(entry("33333333-3333-4333-8333-333333333333", "/new.wav"));
      history->save();
      history.reset();
      for (const auto& line : lines()) std::fprintf(stderr, "logged: %s\n", line.c_str());

      struct stat after {};
      held = held && lines() == expected && ::lstat(filePath().c_str(), &after) == 0 &&
             after.st_mode == made.st_mode && after.st_size == made.st_size &&
             after.st_ino == made.st_ino;
      if (S_ISREG(after.st_mode) && after.st_size < 1 << 20) {
        ::chmod(filePath().c_str(), 0644);
        held = held && fileText() == kept;
      }
      const auto names = QDir(dir.path())
                             .entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden |
                                        QDir::NoDotAndDotDot);
      std::fprintf(stderr, "folder: %s\n", names.join(' ').toUtf8().constData());
      return held && names == QStringList{"exports.json"};
    });
  }
}

// The test running now, as a filter that runs it alone.
QString thisTestFilter() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name());
}

// A large save killed half-way leaves its temporary file beside the history, with the data
// and the mode it would have had; the next start removes what such saves left, and nothing
// else: not a file of another form, nor one that a running save still holds (locked).
TEST_F(ExportHistoryTest, WhatAKilledSaveLeftIsRemovedAtTheNextLoad) {
  static constexpr char kHeld[] = "the save is held at its flush";
  if (const char* folder = std::getenv("TREVIO_TEST_KILLED_SAVE")) {
    // The child: a save of about 48 MB, held once its file is written, before the flush and
    // the rename, until the parent kills it there.
    const bool intercepted = interceptCalls({__NR_fsync}, [](const seccomp_notif&) -> int {
      std::fprintf(stderr, "%s\n", kHeld);
      for (;;) ::pause();
    });
    ASSERT_TRUE(intercepted);
    auto history = openIn(folder);
    for (int i = 0; i < 3000; ++i) {
      Entry big = entry("11111111-1111-4111-8111-111111111111", "/" + std::string(8'000, 'a'));
      big.id = UUID::random();
      history->append(std::move(big));
    }
    history->save();
    history->flush();
    return;
  }
  const std::string kept =
      ExportHistory::encodeFile({entry("11111111-1111-4111-8111-111111111111", "/a.wav")});
  writeFileText(kept);
  ASSERT_EQ(::chmod(filePath().c_str(), 0600), 0);
  const QDir folder(dir.path());
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& name :
         folder.entryList({"exports.json.*", ".exports.json.*"}, QDir::Files | QDir::Hidden)) {
      names.push_back(name.toStdString());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  QProcess child;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TREVIO_TEST_KILLED_SAVE", dir.path());
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QFile::symLinkTarget("/proc/self/exe"), {thisTestFilter()});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!said.contains(kHeld) && child.state() == QProcess::Running &&
         std::chrono::steady_clock::now() < deadline) {
    child.waitForReadyRead(100);
    said += child.readAll();
  }
  if (child.state() == QProcess::Running) ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  child.waitForFinished(60'000);
  said += child.readAll();
  ASSERT_TRUE(said.contains(kHeld)) << said.toStdString();
  const auto left = leftovers();
  ASSERT_EQ(left.size(), 1u) << "no save was caught half-way";
  const std::string unfinished = folder.filePath(QString::fromStdString(left[0])).toStdString();
  struct stat leftStat {};
  ASSERT_EQ(::stat(unfinished.c_str(), &leftStat), 0);
  EXPECT_GT(leftStat.st_size, 0);
  EXPECT_EQ(leftStat.st_mode & 07777, 0600u);  // never readable by others, not even half-way
  EXPECT_EQ(fileText(), kept);

  // Names of other forms, and a file a running save holds, stay.
  const std::vector<std::string> others{
      ".exports.json.saving-Ab-2Cd",  ".exports.json.saving-Ab12C",
      ".exports.json.saving-Ab12Cd7", ".exports.json.saving-Held01",
      "exports.json.Ab-2Cd",          "exports.json.Ab12C",
      "exports.json.Ab12Cd7",         "exports.json.bak"};
  for (const auto& name : others) {
    QFile file(folder.filePath(QString::fromStdString(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const int held = ::open(folder.filePath(".exports.json.saving-Held01").toUtf8().constData(),
                          O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  auto history = open();
  ::close(held);
  EXPECT_EQ(history->entries().size(), 1u);
  EXPECT_EQ(lines(), (std::vector<std::string>{"ExportHistory: removed " + left[0] +
                                                   ", left by a save that did not finish",
                                               "ExportHistory: loaded 1 entries"}));
  EXPECT_EQ(leftovers(), others);
  EXPECT_EQ(fileText(), kept);
}

// Beside the history a person may keep copies of it under any name; only the hidden form that
// saves give their files is ours to remove. The copies stay as they were.
TEST_F(ExportHistoryTest, TheStartRemovesWhatSavesLeftAndNoCopyAPersonKeeps) {
  const std::string kept =
      ExportHistory::encodeFile({entry("11111111-1111-4111-8111-111111111111", "/a.wav")});
  writeFileText(kept);
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {"exports.json.backup", false},        {"exports.json.before", false},
      {"exports.json.240501", false},        {"exports.json.bak", false},
      {"exports.json.Backup", false},        {"exports.json.old", false},
      {"exports.json.abc123", false},  // the form saves once had, a person's name just as well
      {".exports.json.saving-abc123", true}, {".exports.json.saving-Z9y8X7", true},
  };
  const auto contentOf = [](const Case& c) {
    return std::string("[] copy ") + c.name + '\0' + "\xff";
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    writeText(dir.filePath(c.name).toStdString(), contentOf(c));
    if (c.removed) {
      expected.push_back(std::string("ExportHistory: removed ") + c.name +
                         ", left by a save that did not finish");
    }
  }

  auto history = open();
  EXPECT_EQ(history->entries().size(), 1u);
  auto logged = lines();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "ExportHistory: loaded 1 entries");
  logged.pop_back();
  std::sort(logged.begin(), logged.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(logged, expected);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.filePath(c.name).toStdString();
    if (c.removed) {
      EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
    } else {
      EXPECT_EQ(textOf(path), contentOf(c));
    }
  }
  EXPECT_EQ(fileText(), kept);
}

// A start while a save is putting its file in the history's place (here the save's rename is
// held back meanwhile) leaves that file alone: the save holds it locked until then.
TEST_F(ExportHistoryTest, AStartDuringASaveLeavesTheSavesFileAlone) {
  testing::expectInChildProcess([&] {
    std::atomic<bool> caught = false;
    std::atomic<bool> release = false;
    std::vector<int> renames{__NR_renameat, __NR_renameat2};
#ifdef __NR_rename
    renames.push_back(__NR_rename);
#endif
    const bool intercepted = interceptCalls(renames, [&](const seccomp_notif&) {
      if (caught.exchange(true)) return 0;  // the first one only
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
    });
    if (!intercepted) return false;
    auto saving = openByHand(folder());
    auto& history = saving->history;
    history->append(entry("11111111-1111-4111-8111-111111111111", "/a.wav"));
    history->save();
    saving->clock->advance(Duration::milliseconds(250));
    for (int waited = 0; !caught && waited < 5000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool held = caught;
    const auto during = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    open({saving->main, saving->clock}).reset();  // a second start meanwhile
    release = true;
    const bool saved = saving->main->runUntil([&] { return saving->saves == 1; });
    for (const auto& line : lines()) std::fprintf(stderr, "logged: %s\n", line.c_str());
    std::fprintf(stderr, "during the save: %s\n", during.join(' ').toUtf8().constData());
    return held && during.size() == 1 && during[0].startsWith(".exports.json.saving-") && saved &&
           lines().empty() && !history->saveProblem() &&
           ExportHistory::decodeFile(fileText()).size() == 1;
  });
}

// A save replaces the file with one of the same mode: what the user closed stays closed.
TEST_F(ExportHistoryTest, ASaveKeepsTheModeOfTheFileItReplaces) {
  const mode_t previousMask = ::umask(022);
  struct Case {
    std::optional<mode_t> before;  // nothing: no file yet
    mode_t after;
  };
  for (const Case& c :
       {Case{0600, 0600}, Case{0640, 0640}, Case{0604, 0604}, Case{std::nullopt, 0644}}) {
    SCOPED_TRACE(c.before ? c.before.value() : 0);
    ::unlink(filePath().c_str());
    if (c.before) {
      writeFileText("[]");
      ASSERT_EQ(::chmod(filePath().c_str(), *c.before), 0);
    }
    auto history = open();
    history->append(entry("11111111-1111-4111-8111-111111111111", "/a.wav"));
    history->save();
    history->flush();
    struct stat st {};
    ASSERT_EQ(::stat(filePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(ExportHistory::decodeFile(fileText()).size(), 1u);
  }
  ::umask(previousMask);
}

// From here on, every fsync by this thread and the threads it starts, counted by what it
// flushes (the descriptor is looked at through /proc); a folder's fails with `folderError`
// while that is not 0.
struct Fsyncs {
  std::atomic<int> ofFiles = 0;
  std::atomic<int> ofFolders = 0;
  std::atomic<int> folderError = 0;
};
bool interceptFsyncs(Fsyncs& fsyncs) {
  return interceptCalls({__NR_fsync}, [&fsyncs](const seccomp_notif& request) {
    const std::string descriptor =
        "/proc/" + std::to_string(request.pid) + "/fd/" + std::to_string(request.data.args[0]);
    struct stat st {};
    if (::stat(descriptor.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ++fsyncs.ofFiles;
      return 0;
    }
    ++fsyncs.ofFolders;
    return -fsyncs.folderError.load();
  });
}

// Where the file system does not flush folders at all, the renamed file is as durable as it
// gets there: the save is done. Each case in a process of its own.
TEST_F(ExportHistoryTest, AFolderFlushTheFileSystemDoesNotOfferCountsAsDone) {
  for (const int error : {EINVAL, EOPNOTSUPP}) {  // EOPNOTSUPP is ENOTSUP on Linux
    SCOPED_TRACE(error);
    testing::expectInChildProcess([&] {
      Fsyncs fsyncs;
      fsyncs.folderError = error;
      if (!interceptFsyncs(fsyncs)) return false;
      auto saving = openByHand(folder());
      auto& history = saving->history;
      history->append(entry("11111111-1111-4111-8111-111111111111", "/a.wav"));
      history->save();
      history->flush();
      bool done = saving->saves == 1 && !history->saveProblem() && lines().empty() &&
                  ExportHistory::decodeFile(fileText()).size() == 1;
      saving->clock->advance(Duration::seconds(10));
      saving->main->runFor(std::chrono::milliseconds(50));
      for (const auto& line : lines()) std::fprintf(stderr, "logged: %s\n", line.c_str());
      std::fprintf(stderr, "saves: %d, fsyncs of files: %d, of folders: %d\n", saving->saves,
                   fsyncs.ofFiles.load(), fsyncs.ofFolders.load());
      return done && saving->saves == 1 && fsyncs.ofFiles == 1 && fsyncs.ofFolders == 1;
    });
  }
}

// Once the file has taken the history's place, its entries are saved: where only the
// folder's flush fails, the failure is logged once, saveProblem() names it until a flush gets
// through, and only the flush is tried again every `retry`, never the whole file. Each case in
// a process of its own.
TEST_F(ExportHistoryTest, WhereOnlyTheFolderFlushFailsOnlyTheFlushIsTriedAgain) {
  struct Case {
    const char* what;
    std::function<bool(Fsyncs&)> cause;  // in the child
    std::function<void(Fsyncs&)> removeCause;
    const char* reason;
  };
  std::optional<FileModesApply> modes;
  const std::string path = folder();
  const Case cases[] = {
      // Renames need write access to the folder, opening it to flush it read access.
      {"a folder that cannot be opened",
       [&](Fsyncs&) {
         modes.emplace();
         return ::chmod(path.c_str(), 0300) == 0;
       },
       [&](Fsyncs&) { ::chmod(path.c_str(), 0700); }, "Permission denied"},
      {"a failing flush", [](Fsyncs& fsyncs) { return (fsyncs.folderError = EIO) != 0; },
       [](Fsyncs& fsyncs) { fsyncs.folderError = 0; }, "Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::expectInChildProcess([&] {
      Fsyncs fsyncs;
      if (!interceptFsyncs(fsyncs) || !c.cause(fsyncs)) return false;
      auto saving = openByHand(folder());
      auto& history = saving->history;
      history->append(entry("11111111-1111-4111-8111-111111111111", "/a.wav"));
      history->save();
      history->flush();
      const std::string problem =
          std::string("exports.json: the folder could not be flushed (") + c.reason + ")";
      const std::vector<std::string> logged{
          std::string("ExportHistory: saved exports.json, but the folder could not be flushed (") +
          c.reason + "); only the flush is tried again"};
      struct stat written {};
      bool ok = saving->saves == 1 && history->saveProblem() == problem && lines() == logged &&
                ExportHistory::decodeFile(fileText()).size() == 1 &&
                ::stat(filePath().c_str(), &written) == 0;
      const int folderFlushes = fsyncs.ofFolders;
      for (int tried = 2; tried <= 4; ++tried) {
        ok = saving->advanceUntilSaves(Duration::seconds(2), tried) && ok;
      }
      struct stat after {};
      ok = ok && history->saveProblem() == problem && lines() == logged &&
           ::stat(filePath().c_str(), &after) == 0 && after.st_ino == written.st_ino;
      const int retriedFlushes = fsyncs.ofFolders - folderFlushes;

      c.removeCause(fsyncs);
      ok = saving->advanceUntilSaves(Duration::seconds(2), 5) && !history->saveProblem() && ok;
      // Nothing is left to do: the retries stop.
      saving->clock->advance(Duration::seconds(10));
      saving->main->runFor(std::chrono::milliseconds(50));
      for (const auto& line : lines()) std::fprintf(stderr, "logged: %s\n", line.c_str());
      std::fprintf(stderr, "saves: %d, fsyncs of files: %d, of folders: %d (%d retried)\n",
                   saving->saves, fsyncs.ofFiles.load(), fsyncs.ofFolders.load(), retriedFlushes);
      // A folder that cannot be opened never gets as far as its fsync.
      ok = ok && saving->saves == 5 && lines() == logged && fsyncs.ofFiles == 1 &&
           retriedFlushes == (folderFlushes == 0 ? 0 : 3);
      history.reset();
      modes.reset();
      ::chmod(path.c_str(), 0700);
      return ok;
    });
  }
}

TEST_F(ExportHistoryTest, ChangesWithinTheWindowBecomeOneSaveAndUpdatesThatChangeNothingAreNone) {
  auto manual = std::make_shared<ManualExecutor>();
  auto clock = std::make_shared<TestClock>(manual);
  auto history = open({manual, clock, Duration::milliseconds(250)});
  int changes = 0;
  int saves = 0;
  QObject::connect(history.get(), &ExportHistory::entriesChanged, [&] { ++changes; });
  QObject::connect(history.get(), &ExportHistory::saveFinished, [&] { ++saves; });
  const UUID a = *UUID::parse("11111111-1111-4111-8111-111111111111");
  const UUID b = *UUID::parse("22222222-2222-4222-8222-222222222222");
  const auto onDisk = [&] { return ExportHistory::decodeFile(fileText()); };

  history->append(entry("11111111-1111-4111-8111-111111111111", "/a.wav"));
  history->save();
  history->append(entry("22222222-2222-4222-8222-222222222222", "/b.wav"));
  history->save();
  now = Date{kNoon.secondsSince1970 + 30};
  history->setUploadState(a, UploadState::uploading);
  history->updatePath(b, "/b2.wav");
  history->setUploadState(UUID::random(), UploadState::failed);  // matches nothing
  history->updatePath(b, "/b2.wav");                             // already there
  EXPECT_EQ(changes, 4);

  clock->advance(Duration::milliseconds(249));
  EXPECT_EQ(fileText(), "<none>");
  clock->advance(Duration::milliseconds(1));
  // A change while that save is written goes into the next one.
  history->setUploadState(b, UploadState::uploaded);
  ASSERT_TRUE(manual->runUntil([&] { return saves == 1; }));
  auto saved = onDisk();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].uploadState, UploadState::uploading);
  EXPECT_EQ(saved[0].updatedAt, now);
  EXPECT_EQ(saved[1].path, "/b2.wav");
  EXPECT_EQ(saved[1].uploadState, UploadState::pending);

  clock->advance(Duration::milliseconds(250));
  ASSERT_TRUE(manual->runUntil([&] { return saves == 2; }));
  EXPECT_EQ(onDisk().at(1).uploadState, UploadState::uploaded);

  history->setUploadState(UUID::random(), UploadState::failed);
  history->updatePath(b, "/b2.wav");
  clock->advance(Duration::seconds(10));
  manual->runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "ExportHistory: 22222222-2222-4222-8222-222222222222 path → /b2.wav"});
}

// A failure anyone can make, root included: the history's folder is moved away and a file put
// in its place, so no file can be made there. The save is tried again every `retry` (the
// failure logged once), and once the folder is back the entries reach it with no further change.
TEST_F(ExportHistoryTest, AFailedSaveIsTriedAgainUntilTheEntriesReachTheDisk) {
  const QString folder = dir.filePath("history");
  const QString away = dir.filePath("away");
  const std::string file = QDir(folder).filePath("exports.json").toStdString();
  auto saving = openByHand(folder.toStdString());
  auto& history = saving->history;
  const char* first = "11111111-1111-4111-8111-111111111111";
  history->append(entry(first, "/a.wav"));
  history->save();
  history->flush();
  const std::string before = textOf(file);
  ASSERT_EQ(ExportHistory::decodeFile(before).size(), 1u);

  ASSERT_TRUE(QDir().rename(folder, away));
  {
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  history->append(entry("22222222-2222-4222-8222-222222222222", "/b.wav"));
  history->setUploadState(*UUID::parse(first), UploadState::uploaded);
  ASSERT_TRUE(saving->advanceUntilSaves(Duration::milliseconds(250), 2));
  EXPECT_EQ(history->saveProblem(), "exports.json: Not a directory");
  saving->clock->advance(Duration::milliseconds(1999));
  saving->main->runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(saving->saves, 2);
  for (int tried = 3; tried <= 5; ++tried) {
    ASSERT_TRUE(saving->advanceUntilSaves(
        tried == 3 ? Duration::milliseconds(1) : Duration::seconds(2), tried));
  }
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "ExportHistory: failed to save exports.json: Not a directory"});
  EXPECT_EQ(history->saveProblem(), "exports.json: Not a directory");
  EXPECT_EQ(textOf(QDir(away).filePath("exports.json").toStdString()), before);

  // The folder is back; the list has not changed since.
  ASSERT_TRUE(QFile::remove(folder));
  ASSERT_TRUE(QDir().rename(away, folder));
  ASSERT_TRUE(saving->advanceUntilSaves(Duration::seconds(2), 6));
  EXPECT_EQ(history->saveProblem(), std::nullopt);
  const auto saved = ExportHistory::decodeFile(textOf(file));
  EXPECT_EQ(saved, history->entries());
  EXPECT_EQ(saved.at(0).uploadState, UploadState::uploaded);
  // Nothing is left to save: the retries stop.
  saving->clock->advance(Duration::seconds(10));
  saving->main->runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(saving->saves, 6);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"exports.json"});
}

TEST_F(ExportHistoryTest, TheLastChangesAreWrittenBeforeTheHistoryGoes) {
  auto history = open({nullptr, std::make_shared<LiveClock>(), Duration::seconds(3600)});
  const char* id = "44444444-4444-4444-8444-444444444444";
  history->append(entry(id, "/a.wav"));
  history->save();
  history->setUploadState(*UUID::parse(id), UploadState::uploaded);
  EXPECT_EQ(fileText(), "<none>");
  history.reset();
  const auto saved = ExportHistory::decodeFile(fileText());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].uploadState, UploadState::uploaded);
}

// Runs the current test again in a child process with TREVIO_TEST_SMALL_DISK naming a folder
// on a 64 KiB tmpfs of the child's own mount namespace. False where namespaces or mounts are
// not allowed here.
bool rerunOnASmallDisk(const QString& mountPoint, std::string& output, int& exitCode) {
  if (QProcess::execute("unshare", {"-m", "true"}) != 0) return false;
  QProcess child;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TREVIO_TEST_SMALL_DISK", mountPoint);
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start("unshare", {"-m", "sh", "-c",
                          R"(mount -t tmpfs -o size=64k tmpfs "$0" || exit 77; exec "$1" "$2")",
                          mountPoint, QFile::symLinkTarget("/proc/self/exe"), thisTestFilter()});
  child.waitForFinished(60'000);
  output = child.readAll().toStdString();
  exitCode = child.exitCode();
  return exitCode != 77;
}

// A full disk for real: a tmpfs of 64 KiB, filled up. The entries stay, the save is tried
// again while the disk is full (the failure logged once), and once there is room they reach
// the disk with no further change.
TEST_F(ExportHistoryTest, OnAFullDiskTheEntriesStayAndReachTheDiskOnceThereIsRoom) {
  const char* small = std::getenv("TREVIO_TEST_SMALL_DISK");
  if (!small) {
    const QString mountPoint = dir.filePath("small");
    QDir().mkpath(mountPoint);
    std::string output;
    int exitCode = 0;
    if (!rerunOnASmallDisk(mountPoint, output, exitCode)) {
      GTEST_SKIP() << "no mount namespace with a tmpfs here";
    }
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return;
  }
  const std::string folder = small;
  const std::string file = folder + "/exports.json";
  auto history = openIn(folder, {.retry = Duration::milliseconds(100)});
  int saves = 0;
  QObject::connect(history.get(), &ExportHistory::saveFinished, [&] { ++saves; });
  const char* first = "11111111-1111-4111-8111-111111111111";
  history->append(entry(first, "/a.wav"));
  history->save();
  history->flush();
  const std::string before = textOf(file);
  ASSERT_EQ(ExportHistory::decodeFile(before).size(), 1u);

  // Fill the disk.
  const std::string filler = folder + "/filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);

  history->append(entry("22222222-2222-4222-8222-222222222222", "/b.wav"));
  history->setUploadState(*UUID::parse(first), UploadState::uploaded);
  history->flush();
  EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"exports.json", "filler"}));  // nothing left beside it
  const int failed = saves;
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return saves >= failed + 3; }));
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "ExportHistory: failed to save exports.json: No space left on device"});
  EXPECT_EQ(history->saveProblem(), "exports.json: No space left on device");
  EXPECT_EQ(textOf(file), before);
  EXPECT_EQ(history->entries().size(), 2u);

  // Room again, and no change since.
  ::unlink(filler.c_str());
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return !history->saveProblem(); }));
  const auto saved = ExportHistory::decodeFile(textOf(file));
  EXPECT_EQ(saved, history->entries());
  EXPECT_EQ(saved.at(0).uploadState, UploadState::uploaded);
  // Nothing is left to save: the retries stop.
  const int done = saves;
  testing::runEventLoopFor(std::chrono::milliseconds(300));
  EXPECT_EQ(saves, done);
}

}  // namespace
}  // namespace trevio
