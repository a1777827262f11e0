// Runs the shipped `trevio` idle (signed out, no window) beside a peer Qt tray application
// started the same way, in the same run, and prints what each costs while nothing happens:
// CPU time (utime + stime, children included) and wake-ups (voluntary and involuntary context
// switches of every thread), with our figures as ratios of the peer's. Each program gets a
// fresh home folder, the offscreen display platform, no session bus and a private network
// namespace (so it needs root, like `unshare -n`). Rounds alternate which program starts
// first; the median of the rounds is printed last.
//
//   build/ci/bench/idle_benchmark [--seconds N] [--warm-up N] [--rounds N]
//                                 [--peer PROGRAM] [--trevio PATH]
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A small Qt 6 tray client from Debian (package qpwgraph) that, like ours, keeps looking for
// a service that is not there: PipeWire, as ours looks for Ableton Live and its bridge. A tray
// application that waits for nothing at all (qmidinet, say) costs nothing, and no ratio can be
// formed against it.
constexpr const char* defaultPeer = "qpwgraph";

struct Options {
  int seconds = 60;
  int warmUp = 20;
  int rounds = 3;
  std::string peer = defaultPeer;
  std::string trevio = TREVIO_EXECUTABLE;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    try {
      if (flag == "--seconds") {
        options.seconds = std::stoi(value);
      } else if (flag == "--warm-up") {
        options.warmUp = std::stoi(value);
      } else if (flag == "--rounds") {
        options.rounds = std::stoi(value);
      } else if (flag == "--peer") {
        options.peer = value;
      } else if (flag == "--trevio") {
        options.trevio = value;
      } else {
        return std::nullopt;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (options.seconds <= 0 || options.warmUp < 0 || options.rounds <= 0) return std::nullopt;
  return options;
}

std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of /proc/PID/stat after the command name, numbered as in proc(5).
std::optional<std::vector<std::string>> statFields(int pid) {
  const auto text = readText("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text->substr(close + 2));
  std::vector<std::string> fields{"", "", ""};  // pid and comm come before field 3
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 18) return std::nullopt;
  return fields;
}

std::vector<int> numericEntries(const std::string& folder) {
  std::vector<int> numbers;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      const long n = std::strtol(entry->d_name, &end, 10);
      if (*end == '\0' && n > 0) numbers.push_back(static_cast<int>(n));
    }
    ::closedir(dir);
  }
  return numbers;
}

// The process and every descendant it has now.
std::vector<int> processTree(int root) {
  std::map<int, std::vector<int>> children;
  for (const int pid : numericEntries("/proc")) {
    if (const auto fields = statFields(pid)) children[std::stoi((*fields)[4])].push_back(pid);
  }
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const int child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

std::int64_t contextSwitches(const std::string& statusPath) {
  std::ifstream status(statusPath);
  std::int64_t total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:") ||
        line.starts_with("nonvoluntary_ctxt_switches:")) {
      total += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// Counters of one program over a window. A thread or process counts from the window's start
// (or its birth) to the last sample that saw it; CPU time of reaped children reaches their
// parent's cutime and cstime.
class Meter {
 public:
  explicit Meter(int root) : root_(root) {}

  void sample(bool first) {
    for (const int pid : processTree(root_)) {
      const auto fields = statFields(pid);
      if (!fields) continue;
      std::int64_t ticks = 0;
      for (int field = 14; field <= 17; ++field) ticks += std::stoll((*fields)[field]);
      record(cpu_, pid, ticks, first);
      const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      for (const int tid : numericEntries(tasks)) {
        record(switches_, tid, contextSwitches(tasks + "/" + std::to_string(tid) + "/status"),
               first);
      }
    }
  }

  double cpuSeconds() const { return static_cast<double>(grown(cpu_)) / ::sysconf(_SC_CLK_TCK); }
  std::int64_t wakeUps() const { return grown(switches_); }

 private:
  struct Counter {
    std::int64_t first = 0;
    std::int64_t last = 0;
  };

  static void record(std::map<int, Counter>& counters, int id, std::int64_t value, bool first) {
    auto [it, inserted] = counters.try_emplace(id, Counter{first ? value : 0, value});
    if (!inserted) it->second.last = std::max(it->second.last, value);
  }
  static std::int64_t grown(const std::map<int, Counter>& counters) {
    std::int64_t total = 0;
    for (const auto& [id, counter] : counters) total += counter.last - counter.first;
    return total;
  }

  int root_;
  std::map<int, Counter> cpu_;
  std::map<int, Counter> switches_;
};

struct Program {
  std::string name;
  std::string executable;
  fs::path home;
  int pid = -1;
};

// Starts `program` in a private network namespace with only loopback, a fresh home and runtime
// folder, offscreen, without a session bus.
bool start(Program& program) {
  const fs::path base =
      fs::temp_directory_path() / ("idle-" + program.name + "-" + std::to_string(::getpid()));
  fs::remove_all(base);
  program.home = base / "home";
  const fs::path runtime = base / "runtime";
  fs::create_directories(program.home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::fflush(nullptr);  // the child must not write what is still buffered here
  const int pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    for (const char* name :
         {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME",
          "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TREVIO_TEST_RUNNER"}) {
      ::unsetenv(name);
    }
    ::setenv("HOME", program.home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string log = (base / "output.log").string();
    std::freopen(log.c_str(), "w", stdout);
    std::freopen(log.c_str(), "a", stderr);
    ::execlp("unshare", "unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\"",
             program.executable.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  program.pid = pid;
  return true;
}

bool running(int pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

void stop(Program& program) {
  if (program.pid <= 0) return;
  ::kill(program.pid, SIGTERM);
  for (int i = 0; i < 50 && running(program.pid); ++i) std::this_thread::sleep_for(100ms);
  if (running(program.pid)) {
    ::kill(program.pid, SIGKILL);
    ::waitpid(program.pid, nullptr, 0);
  }
  fs::remove_all(program.home.parent_path());
  program.pid = -1;
}

struct Result {
  double cpuPercent = 0;
  double wakeUpsPerSecond = 0;
};

std::string ratio(double ours, double peer) {
  if (peer <= 0) return ours <= 0 ? "1.00" : "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ours / peer);
  return text;
}

void print(const std::string& label, const Result& ours, const Result& peer) {
  std::printf("%-8s CPU %6.3f %% vs %6.3f %% (ratio %s)   wake-ups %6.2f/s vs %6.2f/s (ratio %s)\n",
              label.c_str(), ours.cpuPercent, peer.cpuPercent,
              ratio(ours.cpuPercent, peer.cpuPercent).c_str(), ours.wakeUpsPerSecond,
              peer.wakeUpsPerSecond, ratio(ours.wakeUpsPerSecond, peer.wakeUpsPerSecond).c_str());
  std::fflush(stdout);
}

// One round: both programs run at once; their counters cover the same window.
std::optional<std::pair<Result, Result>> round(const Options& options, bool trevioFirst) {
  Program ours{"trevio", options.trevio, {}, -1};
  Program peer{"peer", options.peer, {}, -1};
  std::vector<Program*> order{&ours, &peer};
  if (!trevioFirst) std::swap(order[0], order[1]);
  for (Program* program : order) {
    if (!start(*program)) std::cerr << "cannot start " << program->executable << "\n";
  }
  std::this_thread::sleep_for(std::chrono::seconds(options.warmUp));
  Meter ourMeter(ours.pid);
  Meter peerMeter(peer.pid);
  auto sampleBoth = [&](bool first) {
    for (Program* program : order) (program == &ours ? ourMeter : peerMeter).sample(first);
  };
  sampleBoth(true);
  const auto begin = std::chrono::steady_clock::now();
  for (int second = 0; second < options.seconds; ++second) {
    std::this_thread::sleep_until(begin + std::chrono::seconds(second + 1));
    sampleBoth(false);
  }
  const bool alive = running(ours.pid) && running(peer.pid);
  std::optional<std::pair<Result, Result>> result;
  if (!alive) {
    std::cerr << "a program ended during the round; see its output under "
              << fs::temp_directory_path().string() << "/idle-*\n";
  } else {
    auto resultOf = [&](const Meter& meter) {
      return Result{100.0 * meter.cpuSeconds() / options.seconds,
                    static_cast<double>(meter.wakeUps()) / options.seconds};
    };
    result = std::make_pair(resultOf(ourMeter), resultOf(peerMeter));
  }
  stop(ours);
  stop(peer);
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: idle_benchmark [--seconds N] [--warm-up N] [--rounds N] "
                 "[--peer PROGRAM] [--trevio PATH]\n";
    return 2;
  }
  std::printf("trevio: %s\npeer:   %s\n%d round(s) of %d s after %d s of warm-up\n",
              options->trevio.c_str(), options->peer.c_str(), options->rounds, options->seconds,
              options->warmUp);
  std::vector<double> cpu, peerCPU, wakeUps, peerWakeUps;
  for (int r = 0; r < options->rounds; ++r) {
    const bool trevioFirst = r % 2 == 0;
    std::printf("round %d: %s starts first\n", r + 1, trevioFirst ? "trevio" : "the peer");
    const auto result = round(*options, trevioFirst);
    if (!result) return 1;
    print("round " + std::to_string(r + 1), result->first, result->second);
    cpu.push_back(result->first.cpuPercent);
    peerCPU.push_back(result->second.cpuPercent);
    wakeUps.push_back(result->first.wakeUpsPerSecond);
    peerWakeUps.push_back(result->second.wakeUpsPerSecond);
  }
  print("median", {median(cpu), median(wakeUps)}, {median(peerCPU), median(peerWakeUps)});
  std::printf(
      "targets: CPU at most 1.5x the peer's and below 0.5 %%; wake-ups at most 1.5x the "
      "peer's\n");
  return 0;
}
