// One running application per user: the claim is a lock two starts cannot both take, and a
// later start hands its arguments over a local socket to the one that holds it. Each
// SingleInstance opens the lock file anew, so two of them in one process meet as two processes
// would; a later start's hand-over blocks, so it runs on a thread of its own while the running
// instance's event loop turns here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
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

// A connection made with system calls, as any process of the user can make one.
struct RawConnection {
  int fd = -1;
  explicit RawConnection(const QString& name) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~RawConnection() {
    if (fd >= 0) ::close(fd);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool send(const QByteArray& bytes) const {
    return ::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
  }
  // What the other end sent so far, without waiting.
  QByteArray received() const {
    char buffer[64];
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT | MSG_PEEK);
    return got > 0 ? QByteArray(buffer, got) : QByteArray();
  }
  // Whether the other end closed the connection.
  bool closedByPeer() const {
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
};

struct SingleInstanceTest : ::testing::Test {
  QTemporaryDir dir;
  QString name = dir.filePath("instance");
  Starts starts;  // the arguments of each later start, as the running instance received them
  std::vector<std::string> logged;

  // The running instance, which took the claim first.
  std::unique_ptr<SingleInstance> running = std::make_unique<SingleInstance>(name);
  void SetUp() override { ASSERT_EQ(running->claim(), Claim::taken); }
  void listen() { ASSERT_TRUE(running->listen()); }
  void ready() {
    running->ready([this](const QStringList& arguments) { starts.push_back(arguments); },
                   [this](const std::string& line) { logged.push_back(line); });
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
  // Its message has arrived, but nobody took it yet.
  ASSERT_TRUE(runEventLoopUntil([&] { return running->keptUntilReady() == 1; }));
  LaterStart second = start({"trevio://import/saved"});
  ASSERT_TRUE(runEventLoopUntil([&] { return running->keptUntilReady() == 2; }));
  runEventLoopFor(300ms);
  EXPECT_FALSE(first.ended());
  EXPECT_FALSE(second.ended());
  EXPECT_EQ(starts, Starts{});

  ready();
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
  // Kept, unanswered, as the quit begins during the launch.
  LaterStart waiting = start({"trevio://auth"});
  ASSERT_TRUE(runEventLoopUntil([&] { return running->keptUntilReady() == 1; }));
  // Queued, not yet accepted: the loop no longer turns.
  RawConnection queued(name);
  ASSERT_GE(queued.fd, 0);
  running->stop();
  EXPECT_FALSE(QFile::exists(name));
  EXPECT_TRUE(queued.closedByPeer());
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
  instance.instance->ready([&](const QStringList& arguments) { received.push_back(arguments); },
                           {});
  EXPECT_EQ(outcomeOf(other), HandOver::taken);
  EXPECT_EQ(received, Starts{&other == &waiting ? QStringList{"trevio://auth"}
                                                : QStringList{"trevio://import/saved"}});
  EXPECT_EQ(starts, Starts{});
}

// Only the claim's holder opens the socket, so that of a running instance is never removed; a
// socket nobody listens on was left by a crash and is replaced, and any other file at the name
// is not ours to remove.
TEST_F(SingleInstanceTest, OnlyTheClaimsHolderTakesTheSocketAndOneACrashLeftBehindIsReplaced) {
  {
    const int crashed = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, QFile::encodeName(name).constData());
    ASSERT_EQ(::bind(crashed, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(crashed);
  }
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

  // Not a socket: a person's file, say.
  running->stop();
  QFile file(name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("kept");
  file.close();
  EXPECT_FALSE(running->listen());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "kept");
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
    EXPECT_LT(clock.elapsed(), 15'000);  // not the 20 s a start waits by default
    EXPECT_EQ(running->claim(), Claim::taken);
  }
  EXPECT_EQ(starts, Starts{});
}

// The lock file is the user's runtime folder's, which no other user enters; still, what is
// there in its place is not followed or waited on. Without the lock, the socket alone keeps a
// second instance out: the first start takes it, later ones hand over to it.
TEST_F(SingleInstanceTest, WithoutALockTheSocketKeepsLaterStartsOut) {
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
    SingleInstance first(socket);
    EXPECT_EQ(first.claim(), Claim::unavailable);
    EXPECT_FALSE(first.claimProblem().empty());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(first.handOver({"trevio://auth"}, 20s), HandOver::becameInstance);
    EXPECT_LT(clock.elapsed(), 15'000);  // nothing runs, so nothing to wait for its limit
    ASSERT_TRUE(first.listen());
    Starts received;
    first.ready([&](const QStringList& arguments) { received.push_back(arguments); }, {});

    auto second = std::make_shared<SingleInstance>(socket);
    EXPECT_EQ(second->claim(), Claim::unavailable);
    auto outcome = std::async(
        std::launch::async, [second] { return second->handOver({"trevio://import/saved"}, 20s); });
    ASSERT_TRUE(
        runEventLoopUntil([&] { return outcome.wait_for(0s) == std::future_status::ready; }, 30s));
    EXPECT_EQ(outcome.get(), HandOver::taken);
    EXPECT_FALSE(second->listen());  // it is listened on
    EXPECT_EQ(received, Starts{{"trevio://import/saved"}});
  }
}

// A running instance whose lock file was removed (a cleaner of old temporary files, where the
// runtime folder is Qt's fallback in the temporary folder) still listens: the next start takes
// the new lock, and hands over to it rather than taking its socket. A socket file that is no
// longer the instance's is left to whoever made it.
TEST_F(SingleInstanceTest, ALiveSocketIsNeverTakenOver) {
  listen();
  ready();
  ASSERT_TRUE(QFile::remove(name + ".lock"));
  SingleInstance next(name);
  EXPECT_EQ(next.claim(), Claim::taken);
  auto outcome =
      std::async(std::launch::async, [&next] { return next.handOver({"trevio://auth"}, 20s); });
  ASSERT_TRUE(
      runEventLoopUntil([&] { return outcome.wait_for(0s) == std::future_status::ready; }, 30s));
  EXPECT_EQ(outcome.get(), HandOver::taken);
  EXPECT_FALSE(next.listen());
  runEventLoopFor(100ms);
  EXPECT_EQ(starts, Starts{{"trevio://auth"}});

  // Someone moved the running instance's socket away and another made one at the name.
  ASSERT_TRUE(QFile::rename(name, name + ".moved"));
  EXPECT_EQ(next.handOver({}, 20s), HandOver::becameInstance);
  ASSERT_TRUE(next.listen());
  running->stop();
  EXPECT_TRUE(QFile::exists(name));
  LaterStart later = start({"trevio://import/saved"});
  Starts received;
  next.ready([&](const QStringList& arguments) { received.push_back(arguments); }, {});
  EXPECT_EQ(outcomeOf(later), HandOver::taken);
  EXPECT_EQ(received, Starts{{"trevio://import/saved"}});
}

// A start ends at its limit saying that nobody answered, and tells the user to start TREVIO
// again: an instance that only then gets to what it sent (it was stopped, or still starting)
// must not act on it as well.
TEST_F(SingleInstanceTest, WhatAStartThatStoppedWaitingSentIsNotActedOn) {
  struct Case {
    const char* name;
    bool readyFirst;
  };
  for (const Case& c : {Case{"still starting", false}, Case{"its loop held", true}}) {
    SCOPED_TRACE(c.name);
    running.reset();
    running = std::make_unique<SingleInstance>(name);
    ASSERT_EQ(running->claim(), Claim::taken);
    starts.clear();
    logged.clear();
    listen();
    if (c.readyFirst) ready();
    LaterStart gaveUp = start({"trevio://auth"}, 500ms);
    if (c.readyFirst) {
      // The loop does not turn until the start has given up.
      ASSERT_EQ(gaveUp.outcome.wait_for(30s), std::future_status::ready);
      EXPECT_EQ(gaveUp.outcome.get(), HandOver::noAnswer);
    } else {
      EXPECT_EQ(outcomeOf(gaveUp), HandOver::noAnswer);
    }
    if (!c.readyFirst) ready();
    // A start of an earlier version sends and goes without waiting: it is served.
    {
      RawConnection earlier(name);
      ASSERT_TRUE(earlier.send("trevio://import/saved\n\n"));
    }
    ASSERT_TRUE(runEventLoopUntil([&] { return !starts.empty() && !logged.empty(); }));
    runEventLoopFor(200ms);  // room for what should not come
    EXPECT_EQ(starts, Starts{{"trevio://import/saved"}});
    EXPECT_EQ(logged, std::vector<std::string>{"A later start stopped waiting for an answer before "
                                               "its 1 argument(s) could be taken: not acted on"});
  }
}

// Any process of the user can connect. Connections that send nothing are closed after a while,
// and of too many at once the one silent longest makes room, so that a later start is never
// shut out.
TEST_F(SingleInstanceTest, ConnectionsThatSendNothingShutNoStartOut) {
  listen();
  ready();
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (std::size_t i = 0; i < 3 * SingleInstance::kMaxConnections; ++i) {
    silent.push_back(std::make_unique<RawConnection>(name));
    ASSERT_GE(silent.back()->fd, 0) << i;
    QCoreApplication::processEvents();  // accepted, as the instance's loop would
  }
  LaterStart during = start({"trevio://auth"});
  EXPECT_EQ(outcomeOf(during), HandOver::taken);
  const auto closed = [&] {
    return std::count_if(silent.begin(), silent.end(),
                         [](const auto& c) { return c->closedByPeer(); });
  };
  // The first ones made room for later ones.
  EXPECT_GE(closed(), std::ptrdiff_t(2 * SingleInstance::kMaxConnections) - 1);
  EXPECT_TRUE(runEventLoopUntil([&] { return closed() == std::ptrdiff_t(silent.size()); }, 60s))
      << closed();
  LaterStart after = start({"trevio://import/saved"});
  EXPECT_EQ(outcomeOf(after), HandOver::taken);
  EXPECT_EQ(starts, (Starts{{"trevio://auth"}, {"trevio://import/saved"}}));
}

// Connections the loop has not read yet may hold a whole start: those that said something are
// not the silent ones that make room, even where more than the cap arrive before the loop turns.
TEST_F(SingleInstanceTest, StartsNotReadYetAreNotClosedToMakeRoom) {
  listen();
  ready();
  RawConnection waiting(name);
  ASSERT_TRUE(waiting.send(QByteArrayLiteral("\0waits\ntrevio://auth\n\n")));
  {
    RawConnection earlier(name);  // sends and goes
    ASSERT_TRUE(earlier.send("trevio://import/saved\n\n"));
  }
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (std::size_t i = 0; i < SingleInstance::kMaxConnections + 8; ++i) {
    silent.push_back(std::make_unique<RawConnection>(name));
    ASSERT_GE(silent.back()->fd, 0) << i;
  }
  silent.resize(silent.size() / 2);  // and some that went without a word
  EXPECT_TRUE(runEventLoopUntil([&] { return starts.size() == 2; }));
  EXPECT_EQ(starts, (Starts{{"trevio://auth"}, {"trevio://import/saved"}}));
  EXPECT_TRUE(runEventLoopUntil([&] { return waiting.received() == "taken\n"; }));
}

// Out of descriptors, the system cannot hand over a connection: the socket stays, and the
// connection is taken once it can be.
TEST_F(SingleInstanceTest, AnAcceptThatFailsIsTriedAgain) {
#if __has_feature(address_sanitizer)
  // Their runtime opens a pipe to check a type it meets for the first time, and reports a fault
  // where none is while no descriptor is left.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  listen();
  ready();
  RawConnection waiting(name);
  ASSERT_GE(waiting.fd, 0);
  ASSERT_TRUE(waiting.send("trevio://auth\n\n"));

  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit lowered = limit;
  lowered.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  runEventLoopFor(300ms);
  const bool listening = QFile::exists(name);
  const Starts whileOut = starts;
  for (const int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  EXPECT_TRUE(listening);
  EXPECT_EQ(whileOut, Starts{});
  EXPECT_TRUE(runEventLoopUntil([&] { return !starts.empty(); }, 30s));
  EXPECT_EQ(starts, Starts{{"trevio://auth"}});
  EXPECT_TRUE(runEventLoopUntil([&] { return waiting.received() == "taken\n"; }));
  LaterStart later = start({"trevio://import/saved"});
  EXPECT_EQ(outcomeOf(later), HandOver::taken);
}

TEST_F(SingleInstanceTest, OversizedOrUnfinishedMessagesDeliverNothingOfTheirTail) {
  listen();
  ready();
  const auto send = [&](const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(20'000));
    socket.write(bytes);
    socket.waitForBytesWritten(20'000);
    socket.disconnectFromServer();
  };
  send(QByteArray(SingleInstance::kMaxMessageBytes + 10, 'a') + "\n\n");
  send("trevio://import/sav");  // nothing whole: not a start without arguments
  // A start that waits for the answer and was ended before its message was whole.
  send(QByteArray("\0waits\ntrevio://import/saved\n", 29));
  send("trevio://auth\ntrevio://import/sav");  // broken off mid-line
  // All were queued together: the others are read along with the one that is whole.
  ASSERT_TRUE(runEventLoopUntil([&] { return !starts.empty(); }));
  runEventLoopFor(300ms);  // room for what should not come
  EXPECT_EQ(starts, Starts{QStringList{"trevio://auth"}});
}

}  // namespace
}  // namespace trevio
