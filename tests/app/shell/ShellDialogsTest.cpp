// The file chooser of a manual upload on this desktop's own dialog, over a folder of the
// test's own, with the user defaults in a file there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <memory>

#include "app/platform/QSettingsStore.h"
#include "app/shell/ShellDialogs.h"
#include "tests/app/shell/ShellTesting.h"
#include "tests/support/app/EventLoop.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;

struct BounceChooserTest : ::testing::Test {
  BounceChooserTest() {
    tree.write("Bounces/Night Drive (final master, 24-bit, side B).wav", "RIFF");
    tree.write("Bounces/Intro.flac", "fLaC");
    // The dialog keeps state of its own (columns, sidebar) in Qt's user settings: here, not in
    // the machine's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tree.makeFolder("config"));
  }
  ~BounceChooserTest() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
  }

  // A new run of the application: its user defaults read again from their file.
  std::unique_ptr<QSettingsStore> defaults() const {
    return std::make_unique<QSettingsStore>(tree.path("settings.ini"));
  }

  // Opens the chooser on the bounces' folder; once the folder is listed, `user` looks at the
  // dialog and ends it.
  std::optional<QString> choose(SettingsStore& settings,
                                const std::function<void(QFileDialog&)>& user) {
    bool acted = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (acted || dialog == nullptr || !dialog->isVisible()) continue;
        const auto* model = dialog->findChild<QFileSystemModel*>();
        const auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (model == nullptr || view == nullptr) continue;
        if (model->rowCount(view->rootIndex()) < 2) continue;
        acted = true;
        QTimer::singleShot(0, dialog, [dialog, &user] { user(*dialog); });
      }
    });
    poll.start(20);
    const auto chosen = chooseBounceFile(tree.path("Bounces"), settings);
    EXPECT_TRUE(acted) << "the dialog never listed the folder";
    return chosen;
  }

  testing::TempTree tree;
};

// The width a column needs for its title and its longest entry.
int neededWidth(const QTreeView& view, int column) {
  return std::max(view.header()->sectionSizeHint(column),
                  static_cast<const QAbstractItemView&>(view).sizeHintForColumn(column));
}

// Every column shows its title and its longest entry whole, the file name included, with no
// sideways scrolling. The header lays its columns out on a later turn of the loop: waited for.
void expectColumnsWhole(QFileDialog& dialog) {
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->isVisible());
  const QHeaderView* header = view->header();
  ASSERT_EQ(header->count(), 4);
  const auto whole = [&] {
    for (int column = 0; column < header->count(); ++column) {
      if (header->isSectionHidden(column) ||
          header->sectionSize(column) < neededWidth(*view, column))
        return false;
    }
    return header->length() <= view->viewport()->width();
  };
  testing::runEventLoopUntil(whole, 5s);
  for (int column = 0; column < header->count(); ++column) {
    SCOPED_TRACE(header->model()->headerData(column, Qt::Horizontal).toString().toStdString());
    EXPECT_FALSE(header->isSectionHidden(column));
    EXPECT_GE(header->sectionSize(column), neededWidth(*view, column));
  }
  EXPECT_LE(header->length(), view->viewport()->width());
}

TEST_F(BounceChooserTest, OpensWithItsColumnsWhole) {
  const auto settings = defaults();
  QSize shown;
  EXPECT_EQ(choose(*settings,
                   [&](QFileDialog& dialog) {
                     expectColumnsWhole(dialog);
                     shown = dialog.size();
                     dialog.reject();
                   }),
            std::nullopt);
  // Within the screen.
  const QRect screen = QApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(shown.width(), screen.width());
  EXPECT_LE(shown.height(), screen.height());
}

// The size the user gives the dialog is the size it opens at next time, in a later run too;
// one larger than the screen is brought within it. Where there is room, the columns are
// whole.
TEST_F(BounceChooserTest, KeepsTheSizeTheUserGaveIt) {
  const QRect screen = QApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    QSize given;
    QSize reopened;
    bool roomForAll;
  };
  const Case cases[] = {
      {"larger", QSize(760, 620), QSize(760, 620), true},
      {"smaller", QSize(560, 380), QSize(560, 380), false},
      {"larger than the screen", screen.size() + QSize(400, 300), screen.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    choose(*defaults(), [&](QFileDialog& dialog) {
      dialog.resize(c.given);
      dialog.reject();
    });
    QSize reopened;
    choose(*defaults(), [&](QFileDialog& dialog) {
      reopened = dialog.size();
      if (c.roomForAll) expectColumnsWhole(dialog);
      dialog.reject();
    });
    EXPECT_EQ(reopened, c.reopened);
  }
}

}  // namespace
}  // namespace trevio
