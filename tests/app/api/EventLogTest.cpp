#include "app/api/EventLog.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/app/RecordingSystemLog.h"
#include "tests/support/app/UserNamespace.h"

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

// The journal's socket, where the system's journal would listen, in a mount namespace of the
// caller's own: a datagram socket nobody reads until the caller does. -1 with the reason.
int journalThatDoesNotRead(std::string& problem) {
  const auto failed = [&](const char* what) {
    problem = std::string(what) + ": " + std::strerror(errno);
    return -1;
  };
  if (::mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0) return failed("mount /run");
  if (::mkdir("/run/systemd", 0755) != 0 || ::mkdir("/run/systemd/journal", 0755) != 0) {
    return failed("mkdir");
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/run/systemd/journal/socket");
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return failed("bind");
  }
  const timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// Each record is a system call, and a journal that stops reading blocks its writers: a burst
// of lines holds neither, and the records reach the journal in order once it reads again. At
// the end, a journal that takes nothing holds the process only briefly.
TEST(JournalSystemLogTest, WritersNeverWaitForTheJournal) {
  using Clock = std::chrono::steady_clock;
  const auto answer = testing::runInUserNamespace({.ownMounts = true}, [] {
    std::string problem;
    const int journal = journalThatDoesNotRead(problem);
    if (journal < 0) return problem;
    ::alarm(30);                  // a writer that waits for the journal would wait for ever
    constexpr int kLines = 5000;  // far more than the socket queues
    auto systemLog = makeJournalSystemLog("co.kestan.trevio-macos");
    auto start = Clock::now();
    for (int i = 0; i < kLines; ++i) systemLog->write("App", "line " + std::to_string(i));
    if (Clock::now() - start > std::chrono::seconds(2)) return std::string("the writes waited");

    char datagram[512];
    for (int i = 0; i < kLines; ++i) {
      const ssize_t n = ::recv(journal, datagram, sizeof datagram - 1, 0);
      if (n <= 0) return "record " + std::to_string(i) + " never came";
      datagram[n] = '\0';
      const std::string expected = "MESSAGE=line " + std::to_string(i) + "\n";
      if (std::strstr(datagram, expected.c_str()) == nullptr) {
        return "record " + std::to_string(i) + " out of order: " + datagram;
      }
    }

    for (int i = 0; i < kLines; ++i) systemLog->write("App", "unread");
    start = Clock::now();
    systemLog.reset();
    if (Clock::now() - start > std::chrono::seconds(5)) return std::string("the end waited");
    return std::string();
  });
  if (!answer) GTEST_SKIP() << "no user namespace with mounts of its own here";
  EXPECT_EQ(*answer, "");
}

// While the journal takes nothing, what waits for it is bounded; a line left out is not lost
// silently: where lines stop arriving, one record says how many were left out, and the lines
// that came once there was room again follow it.
TEST(JournalSystemLogTest, WhatWaitsForAJournalThatTakesNothingIsBoundedAndTheRestCounted) {
  const auto answer = testing::runInUserNamespace({.ownMounts = true}, [] {
    std::string problem;
    const int journal = journalThatDoesNotRead(problem);
    if (journal < 0) return problem;
    ::alarm(60);
    constexpr int kLines = 60000;  // far more than may wait
    auto systemLog = makeJournalSystemLog("co.kestan.trevio-macos");
    for (int i = 0; i < kLines; ++i) systemLog->write("App", "line " + std::to_string(i));

    const std::string countStart = "MESSAGE=System log: ";
    const std::string countEnd = " lines were not written: the journal took none for a while\n";
    std::vector<char> datagram(4096);
    int next = 0;  // every line before it either arrived or was counted
    int arrived = 0;
    int counts = 0;
    while (next < kLines) {
      const ssize_t n = ::recv(journal, datagram.data(), datagram.size() - 1, 0);
      if (n <= 0) return "after line " + std::to_string(next) + ", neither a line nor a count";
      datagram[static_cast<std::size_t>(n)] = '\0';
      const std::string record(datagram.data());
      if (record.find("MESSAGE=line " + std::to_string(next) + "\n") != std::string::npos) {
        ++next;
        ++arrived;
        continue;
      }
      const auto at = record.find(countStart);
      int left = 0;
      const char* digits = record.data() + (at == std::string::npos ? 0 : at + countStart.size());
      const auto [end, error] = std::from_chars(digits, record.data() + record.size(), left);
      if (at == std::string::npos || error != std::errc() || left <= 0 ||
          record.compare(static_cast<std::size_t>(end - record.data()), countEnd.size(),
                         countEnd) != 0) {
        return "after line " + std::to_string(next) + ": " + record;
      }
      next += left;
      ++counts;
    }
    if (next != kLines) return "the counts say " + std::to_string(next - kLines) + " too many";
    if (counts == 0 || arrived >= kLines / 2) {
      return std::to_string(arrived) + " of " + std::to_string(kLines) + " lines waited";
    }
    return std::string();
  });
  if (!answer) GTEST_SKIP() << "no user namespace with mounts of its own here";
  EXPECT_EQ(*answer, "");
}

TEST(JournalSystemLogTest, TakesFormatLikeTextAsPlainData) {
  // Whether a journal or syslog receives it, the text must never be read as a format.
  auto systemLog = makeJournalSystemLog("co.kestan.trevio-macos");
  systemLog->write("App", "%n%n%s%s%s %x");
  systemLog->write("App", "");
}

}  // namespace
}  // namespace trevio
