#include "app/api/EventLog.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/app/RecordingSystemLog.h"

namespace trevio {
namespace {

using Category = EventLog::Category;

struct EventLogTest : ::testing::Test {
  std::shared_ptr<testing::RecordingSystemLog> systemLog =
      std::make_shared<testing::RecordingSystemLog>();
  EventLog log{systemLog};
  int notices = 0;

  void SetUp() override {
    QObject::connect(&log, &EventLog::entriesChanged, [this] { ++notices; });
  }
};

TEST_F(EventLogTest, KeepsTheNewestTwoThousandEntries) {
  for (int i = 1; i <= 2000; ++i) log.log(Category::app, "line " + std::to_string(i));
  ASSERT_EQ(log.entries().size(), 2000u);
  EXPECT_EQ(notices, 2000);  // the 2000th entry trims nothing

  log.log(Category::ableton, "line 2001");
  ASSERT_EQ(log.entries().size(), 2000u);
  EXPECT_EQ(log.entries().front().message, "line 2");
  EXPECT_EQ(log.entries().back().message, "line 2001");
  EXPECT_EQ(log.entries().back().category, Category::ableton);
  EXPECT_EQ(notices, 2002);  // the append, then the trim
}

TEST_F(EventLogTest, ClearingByReplacementStartsAfresh) {
  log.log(Category::app, "before");
  log.setEntries({});
  log.log(Category::app, "after");
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].message, "after");
}

TEST_F(EventLogTest, WritesEachMessageUnchangedToTheSystemLogUnderItsLabel) {
  log.log(Category::app, "100% done %s %n %@");
  log.log(Category::accessibility, "");
  const std::vector<std::pair<std::string, std::string>> expected = {{"App", "100% done %s %n %@"},
                                                                     {"AX", ""}};
  EXPECT_EQ(systemLog->records, expected);
  EXPECT_EQ(log.entries()[0].message, "100% done %s %n %@");
}

TEST_F(EventLogTest, EntriesHaveTheirOwnIdentityInCallOrder) {
  for (int i = 0; i < 50; ++i) log.log(Category::state, std::to_string(i));
  std::set<UUID> ids;
  for (std::size_t i = 0; i < log.entries().size(); ++i) {
    ids.insert(log.entries()[i].id);
    EXPECT_EQ(log.entries()[i].message, std::to_string(i));
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST_F(EventLogTest, TheHookRunsAfterTheSystemLogAndSeesItsEntryLast) {
  std::vector<std::string> seen;
  log.onEntry = [&](const EventLog::Entry& entry) {
    seen.push_back(entry.message);
    EXPECT_EQ(log.entries().back(), entry);
    EXPECT_EQ(systemLog->records.back().second, entry.message);
  };
  log.log(Category::app, "one");
  log.log(Category::snapshot, "two");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST(EventLogCategoryTest, LabelsMatchExactlyInCaseOrder) {
  const auto cases = allCases<Category>();
  std::vector<std::string> labels;
  for (auto c : cases) labels.emplace_back(rawValue(c));
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Workspace", "AX", "Ableton", "State", "App", "Snapshot"}));
  EXPECT_EQ(fromRawValue<Category>("AX"), Category::accessibility);
  EXPECT_EQ(fromRawValue<Category>("ax"), std::nullopt);
  EXPECT_EQ(fromRawValue<Category>("app"), std::nullopt);
}

TEST(JournalSystemLogTest, TakesFormatLikeTextAsPlainData) {
  // Whether a journal or syslog receives it, the text must never be read as a format.
  auto systemLog = makeJournalSystemLog("co.kestan.trevio-macos");
  systemLog->write("App", "%n%n%s%s%s %x");
  systemLog->write("App", "");
}

}  // namespace
}  // namespace trevio
