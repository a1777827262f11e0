// One running application per user: the claim is a lock two starts cannot both take, and a
// later start hands its arguments over a local socket to the one that holds it. Each
// SingleInstance opens the lock file anew, so two of them in one process meet as two processes
// would; a later start's hand-over blocks, so it runs on a thread of its own while the running
// instance's event loop turns here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "app/shell/SingleInstance.h"
#include "tests/support/app/EventLoop.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopFor;
using testing::runEventLoopUntil;
using Claim = SingleInstance::Claim;
using HandOver = SingleInstance::HandOver;
using Starts = std::vector<QStringList>;

struct SingleInstanceTest : ::testing::Test {
  QTemporaryDir dir;
  QString name = dir.filePath("instance");
  Starts starts;  // the arguments of each later start, as the running instance received them

  // The running instance, which took the claim first.
  std::unique_ptr<SingleInstance> running = std::make_unique<SingleInstance>(name);
  void SetUp() override { ASSERT_EQ(running->claim(), Claim::taken); }
  void listen() { ASSERT_TRUE(running->listen()); }
  void ready() {
    running->ready([this](const QStringList& arguments) { starts.push_back(arguments); });
  }

  // A later start handing `arguments` over on a thread of its own, as its own process would.
  struct LaterStart {
    std::shared_ptr<SingleInstance> instance;
    std::future<HandOver> outcome;
    bool ended() const { return outcome.wait_for(0s) == std::future_status::ready; }
  };
  LaterStart start(QStringList arguments, std::chrono::milliseconds limit = 20s) {
    auto instance = std::make_shared<SingleInstance>(name);
    EXPECT_EQ(instance->claim(), Claim::heldByAnother);
    auto outcome = std::async(std::launch::async, [instance, arguments, limit] {
      return instance->handOver(arguments, limit);
    });
    return {instance, std::move(outcome)};
  }
  HandOver outcomeOf(LaterStart& later) {
    EXPECT_TRUE(runEventLoopUntil([&] { return later.ended(); }, 30s));
    return later.outcome.get();
  }
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheRunningOneInOrder) {
  listen();
  ready();
  LaterStart first = start({"trevio://open?path=~/Music", "trevio://auth"});
  EXPECT_EQ(outcomeOf(first), HandOver::taken);
  EXPECT_EQ(starts, (Starts{{"trevio://open?path=~/Music", "trevio://auth"}}));

  // A start without addresses still counts as a start.
  LaterStart second = start({});
  EXPECT_EQ(outcomeOf(second), HandOver::taken);
  LaterStart third = start({"trevio://import/saved"});
  EXPECT_EQ(outcomeOf(third), HandOver::taken);
  EXPECT_EQ(
      starts,
      (Starts{{"trevio://open?path=~/Music", "trevio://auth"}, {}, {"trevio://import/saved"}}));
}

// Of many starts at once, exactly one holds the claim; the others find it held.
TEST_F(SingleInstanceTest, OfStartsAtOnceOnlyOneTakesTheClaimAndItsEndFreesIt) {
  running.reset();
  std::vector<std::unique_ptr<SingleInstance>> starts;
  for (int i = 0; i < 16; ++i) starts.push_back(std::make_unique<SingleInstance>(name));
  std::atomic<bool> go = false;
  std::vector<std::future<Claim>> claims;
  for (auto& instance : starts) {
    claims.push_back(std::async(std::launch::async, [&go, &instance] {
      while (!go) std::this_thread::yield();
      return instance->claim();
    }));
  }
  go = true;
  int taken = 0;
  std::size_t holder = 0;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const Claim claim = claims[i].get();
    EXPECT_NE(claim, Claim::unavailable);
    if (claim == Claim::taken) {
      ++taken;
      holder = i;
    }
  }
  ASSERT_EQ(taken, 1);

  // Trying again changes nothing while the holder lives; once it has gone, the next one takes it.
  const std::size_t next = (holder + 1) % starts.size();
  EXPECT_EQ(starts[next]->claim(), Claim::heldByAnother);
  starts[holder].reset();
  EXPECT_EQ(starts[next]->claim(), Claim::taken);
  EXPECT_TRUE(QFile::exists(name + ".lock"));  // never removed: see the claim
}

// The running instance listens before its launch is done; what arrives meanwhile is taken
// only once it is ready, in order, and each start's arguments reach it once.
TEST_F(SingleInstanceTest, WhatArrivesWhileTheInstanceStartsIsGivenOnceItIsReady) {
  listen();
  LaterStart first = start({"trevio://auth"});
  ASSERT_TRUE(runEventLoopUntil([&] { return !first.ended() && QFile::exists(name); }));
  runEventLoopFor(300ms);  // its message has arrived, but nobody took it yet
  EXPECT_FALSE(first.ended());
  LaterStart second = start({"trevio://import/saved"});
  runEventLoopFor(300ms);
  EXPECT_FALSE(second.ended());
  EXPECT_EQ(starts, Starts{});

  ready();
  // A message a loaded machine had not read yet arrives now, and is taken as it comes.
  ASSERT_TRUE(runEventLoopUntil([&] { return starts.size() >= 2; }));
  EXPECT_EQ(starts, (Starts{{"trevio://auth"}, {"trevio://import/saved"}}));
  EXPECT_EQ(outcomeOf(first), HandOver::taken);
  EXPECT_EQ(outcomeOf(second), HandOver::taken);
  runEventLoopFor(100ms);
  EXPECT_EQ(starts.size(), 2u);
}

// A start while the instance quits: the instance takes nothing more, and the start becomes the
// instance once the other has gone, with its own arguments still its own.
TEST_F(SingleInstanceTest, AStartWhileTheInstanceQuitsBecomesTheInstanceOnceItHasGone) {
  listen();
  ready();
  // Arrived while the event loop no longer turned: it is waiting for an answer as the quit
  // begins.
  LaterStart waiting = start({"trevio://auth"});
  std::this_thread::sleep_for(200ms);
  running->stop();
  EXPECT_FALSE(QFile::exists(name));
  LaterStart after = start({"trevio://import/saved"});
  runEventLoopFor(300ms);
  EXPECT_FALSE(waiting.ended());
  EXPECT_FALSE(after.ended());

  running.reset();  // the process has ended
  ASSERT_TRUE(runEventLoopUntil([&] { return waiting.ended() || after.ended(); }));
  LaterStart& instance = waiting.ended() ? waiting : after;
  LaterStart& other = waiting.ended() ? after : waiting;
  EXPECT_EQ(instance.outcome.get(), HandOver::becameInstance);
  EXPECT_FALSE(other.ended());  // one claim: the other waits for it to listen

  Starts received;
  ASSERT_TRUE(instance.instance->listen());
  instance.instance->ready([&](const QStringList& arguments) { received.push_back(arguments); });
  EXPECT_EQ(outcomeOf(other), HandOver::taken);
  EXPECT_EQ(received, Starts{&other == &waiting ? QStringList{"trevio://auth"}
                                                : QStringList{"trevio://import/saved"}});
  EXPECT_EQ(starts, Starts{});
}

// Only the claim's holder opens the socket, so that of a running instance is never removed.
TEST_F(SingleInstanceTest, OnlyTheClaimsHolderTakesTheSocketAndOneACrashLeftBehindIsReplaced) {
  QFile stale(name);  // what a crashed instance left: a file nobody listens on
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  SingleInstance later(name);
  EXPECT_EQ(later.claim(), Claim::heldByAnother);
  EXPECT_FALSE(later.listen());
  EXPECT_TRUE(QFile::exists(name));

  listen();
  ready();
  EXPECT_FALSE(later.listen());
  LaterStart start1 = start({"trevio://auth"});
  EXPECT_EQ(outcomeOf(start1), HandOver::taken);
  EXPECT_EQ(starts, Starts{{"trevio://auth"}});
}

// A running instance that never answers (it hangs, or is stopped) holds a later start only as
// long as its limit, and never lets it run as a second instance.
TEST_F(SingleInstanceTest, AnInstanceThatNeverAnswersHoldsALaterStartOnlyForItsLimit) {
  struct Case {
    const char* name;
    bool listening;
  };
  for (const Case& c : {Case{"no socket yet", false}, Case{"listening, never ready", true}}) {
    SCOPED_TRACE(c.name);
    if (c.listening) listen();
    QElapsedTimer clock;
    clock.start();
    LaterStart later = start({"trevio://auth"}, 700ms);
    EXPECT_EQ(outcomeOf(later), HandOver::noAnswer);
    EXPECT_GE(clock.elapsed(), 690);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(running->claim(), Claim::taken);
  }
  EXPECT_EQ(starts, Starts{});
}

// The lock file is the user's runtime folder's, which no other user enters; still, what is
// there in its place is not followed or waited on.
TEST_F(SingleInstanceTest, ALockFileThatIsNoFileIsSaidAndNotWaitedOn) {
  running.reset();
  struct Case {
    const char* name;
    std::function<void(const QString& path)> make;
  };
  const Case cases[] = {
      {"a link", [](const QString& path) { QFile::link("/dev/null", path); }},
      {"a named pipe", [](const QString& path) { ::mkfifo(QFile::encodeName(path), 0600); }},
      {"a folder", [](const QString& path) { QDir().mkdir(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString socket = dir.filePath(QString::fromUtf8(c.name).replace(' ', '-'));
    c.make(socket + ".lock");
    SingleInstance instance(socket);
    EXPECT_EQ(instance.claim(), Claim::unavailable);
    EXPECT_FALSE(instance.claimProblem().empty());
    EXPECT_FALSE(instance.listen());
  }
}

TEST_F(SingleInstanceTest, OversizedOrUnfinishedMessagesDeliverNothingOfTheirTail) {
  listen();
  ready();
  const auto send = [&](const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(bytes);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
  };
  send(QByteArray(SingleInstance::kMaxMessageBytes + 10, 'a') + "\n\n");
  send("trevio://auth\ntrevio://import/sav");  // broken off mid-line
  send("trevio://import/sav");                 // nothing whole: not a start without arguments
  runEventLoopFor(300ms);
  EXPECT_EQ(starts, Starts{QStringList{"trevio://auth"}});
}

}  // namespace
}  // namespace trevio
