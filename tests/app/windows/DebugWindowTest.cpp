// The debug log window: the accessibility status, the live event log with its filter and
// count, clearing it, and when the list scrolls by itself.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "app/windows/DebugWindow.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/HeldStore.h"
#include "tests/support/app/Widgets.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopFor;
using Category = EventLog::Category;

struct DebugWindowTest : ::testing::Test {
  testing::HeldStore<EnvironmentFeature::State, EnvironmentFeature::Action> store{
      EnvironmentFeature::State{}};
  EventLog eventLog{nullptr, DateGenerator::constant(Date{1'700'000'000.25})};
  int settingsOpened = 0;
  std::unique_ptr<DebugWindow> window;

  void SetUp() override {
    DependencyRegistry registry;
    AccessibilityClient accessibility;
    accessibility.openSettings = [this] { ++settingsOpened; };
    registry.set(accessibility);
    withDependencies(registry,
                     [&] { window = std::make_unique<DebugWindow>(store.view(), eventLog); });
    window->show();
  }

  void log(Category category, std::string message) {
    eventLog.log(category, std::move(message));
    settle();
  }
  static void settle() { runEventLoopFor(20ms); }
  std::vector<std::string> shownMessages() const {
    std::vector<std::string> messages;
    for (const auto& entry : window->rows().entries()) messages.push_back(entry.message);
    return messages;
  }
};

TEST_F(DebugWindowTest, AnEmptyLog) {
  EXPECT_EQ(window->countText(), "Event log (0/0)");
  EXPECT_EQ(window->rows().rowCount(), 0);
  EXPECT_EQ(window->autoScrolls(), 0);
}

TEST_F(DebugWindowTest, TheFilterShowsOneCategoryInLogOrder) {
  const Category categories[] = {Category::app,           Category::accessibility,
                                 Category::ableton,       Category::accessibility,
                                 Category::state,         Category::app,
                                 Category::workspace,     Category::snapshot,
                                 Category::accessibility, Category::app};
  int n = 0;
  for (Category category : categories) log(category, "line " + std::to_string(n++));
  EXPECT_EQ(window->countText(), "Event log (10/10)");

  window->filterPicker()->setCurrentIndex(window->filterPicker()->findText("AX"));
  emit window->filterPicker()->activated(window->filterPicker()->currentIndex());
  EXPECT_EQ(window->filter(), Category::accessibility);
  EXPECT_EQ(window->countText(), "Event log (3/10)");
  EXPECT_EQ(shownMessages(), (std::vector<std::string>{"line 1", "line 3", "line 8"}));
  const auto& model = window->rows();
  EXPECT_EQ(model.data(model.index(0, EventLogModel::category), Qt::DisplayRole).toString(), "AX");
  EXPECT_EQ(model.data(model.index(0, EventLogModel::time), Qt::DisplayRole).toString().right(4),
            ".250");

  // The picker offers every category after "All", in the log's order.
  QStringList offered;
  for (int i = 0; i < window->filterPicker()->count(); ++i)
    offered << window->filterPicker()->itemText(i);
  EXPECT_EQ(offered,
            (QStringList{"All", "Workspace", "AX", "Ableton", "State", "App", "Snapshot"}));
}

TEST_F(DebugWindowTest, ClearEmptiesTheWholeLogWhateverTheFilter) {
  log(Category::app, "a");
  log(Category::ableton, "b");
  window->setFilter(Category::ableton);
  testing::click(window.get(), "Clear");
  settle();
  EXPECT_TRUE(eventLog.entries().empty());
  EXPECT_EQ(window->countText(), "Event log (0/0)");
}

TEST_F(DebugWindowTest, ScrollsToNewEntriesOnlyWithoutAFilterAndWhileTheLogGrows) {
  log(Category::app, "first");
  log(Category::app, "second");
  EXPECT_EQ(window->autoScrolls(), 2);
  window->setFilter(Category::app);
  log(Category::app, "third");
  EXPECT_EQ(window->autoScrolls(), 2);
  window->setFilter(std::nullopt);
  log(Category::app, "fourth");
  EXPECT_EQ(window->autoScrolls(), 3);

  for (std::size_t i = eventLog.entries().size(); i < EventLog::kCapacity; ++i) {
    eventLog.log(Category::state, "filler");
  }
  settle();
  const int scrolls = window->autoScrolls();
  log(Category::app, "over the cap");
  EXPECT_EQ(window->countText(), "Event log (2000/2000)");
  EXPECT_EQ(shownMessages().back(), "over the cap");
  EXPECT_EQ(window->autoScrolls(), scrolls);
}

TEST_F(DebugWindowTest, ALongMessageWrapsOntoAsManyLinesAsItNeeds) {
  log(Category::app, "short");
  std::string longMessage = "UploadPanel: web view navigation failed —";
  for (int i = 0; i < 20; ++i) longMessage += " net::ERR_CONNECTION_REFUSED";
  log(Category::app, longMessage);
  QTableView* table = window->table();
  const int line = table->rowHeight(0);
  EXPECT_GT(line, 0);
  EXPECT_GE(table->rowHeight(1), 4 * line);
}

// The height a message needs at the message column's width, measured the way a word-wrapping
// cell lays its text out (inside its text margins; a word too long for a line stays on one,
// elided), with the rows' 2 points of padding; never less than one line.
int neededHeight(const QTableView& table, int row) {
  const QModelIndex index = table.model()->index(row, EventLogModel::message);
  const QString text = index.data(Qt::DisplayRole).toString();
  const QFont font = index.data(Qt::FontRole).value<QFont>();
  const int margin = table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1;
  const double width = table.columnWidth(EventLogModel::message) - 2 * margin;
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  double height = 0;
  int lines = 0;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      height += line.height();
      ++lines;
    }
    layout.endLayout();
  }
  const int oneLine = table.verticalHeader()->defaultSectionSize();
  return lines <= 1 ? oneLine : std::max(oneLine, int(std::ceil(height)) + 2);
}

// Rows keep the height their message needs as the window's width changes: a long line takes
// more lines in a narrow window and gives them back in a wide one, leaving no blank gap.
TEST_F(DebugWindowTest, RowHeightsFollowTheirTextWhenTheWidthChanges) {
  std::string longMessage = "UploadPanel: web view navigation failed —";
  for (int i = 0; i < 8; ++i) longMessage += " net::ERR_CONNECTION_REFUSED";
  std::string veryLong = "Snapshot:";
  for (int i = 0; i < 60; ++i) veryLong += " track-" + std::to_string(i) + "=armed";
  const std::string unbroken = "State: " + std::string(300, 'x');  // one word wider than any row
  for (const std::string& message :
       {std::string("short"), longMessage, std::string("two\nlines"), veryLong, unbroken,
        std::string("Ableton: bridge answered in 12 ms")}) {
    log(Category::app, message);
  }
  QTableView* table = window->table();
  for (const int width : {720, 560, 1200, 640, 900}) {
    SCOPED_TRACE(width);
    window->resize(width, 540);
    settle();
    const int column = table->columnWidth(EventLogModel::message);
    for (int row = 0; row < window->rows().rowCount(); ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(table->rowHeight(row), neededHeight(*table, row)) << "column " << column;
    }
  }
}

// The settings button is there only while there is something to grant: trusted, it goes.
TEST_F(DebugWindowTest, AccessibilityStatusFollowsTheStore) {
  EXPECT_EQ(window->trustText(), "Accessibility: not trusted");
  EXPECT_EQ(window->trustColor(), QColor(255, 59, 48));
  testing::click(window.get(), "Open Privacy settings");
  EXPECT_EQ(settingsOpened, 1);

  store.change([](EnvironmentFeature::State& s) { s.accessibilityTrusted = true; });
  EXPECT_EQ(window->trustText(), "Accessibility: trusted");
  EXPECT_EQ(window->trustColor(), QColor(52, 199, 89));
  EXPECT_EQ(testing::shownButton(window.get(), "Open Privacy settings"), nullptr);

  store.change([](EnvironmentFeature::State& s) { s.accessibilityTrusted = false; });
  testing::click(window.get(), "Open Privacy settings");
  EXPECT_EQ(settingsOpened, 2);
  EXPECT_TRUE(store.sent().empty());
}

// The lowest line of a cell's ink: for text without descenders, the row just above its
// baseline. Ink is what stands out from the cell's background by more than a third of the
// cell's strongest contrast, so a glyph's faint smoothed edge does not count.
int lowestInk(const QImage& image, const QRect& cell) {
  const QRgb background = image.pixel(cell.right(), cell.bottom());
  const auto distance = [&](QRgb p) {
    return std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
           std::abs(qBlue(p) - qBlue(background));
  };
  int strongest = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) {
      strongest = std::max(strongest, distance(image.pixel(x, y)));
    }
  }
  for (int y = cell.bottom(); y >= cell.top(); --y) {
    for (int x = cell.left(); x <= cell.right(); ++x) {
      if (3 * distance(image.pixel(x, y)) > strongest) return y;
    }
  }
  return -1;
}

// Time, category and message of a row read as one line: their texts rest on one baseline,
// though the category is in another font.
TEST_F(DebugWindowTest, ARowsTextsRestOnOneBaseline) {
  // Labels and texts without descenders.
  for (const Category category : {Category::accessibility, Category::ableton, Category::state}) {
    log(category, "TRACK 42 ARMED");
  }
  const QTableView* table = window->table();
  const QImage image = table->viewport()->grab().toImage();
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const auto ink = [&](EventLogModel::Column column) {
      return lowestInk(image, table->visualRect(window->rows().index(row, column)));
    };
    const int message = ink(EventLogModel::message);
    EXPECT_GE(message, 0);
    EXPECT_EQ(ink(EventLogModel::time), message);
    EXPECT_EQ(ink(EventLogModel::category), message);
  }
}

}  // namespace
}  // namespace trevio
