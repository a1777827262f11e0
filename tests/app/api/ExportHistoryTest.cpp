#include "app/api/ExportHistory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

#include "core/models/Error.h"

namespace trevio {
namespace {

using UploadState = ExportHistory::UploadState;
using Entry = ExportHistory::Entry;

const Date kNoon = *parseISO8601("2024-05-01T12:00:00Z");

struct ExportHistoryTest : ::testing::Test {
  QTemporaryDir dir;
  EventLog eventLog{nullptr};
  Date now = kNoon;

  std::string folder() const { return dir.path().toStdString(); }
  std::string filePath() const { return dir.filePath("exports.json").toStdString(); }
  std::unique_ptr<ExportHistory> open() {
    return std::make_unique<ExportHistory>(eventLog, folder(),
                                           DateGenerator{[this] { return now; }});
  }
  std::string fileText() const {
    QFile file(QString::fromStdString(filePath()));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<none>");
  }
  void writeFileText(const std::string& text) const {
    QFile file(QString::fromStdString(filePath()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& entry : eventLog.entries()) out.push_back(entry.message);
    return out;
  }
  static Entry entry(const char* uuid, std::string path) {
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
  history->setUploadState(UUID::random(), UploadState::failed);  // saves even without a match
  EXPECT_EQ(fileText(), "[]");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"exports.json"});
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
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(fileText(), "<none>");

  now = Date{kNoon.secondsSince1970 + 5};
  history->updatePath(*UUID::parse(id), "/renamed.wav");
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
  EXPECT_TRUE(lines().empty());
  const auto saved = ExportHistory::decodeFile(fileText());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].path, "/Music/Caf\xef\xbf\xbd.wav");
  EXPECT_EQ(saved[1].path, "/Music/next.wav");
  EXPECT_EQ(history->entries()[0].path, "/Music/Caf\xe9.wav");  // the list keeps the real name
}

TEST_F(ExportHistoryTest, AFailedSaveIsLoggedAndTheListStays) {
  auto history = open();
  history->append(entry("77777777-7777-4777-8777-777777777777", "/a.wav"));
  QDir(dir.path()).mkdir("exports.json");  // a folder where the file should go
  history->save();
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].rfind("ExportHistory: failed to save ", 0), 0u);
  EXPECT_EQ(history->entries().size(), 1u);
}

}  // namespace
}  // namespace trevio
