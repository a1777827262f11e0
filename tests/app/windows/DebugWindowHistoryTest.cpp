// The debug window's line about the export history's saves: shown while they fail, with the
// reason, and gone once one is written again.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <memory>

#include "app/windows/DebugWindow.h"
#include "tests/support/app/HeldStore.h"

namespace trevio {
namespace {

// The fixture builds the history and the window only in openWindow, so a test can first put things
// into the temporary directory that the history's file will live in.
struct DebugWindowHistoryTest : ::testing::Test {
  testing::HeldStore<EnvironmentFeature::State, EnvironmentFeature::Action> store{
      EnvironmentFeature::State{}};
  EventLog eventLog{nullptr};
  QTemporaryDir dir;
  std::unique_ptr<ExportHistory> history;
  std::unique_ptr<DebugWindow> window;

  void openWindow() {
    // The history is created here, not with the fixture, so a directory already standing at
    // exports.json is there when the history first reads its file.
    history = std::make_unique<ExportHistory>(eventLog, dir.path().toStdString());
    DependencyRegistry registry;
    registry.set(AccessibilityClient{});
    withDependencies(registry,
                     [&] { window = std::make_unique<DebugWindow>(store.view(), eventLog); });
    // The window is handed the history before it is shown, and the first test expects the line to
    // be hidden right after this.
    window->showHistorySaves(*history);
    window->show();
  }
  // The window is dropped before the history whose saves it reports.
  void TearDown() override {
    window.reset();
    history.reset();
  }
  bool lineShown() const { return !window->historySavesLine()->isHidden(); }
  QString lineText() const { return window->historySavesLine()->text(); }
};

TEST_F(DebugWindowHistoryTest, ShowsWhileSavesFailAndGoesOnceOneIsWritten) {
  openWindow();
  EXPECT_FALSE(lineShown());

  ExportHistory::Entry entry;
  entry.id = UUID::random();
  entry.path = entry.originalPath = "/a.wav";
  history->append(entry);
  // A directory named exports.json stands where the save must write its file, which gives the
  // reason "Is a directory" in the expected text.
  QDir(dir.path()).mkdir("exports.json");  // the file's place is taken
  history->save();
  history->flush();
  EXPECT_TRUE(lineShown());
  EXPECT_EQ(lineText(), "History saves are failing: exports.json: Is a directory");

  // With the directory gone, an upload-state change followed by a flush writes the file, and that
  // successful write hides the line.
  QDir(dir.path()).rmdir("exports.json");
  history->setUploadState(entry.id, ExportHistory::UploadState::uploaded);
  history->flush();
  EXPECT_FALSE(lineShown());
}

// Here the history cannot read its file when it is built, so the line is already shown when the
// window opens, with a reading-failure text instead of the saving one.
TEST_F(DebugWindowHistoryTest, AHistoryFileThatCannotBeReadShowsFromTheStart) {
  QDir(dir.path()).mkdir("exports.json");
  openWindow();
  EXPECT_TRUE(lineShown());
  EXPECT_EQ(lineText(),
            "History saves are failing: exports.json cannot be read (Is a directory), so it is "
            "left as it is");
}

}  // namespace
}  // namespace trevio
