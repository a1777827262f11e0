/*
 * Checks the UDP bridge clients against FakeBridge, a loopback socket served on its own thread. It
 * records each request and answers through a Reply function that can delay, send replies from
 * impostor sockets first, or send a late reply to the previous request's sender. The tests cover
 * version and snapshot replies, which senders are heard, the checks on snapshot files, timeouts,
 * keeping each reply with its own request, the port probe and the script-on-disk check. Last, the
 * shipped remote script is run under python3 with stub framework modules. Reads that could hang or
 * use up memory or stack run in a child process.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "app/observation/BridgeSocket.h"
#include "app/observation/LiveBridgeClients.h"
#include "app/observation/RemoteScriptInstaller.h"
#include "tests/app/observation/ObservationTesting.h"
#include "tests/support/core/InChildProcess.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using namespace trevio::testing;

// A UDP socket bound to `port` (0: an ephemeral one) of `address`; answers the socket and its
// port.
std::pair<int, std::uint16_t> boundSocket(in_addr_t address, std::uint16_t port = 0) {
  // A failed bind is only reported through EXPECT, and getsockname then reads back the port the
  // system chose when `port` is 0.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  bound.sin_addr.s_addr = htonl(address);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return {fd, ntohs(bound.sin_port)};
}

// A UDP socket on loopback playing the bridge: each request is answered by `reply` (after an
// optional delay) or left unanswered. Impostors answer too, before the bridge: one from
// another port of the bridge's address, one from the bridge's port on another loopback
// address. An answer may first send the previous request a reply it never got in time.
class FakeBridge {
 public:
  // bytes is the reply to this request, and none leaves it unanswered. The delay comes before
  // every send. fromImpostors goes out from both impostor sockets before the real reply.
  // lateToThePrevious goes from the bridge's own socket to the sender of the request before this
  // one.
  struct Answer {
    std::optional<std::string> bytes;
    std::chrono::milliseconds delay{0};
    std::optional<std::string> fromImpostors;
    std::optional<std::string> lateToThePrevious;
  };
  using Reply = std::function<std::optional<Answer>(const std::string& request, int index)>;

  explicit FakeBridge(Reply reply) : reply_(std::move(reply)) {
    // The first impostor shares the bridge's address on another port; the second shares its port
    // on INADDR_LOOPBACK + 1, that is, 127.0.0.2.
    std::tie(fd_, port_) = boundSocket(INADDR_LOOPBACK);
    impostors_ = {boundSocket(INADDR_LOOPBACK).first,
                  boundSocket(INADDR_LOOPBACK + 1, port_).first};
    thread_ = std::thread([this] { serve(); });
  }
  // serve() polls with a 20 ms timeout, so it sees stopping_ within about that long and join()
  // returns.
  ~FakeBridge() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
    for (const int impostor : impostors_) ::close(impostor);
  }

  BridgeEndpoint endpoint() const { return {"127.0.0.1", port_}; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // The answer is sent on this same thread, so a delayed answer holds back later requests until it
  // is sent. Datagrams longer than 2048 bytes are cut.
  void serve() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[2048];
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
      if (n < 0) continue;
      const std::string request(buffer, static_cast<std::size_t>(n));
      int index = 0;
      {
        // The request list is locked because requests() reads it from the test thread; peers_ is
        // touched only here.
        std::lock_guard lock(mutex_);
        index = static_cast<int>(requests_.size());
        requests_.push_back(request);
      }
      peers_.push_back(peer);
      auto answer = reply_(request, index);
      if (!answer) continue;
      std::this_thread::sleep_for(answer->delay);
      auto sendTo = [](int fd, const std::string& bytes, const sockaddr_in& to) {
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
      };
      auto send = [&](int fd, const std::string& bytes) { sendTo(fd, bytes, peer); };
      // The previous request's sender is at index size − 2, so the late reply reaches the address
      // it came from; the first request has none.
      if (answer->lateToThePrevious && peers_.size() > 1) {
        sendTo(fd_, *answer->lateToThePrevious, peers_[peers_.size() - 2]);
      }
      if (answer->fromImpostors) {
        for (const int impostor : impostors_) send(impostor, *answer->fromImpostors);
      }
      if (answer->bytes) send(fd_, *answer->bytes);
    }
  }

  Reply reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> impostors_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<sockaddr_in> peers_;  // of the requests, on the serving thread only
  std::thread thread_;
};

FakeBridge::Reply always(std::string bytes) {
  return [bytes](const std::string&, int) { return FakeBridge::Answer{bytes, 0ms, {}, {}}; };
}

FakeBridge::Reply silent() {
  return [](const std::string&, int) { return std::optional<FakeBridge::Answer>(); };
}

// A port nothing listens on.
std::uint16_t freePort() {
  FakeBridge probe(silent());
  return probe.endpoint().port;
}

// run() drives a task to its end on the main executor; writeSnapshot writes a file into the
// temporary folder and returns its path.
class BridgeTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> task) {
    return runToEnd(std::move(task), executor);
  }
  std::string writeSnapshot(const std::string& name, const std::string& json) {
    std::ofstream(folder / name) << json;
    return folder / name;
  }

  std::shared_ptr<QtMainExecutor> executor = mainExecutor();
  TempFolder folder;
};

// Both clients accept only a JSON object whose "v" is an integer. The last reply is a 14-byte
// head, 284 x's and a 2-byte tail, 300 bytes in all; cut to 256 bytes, it is no longer valid JSON.
TEST_F(BridgeTest, VersionRepliesAreReadByBothClients) {
  struct Case {
    std::string reply;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases{
      {R"({"v":3})", 3},
      {R"({"v":3,"name":"TREVIO"})", 3},
      {R"({})", std::nullopt},
      {R"({"v":null})", std::nullopt},
      {R"({"v":"3"})", std::nullopt},
      {R"([3])", std::nullopt},
      {"not json", std::nullopt},
      // Valid JSON of 300 bytes, cut to the 256-byte buffer.
      {R"({"v":3,"pad":")" + std::string(300 - 16, 'x') + R"("})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeBridge bridge(always(c.reply));
    EXPECT_EQ(run(makeLiveAbletonBridgeClient(bridge.endpoint()).probeVersion()), c.expected);
    EXPECT_EQ(run(makeLiveBridgeProbeClient(bridge.endpoint(), {}, executor).probeVersion()),
              c.expected);
    // Each client sends exactly one "version" request per probe.
    EXPECT_EQ(bridge.requests(), (std::vector<std::string>{"version", "version"}));
  }
}

// The reply's extra keys are ignored. Tempo 120.5 rounds to 121, the padded scale name is trimmed
// and joined with the root note as "A minor", and the plugin list is kept as JSON. The file is not
// removed after reading.
TEST_F(BridgeTest, ASnapshotReplyNamesTheFileThatIsDecodedAndLeftInPlace) {
  const std::string file = writeSnapshot(
      "snap.json",
      R"({"tempo":120.5,"scale_name":" Minor ","root_note":9,"plugins":[{"name":"Serum"}]})");
  FakeBridge bridge(always(R"({"file":")" + file + R"(","extra":1})"));
  const auto metadata = run(makeLiveAbletonBridgeClient(bridge.endpoint()).snapshot());
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->bpm, 121);
  EXPECT_EQ(metadata->key, "A minor");
  EXPECT_EQ(metadata->plugins, JSONValue::decode(nlohmann::json::parse(R"([{"name":"Serum"}])")));
  EXPECT_EQ(bridge.requests(), std::vector<std::string>{"snapshot"});
  EXPECT_TRUE(std::filesystem::exists(file));
}

// A missing file, a tempo of the wrong type, a non-string file, a reply without "file" and a
// truncated reply each give nothing.
TEST_F(BridgeTest, UnusableSnapshotRepliesGiveNothing) {
  const std::string wrongTypes = writeSnapshot("bad.json", R"({"tempo":"fast"})");
  const std::vector<std::string> replies{
      R"({"file":")" + folder / "missing.json" + R"("})",
      R"({"file":")" + wrongTypes + R"("})",
      R"({"file":42})",
      R"({"path":"/tmp/x"})",
      "{\"file\":",
  };
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply);
    FakeBridge bridge(always(reply));
    EXPECT_EQ(BridgeSocket::fetchSnapshot(bridge.endpoint()), std::nullopt);
  }
}

// The impostors answer {"v":9} before the bridge answers 3; only the bridge's address and port
// count, so with only impostors answering, the request times out with nothing.
TEST_F(BridgeTest, OnlyTheBridgesOwnAddressAndPortAreHeard) {
  FakeBridge crowded([](const std::string&, int) {
    return FakeBridge::Answer{R"({"v":3})", 0ms, R"({"v":9})", {}};
  });
  EXPECT_EQ(BridgeSocket::fetchVersion(crowded.endpoint()), 3);
  FakeBridge impostorsOnly([](const std::string&, int) {
    return FakeBridge::Answer{std::nullopt, 0ms, R"({"v":9})", {}};
  });
  EXPECT_EQ(BridgeSocket::fetchVersion(impostorsOnly.endpoint()), std::nullopt);
}

// A file of exactly 8 MiB is read and one byte more is not. A FIFO, /dev/zero and a directory are
// refused, and so, when running as root, is a file owned by another user.
TEST_F(BridgeTest, OnlyThisUsersRegularSnapshotFilesUpToTheLimitAreRead) {
  constexpr std::size_t limit = 8 * 1024 * 1024;
  auto sized = [&](const std::string& name, std::size_t size) {
    const std::string head = R"({"tempo":120,"pad":")";
    // The head, the padding and the closing `"}` together make the file exactly `size` bytes long.
    return writeSnapshot(name, head + std::string(size - head.size() - 2, 'x') + "\"}");
  };
  const std::string fifo = folder / "snapshot.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file;
    bool read;
  };
  std::vector<Case> cases{
      {sized("limit.json", limit), true},
      {sized("over.json", limit + 1), false},
      {fifo, false},
      {"/dev/zero", false},
      {folder.path(), false},
  };
  // Only root can give a file to another owner, so this case exists only then.
  if (::geteuid() == 0) {
    const std::string foreign = writeSnapshot("foreign.json", R"({"tempo":120})");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({foreign, false});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    FakeBridge bridge(always(nlohmann::json{{"file", c.file}}.dump()));
    // In a process of its own, where a read that never ends is cut by the alarm and one that
    // takes all memory by the address-space limit.
    testing::expectInChildProcess([&] {
      ::alarm(20);
      testing::limitAddressSpaceGrowth();
      const auto start = std::chrono::steady_clock::now();
      const bool read = BridgeSocket::fetchSnapshot(bridge.endpoint()).has_value();
      // A refusal comes at once, with room for a busy machine.
      return read == c.read && (read || std::chrono::steady_clock::now() - start < 2s);
    });
  }
}

// A snapshot file nested too deeply gives no snapshot, like any file that is not valid JSON,
// instead of overflowing the stack: in a process of its own with a small stack.
TEST_F(BridgeTest, ASnapshotFileNestedTooDeeplyGivesNoSnapshot) {
  const std::string file =
      writeSnapshot("deep.json", R"({"tempo":120,"plugins":)" + testing::nestedJSON(100'000) + "}");
  FakeBridge bridge(always(nlohmann::json{{"file", file}}.dump()));
  testing::expectInChildProcess(
      [&] { return BridgeSocket::fetchSnapshot(bridge.endpoint()) == std::nullopt; });
}

// Every try waits its time out; a loaded machine may add to a wait but never take from it, so
// the quickest of a few tries stays below the bound unless the request waits longer itself.
TEST_F(BridgeTest, NobodyAnsweringGivesNothingAfterTheRequestsTimeOut) {
  FakeBridge bridge(silent());
  struct Case {
    const char* name;
    std::function<bool()> answersNothing;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds below;
  };
  const Case cases[] = {
      {"version", [&] { return !BridgeSocket::fetchVersion(bridge.endpoint()); }, 390ms, 700ms},
      {"snapshot", [&] { return !BridgeSocket::fetchSnapshot(bridge.endpoint()); }, 740ms, 1100ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto quickest = std::chrono::steady_clock::duration::max();
    // At most five tries, stopping as soon as one falls under the bound; every try must still wait
    // at least the lower bound.
    for (int attempt = 0; attempt < 5 && quickest >= c.below; ++attempt) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(c.answersNothing());
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_GE(took, c.atLeast);
      quickest = std::min(quickest, took);
    }
    EXPECT_LT(quickest, c.below);
  }
}

// The first request gets no answer and times out. The second request's answer first sends {"v":1}
// to the first request's sender, then {"v":2}; the second fetch must take 2 and not the late
// reply.
TEST_F(BridgeTest, EveryRequestReadsOnlyItsOwnReply) {
  // The first reply comes after its request gave up, just before the next request's own: the
  // next request never sees it.
  FakeBridge late([](const std::string&, int index) -> std::optional<FakeBridge::Answer> {
    if (index == 0) return std::nullopt;
    return FakeBridge::Answer{R"({"v":2})", 0ms, {}, R"({"v":1})"};
  });
  EXPECT_EQ(BridgeSocket::fetchVersion(late.endpoint()), std::nullopt);
  EXPECT_EQ(BridgeSocket::fetchVersion(late.endpoint()), 2);

  // Two snapshots at once: each reply goes back to its own request's socket.
  const std::string slow = writeSnapshot("slow.json", R"({"tempo":90})");
  const std::string fast = writeSnapshot("fast.json", R"({"tempo":140})");
  // Request 0 names the 90 BPM file and is answered 200 ms late; request 1 names the 140 BPM file
  // and is answered at once. Each task must still get its own file.
  FakeBridge both([&](const std::string&, int index) {
    return FakeBridge::Answer{
        R"({"file":")" + (index == 0 ? slow : fast) + R"("})", index == 0 ? 200ms : 0ms, {}, {}};
  });
  auto client = makeLiveAbletonBridgeClient(both.endpoint());
  RunningTask<std::optional<AbletonSessionMetadata>> first(client.snapshot(), executor);
  // Waiting until the first request has arrived fixes it as index 0, the delayed one, before the
  // second is sent.
  ASSERT_TRUE(runEventLoopUntil([&] { return both.requests().size() == 1; }));
  RunningTask<std::optional<AbletonSessionMetadata>> second(client.snapshot(), executor);
  EXPECT_EQ(first.wait()->bpm, 90);
  EXPECT_EQ(second.wait()->bpm, 140);
}

TEST_F(BridgeTest, ThePortProbeTellsWhetherAnyoneHoldsThePort) {
  auto probe = [&](std::uint16_t port) {
    return run(makeLiveBridgeProbeClient({"127.0.0.1", port}, {}, executor).portResponding());
  };
  {
    FakeBridge holder(silent());  // bound to 127.0.0.1
    EXPECT_TRUE(probe(holder.endpoint().port));
  }
  const auto [any, port] = boundSocket(INADDR_ANY);  // every interface, loopback included
  EXPECT_TRUE(probe(port));
  ::close(any);
  EXPECT_FALSE(probe(freePort()));
}

// Only the user library is given; the check turns true once the script's folder exists under
// Remote Scripts there.
TEST_F(BridgeTest, TheScriptIsOnDiskOnceItsFolderIsInTheUserLibrary) {
  const SystemFolders folders{.applications = {}, .userLibrary = folder / "User Library"};
  auto client = makeLiveBridgeProbeClient({}, folders, executor);
  EXPECT_FALSE(client.scriptOnDisk());
  std::filesystem::create_directories(folder / "User Library/Remote Scripts/TREVIO");
  EXPECT_TRUE(client.scriptOnDisk());
}

// The shipped Remote Script, run by Python with a stand-in for Live's framework and a fake
// Live set, answers the system's own requests.
TEST_F(BridgeTest, TheShippedRemoteScriptAnswersTheProtocol) {
  // The harness stubs the framework modules and serves a fake set. It binds the bridge to port 0,
  // prints the port it got, and calls update_display every 10 ms until stdin becomes readable,
  // then disconnects.
  const QString python = QStandardPaths::findExecutable("python3");
  if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
  const std::string harness = R"PY(
import sys, types
framework = types.ModuleType("_Framework")
control_surface = types.ModuleType("_Framework.ControlSurface")
class Device:
    def __init__(self, name, class_name):
        self.name, self.class_name = name, class_name
class Track:
    def __init__(self, name, devices):
        self.name, self.devices = name, devices
class Song:
    tempo = 120.5
    scale_name = "Minor"
    root_note = 9
    tracks = [Track("Bass", [Device("Serum", "PluginDevice"), Device("EQ Eight", "Eq8")])]
    return_tracks = [Track("A-Reverb", [Device("Valhalla", "AuPluginDevice")])]
    master_track = Track("Main", [])
class ControlSurface:
    def __init__(self, c_instance): pass
    def song(self): return Song()
    def update_display(self): pass
    def disconnect(self): pass
control_surface.ControlSurface = ControlSurface
sys.modules["_Framework"] = framework
sys.modules["_Framework.ControlSurface"] = control_surface
sys.path.insert(0, sys.argv[1])
import TREVIO.trevio_bridge as bridge
bridge.PORT = 0
import TREVIO
surface = TREVIO.create_instance(None)
print(surface._server.port, flush=True)
import select, time
while not select.select([sys.stdin], [], [], 0.01)[0]:
    surface.update_display()
surface.disconnect()
)PY";
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("TMPDIR", QString::fromStdString(folder.path()));  // where the snapshot goes
  process.setProcessEnvironment(env);
  process.start(python, {"-c", QString::fromStdString(harness),
                         QStringLiteral(TREVIO_SOURCE_DIR "/resources")});
  // Python starts slowly on a loaded machine (the sanitizer build runs beside it).
  ASSERT_TRUE(process.waitForReadyRead(60'000)) << process.readAllStandardError().toStdString();
  // The first line of output is the port; 0 would mean the script printed nothing usable.
  const auto port = static_cast<std::uint16_t>(process.readLine().trimmed().toUInt());
  ASSERT_NE(port, 0);
  const BridgeEndpoint endpoint{"127.0.0.1", port};

  // The version the script answers must equal the version read from the bundled resources.
  EXPECT_EQ(BridgeSocket::fetchVersion(endpoint),
            readBundledScriptVersion({.resources = TREVIO_SOURCE_DIR "/resources"}));
  const auto metadata = BridgeSocket::fetchSnapshot(endpoint);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->bpm, 121);
  EXPECT_EQ(metadata->key, "A minor");
  // Only devices of the two plugin classes are listed, each with its track; the Eq8 device and the
  // empty master track add nothing.
  EXPECT_EQ(metadata->plugins,
            JSONValue::decode(nlohmann::json::parse(R"([{"name":"Serum","track":"Bass"},)"
                                                    R"({"name":"Valhalla","track":"A-Reverb"}])")));
  // A request the script does not know gets no reply within 0.2 seconds.
  EXPECT_EQ(BridgeSocket::request("hello", 256, "127.0.0.1", port, 0.2), std::nullopt);

  // Closing stdin makes it readable at end of file, which ends the harness loop so the script
  // disconnects and Python exits with code 0.
  process.closeWriteChannel();
  EXPECT_TRUE(process.waitForFinished(30'000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace trevio
