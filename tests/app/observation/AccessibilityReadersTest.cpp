/*
 * Checks the one-shot accessibility readers and the thread they run on. It first covers
 * findDescendant's depth-limited pre-order search, then readSaveAnchor and readSession over
 * in-memory windows. Next it covers the live client's AX thread: reads answered there, a stuck
 * process held only for the messaging timeout, strict posting order, exceptions reaching the
 * waiting task, and settings opened later on the main thread. Last, it drives the trust stream on
 * a manual executor and a test clock to show its two-second polling.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <chrono>
#include <thread>

#include "app/observation/AXElementAccess.h"
#include "app/observation/AXReaders.h"
#include "core/runtime/ManualExecutor.h"
#include "tests/app/observation/AccessibilityTesting.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using namespace trevio::testing;
using Strategy = DAWProfile::DialogStrategy;
using Identity = DAWProfile::ProjectIdentityStrategy;

const Strategy stock{Strategy::StockSavePanel{}};
// This custom dialog has a single signature identifier, so a window needs only the Name and bncp
// fields to be armable.
const Strategy custom{Strategy::Custom{"Bounce Mix", "Name", {"bncp"}}};

Node popup(std::string folder) {
  return {{{"AXIdentifier", std::string("where popup")}, {"AXValue", std::move(folder)}}, {}};
}
// isMain is an AXValue and not a bool, so a case can give AXMain a string; AXDocument is set only
// when a document is given.
Node mainWindow(std::string title, std::optional<std::string> document, AXValue isMain = true) {
  Node w = window(std::move(title), {});
  w.attributes["AXMain"] = std::move(isMain);
  if (document) w.attributes["AXDocument"] = *document;
  return w;
}

// The two "twice" fields tell depth-first from breadth-first order. The one inside the group is
// two levels down, the sibling only one, yet the group comes first, so a pre-order search returns
// "first". Children of a node whose children cannot be read are not searched.
TEST(FindDescendantTest, LooksEightLevelsDownPreOrderAndTreatsUnreadableChildrenAsLeaves) {
  InMemoryAccessibility ax;
  ax.addApplication(1);
  Node hidden = group({textField("deep", "")});
  hidden.childrenUnreadable = true;
  const AXElement w = ax.addWindow(
      1, window("w", {nested(textField("at8", ""), 8), nested(textField("at9", ""), 9),
                      group({textField("twice", "first")}), textField("twice", "second"), hidden}));
  auto find = [&](const std::string& id) {
    // The search starts at depth 0 on the window and may go down axSearchDepthLimit levels; "at8"
    // is found and "at9" is not.
    return findDescendant(ax, w, "AXIdentifier", id, 0, axSearchDepthLimit);
  };
  EXPECT_TRUE(find("at8"));
  EXPECT_FALSE(find("at9"));
  EXPECT_FALSE(find("deep"));
  EXPECT_EQ(stringAttribute(ax, *find("twice"), "AXValue"), "first");
  EXPECT_EQ(findDescendant(ax, w, "AXRole", "AXWindow", 0, 8), w);  // the start element counts
}

// An empty name gives no anchor even when a folder shows, and the first filled panel in window
// order wins. For a custom dialog the name comes from its Name field and the folder stays empty
// even beside a pop-up. A title drift still reads, but a window lacking the signature does not.
TEST(ReadSaveAnchorTest, TheFirstDialogWithANameGivesFolderAndFileName) {
  struct Case {
    const char* what;
    Strategy strategy;
    std::vector<Node> windows;
    std::optional<SaveAnchor> expected;
  };
  const std::vector<Case> cases{
      {"stock panel",
       stock,
       {window("Save", {group({textField("saveAsNameTextField", "Mix")}), popup("Bounces")})},
       SaveAnchor{"Bounces", "Mix"}},
      {"empty name, folder shown",
       stock,
       {window("Save", {textField("saveAsNameTextField", ""), popup("Bounces")})},
       std::nullopt},
      {"no folder pop-up",
       stock,
       {window("Save", {textField("saveAsNameTextField", "Mix")})},
       SaveAnchor{"", "Mix"}},
      {"two filled panels",
       stock,
       {window("A", {textField("saveAsNameTextField", "one")}),
        window("B", {textField("saveAsNameTextField", "two")})},
       SaveAnchor{"", "one"}},
      {"custom dialog",
       custom,
       {window("Bounce Mix", {textField("Name", "Take 3"), textField("bncp", ""), popup("x")})},
       SaveAnchor{"", "Take 3"}},
      {"custom dialog with title drift",
       custom,
       {window("Bounce", {textField("Name", "Take 3"), textField("bncp", "")})},
       SaveAnchor{"", "Take 3"}},
      {"custom dialog not armable",
       custom,
       {window("Other", {textField("Name", "Take 3")})},
       std::nullopt},
      {"no windows", stock, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InMemoryAccessibility ax;
    ax.addApplication(1);
    for (const auto& w : c.windows) ax.addWindow(1, w);
    EXPECT_EQ(readSaveAnchor(ax, 1, c.strategy), c.expected);
    // Every read sets the 0.5-second messaging timeout, even when it finds nothing.
    EXPECT_EQ(ax.messagingTimeout(1), 0.5f);
  }
}

// A file URL becomes a percent-decoded path, so "My%20Song.als" reads as "My Song.als". A document
// that is not a URL is kept as it is. An AXMain that is not a boolean does not mark the main
// window. By title, the first window with a non-empty title is used, and no main window is needed.
TEST(ReadSessionTest, TheMainWindowGivesDocumentAndTitle) {
  struct Case {
    const char* what;
    Identity identity;
    std::vector<Node> windows;
    std::optional<SessionInfo> expected;
  };
  const auto session = [](std::optional<std::string> path, std::optional<std::string> title) {
    return std::optional(SessionInfo{std::move(path), std::move(title)});
  };
  const std::vector<Case> cases{
      {"file URL",
       Identity::axDocument,
       {window("Palette", {}), mainWindow("My Song", "file:///Users/me/My%20Song.als")},
       session("/Users/me/My Song.als", "My Song")},
      {"document that is no URL",
       Identity::axDocument,
       {mainWindow("Song", "not a url")},
       session("not a url", "Song")},
      {"main window without document",
       Identity::axDocument,
       {mainWindow("Song", std::nullopt)},
       session(std::nullopt, "Song")},
      {"AXMain that is not a boolean",
       Identity::axDocument,
       {mainWindow("Song", "/a.als", std::string("true"))},
       std::nullopt},
      {"no main window, by document", Identity::axDocument, {window("Song", {})}, std::nullopt},
      {"no main window, by title",
       Identity::windowTitle,
       {window("", {}), window("Song", {})},
       session(std::nullopt, "Song")},
      {"only untitled windows", Identity::windowTitle, {window("", {})}, std::nullopt},
      {"no windows", Identity::windowTitle, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InMemoryAccessibility ax;
    ax.addApplication(1);
    for (const auto& w : c.windows) ax.addWindow(1, w);
    EXPECT_EQ(readSession(ax, 1, c.identity), c.expected);
  }
}

class AccessibilityClientTest : public AccessibilityTest {};

// The same reads go through the client and the AX thread. Once the application is gone, both
// readers answer nothing instead of failing.
TEST_F(AccessibilityClientTest, ReadersRunOnTheAXThreadAndAnswerAfterAQuitAsNothing) {
  ax->addWindow(pid, mainWindow("Song", "/s.als"));
  EXPECT_EQ(runToEnd(client.readSession(pid, Identity::axDocument), executor),
            (SessionInfo{"/s.als", "Song"}));
  ax->removeApplication(pid);
  EXPECT_EQ(runToEnd(client.readSession(pid, Identity::axDocument), executor), std::nullopt);
  EXPECT_EQ(runToEnd(client.readSaveAnchor(pid, stock), executor), std::nullopt);
}

// Pid 99 answers only after six seconds. Its read gives nothing once the 0.5-second timeout
// passes, and the read queued behind it still answers. The 450 ms floor leaves room for timer
// slack, and the 4 s ceiling shows the delay was not waited out.
TEST_F(AccessibilityClientTest, AnUnresponsiveWorkstationHoldsEachCallForTheTimeOutOnly) {
  constexpr std::int32_t stuck = 99;
  ax->addApplication(stuck);
  ax->setResponseDelay(stuck, 6s);  // without our time-out, a call would wait all of it
  ax->addWindow(pid, mainWindow("Song", std::nullopt));
  const auto start = std::chrono::steady_clock::now();
  RunningTask<std::optional<SessionInfo>> slow(client.readSession(stuck, Identity::axDocument),
                                               executor);
  RunningTask<std::optional<SessionInfo>> next(client.readSession(pid, Identity::axDocument),
                                               executor);
  EXPECT_EQ(slow.wait(), std::nullopt);
  EXPECT_EQ(next.wait(), (SessionInfo{std::nullopt, "Song"}));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, 4s);
}

// Each block sleeps 20 ms before recording, so any overlap or reordering would show in `order`.
// Cancelling the second task does not stop its block: it still runs and returns 2.
TEST_F(AccessibilityClientTest, BlocksRunOneAtATimeInPostingOrderAndIgnoreCancellation) {
  std::vector<int> order;  // written on the AX thread only
  auto work = [&order](int id) {
    return [&order, id] {
      std::this_thread::sleep_for(20ms);
      order.push_back(id);
      return id;
    };
  };
  RunningTask<int> first(AXThread::shared().run(work(1)), executor);
  RunningTask<int> second(AXThread::shared().run(work(2)), executor);
  second.cancel();
  EXPECT_EQ(first.wait(), 1);
  EXPECT_EQ(second.wait(), 2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A read that throws on the thread reaches its caller; the thread goes on with the next block.
TEST_F(AccessibilityClientTest, AnErrorThrownOnTheThreadReachesTheWaitingTask) {
  RunningTask<int> failing(
      AXThread::shared().run([]() -> int { throw std::runtime_error("the element went away"); }),
      executor);
  RunningTask<int> next(AXThread::shared().run([] { return 2; }), executor);
  try {
    failing.wait();
    ADD_FAILURE() << "no error reached the caller";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the element went away");
  }
  // The thread goes on after a throwing block: the block queued behind it still runs and returns.
  EXPECT_EQ(next.wait(), 2);
}

// openSettings returns before anything opens; the workspace sees the accessibility settings URL
// only once the Qt event loop has run.
TEST_F(AccessibilityClientTest, OpenSettingsOpensTheAccessibilityPaneLaterOnTheMainThread) {
  client.openSettings();
  EXPECT_TRUE(workspace->opened().empty());
  ASSERT_TRUE(runEventLoopUntil([&] { return !workspace->opened().empty(); }));
  EXPECT_EQ(workspace->opened(),
            (std::vector<InMemoryWorkspace::Opened>{{accessibilitySettingsURL, true}}));
}

// The stream yields the current permission at once, then checks every two seconds of clock time
// and yields only changes. It begins at false, and ten seconds without a change give nothing.
// After the switch to true, the check at 12 s sees it: 1999 ms later nothing has come, and one
// more millisecond yields true.
TEST(TrustStreamTest, YieldsAtOnceThenOnlyChangesEveryTwoSecondsUntilTheConsumerStops) {
  auto executor = std::make_shared<ManualExecutor>();
  auto clock = std::make_shared<TestClock>(executor);
  auto ax = std::make_shared<InMemoryAccessibility>();
  auto client = makeLiveAccessibilityClient(ax, std::make_shared<InMemoryWorkspace>(executor),
                                            executor, executor, clock);
  struct Seen {
    std::vector<bool> values;
  };
  // The loop ends when next() returns no value, that is, once the stream finishes after its task
  // is cancelled.
  auto consume = [](AsyncStream<bool> stream, std::shared_ptr<Seen> seen) -> Task<> {
    while (auto v = co_await stream.next()) seen->values.push_back(*v);
  };
  auto seen = std::make_shared<Seen>();
  auto other = std::make_shared<Seen>();
  auto token = CancelToken::make();
  // Each consumer runs under its own token, so each stream can be stopped separately; the sleeper
  // count at the end shows that no poll is left waiting.
  spawn(consume(client.trustStream(), seen), TaskContext{executor, token});
  executor->runUntilIdle();
  EXPECT_EQ(seen->values, std::vector<bool>{false});

  clock->advance(Duration::seconds(10));
  EXPECT_EQ(seen->values, std::vector<bool>{false});
  ax->setTrusted(true);
  clock->advance(Duration::milliseconds(1999));
  EXPECT_EQ(seen->values, std::vector<bool>{false});
  clock->advance(Duration::milliseconds(1));
  EXPECT_EQ(seen->values, (std::vector<bool>{false, true}));

  // Every stream polls on its own and starts with the permission of its start.
  auto otherToken = CancelToken::make();
  spawn(consume(client.trustStream(), other), TaskContext{executor, otherToken});
  executor->runUntilIdle();
  // The second stream starts at t = 12 s with true, the permission at its own start; the switch to
  // false then reaches both streams at their next check, two seconds later.
  EXPECT_EQ(other->values, std::vector<bool>{true});
  ax->setTrusted(false);
  clock->advance(Duration::seconds(2));
  EXPECT_EQ(seen->values, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(other->values, (std::vector<bool>{true, false}));

  token->cancel();
  otherToken->cancel();
  executor->runUntilIdle();
  EXPECT_EQ(clock->sleeperCount(), 0u);
}

}  // namespace
}  // namespace trevio
