// Uploads one large file of random bytes through the direct-upload record and the streamed
// storage PUT to the fake service on loopback, and sends the same file with the usual tools
// (md5sum for the checksum, curl -T for the transfer) to the same server, over several rounds
// that alternate which side goes first. Prints each round, the median of our throughput against
// theirs, and how much our memory grew during our uploads. The fake service runs in a child
// process (this program started with --serve), so our memory is this process's alone.
//
//   build/ci/bench/upload_benchmark [--size-mib N] [--rounds N] [--dir FOLDER]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/api/EventLog.h"
#include "app/api/TrevioAPI.h"
#include "app/platform/QtMainExecutor.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/FakeWebService.h"

namespace {

using trevio::testing::FakeWebService;

// ---- The fake service's side: a child process answering one command per line ----
//
//   (first line out)              the service's base URL
//   register <bytes> <checksum>   the storage URL of a newly registered blob
//   stored                        how many blobs the storage holds in full
//   problems                      the requests that broke the service's rules, as a JSON array
// The child ends when its standard input does.

std::string answer(FakeWebService& service, const std::string& command) {
  std::istringstream words(command);
  std::string verb;
  words >> verb;
  if (verb == "register") {
    std::int64_t bytes = 0;
    std::string checksum;
    words >> bytes >> checksum;
    const auto blob = service.registerBlob("bounce.wav", "audio/vnd.wave", bytes, checksum);
    return blob["direct_upload"]["url"].get<std::string>();
  }
  if (verb == "stored") {
    int count = 0;
    for (const auto& [id, blob] : service.blobs()) count += blob.stored ? 1 : 0;
    return std::to_string(count);
  }
  if (verb == "problems") return nlohmann::json(service.problems()).dump();
  return "unknown command";
}

int serve(QCoreApplication& app) {
  FakeWebService service;
  service.start();
  std::cout << service.baseURL().toString().toStdString() << std::endl;
  std::thread commands([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::string reply;
      QMetaObject::invokeMethod(
          &service, [&] { reply = answer(service, line); }, Qt::BlockingQueuedConnection);
      std::cout << reply << std::endl;
    }
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  const int status = QCoreApplication::exec();
  commands.join();
  return status;
}

// ---- Our side ----

// The fake service in its child process.
class ServiceProcess {
 public:
  bool start(const QString& program) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, {"--serve"});
    if (!process_.waitForStarted()) return false;
    baseURL_ = readLine();
    return !baseURL_.isEmpty();
  }
  ~ServiceProcess() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10'000)) process_.kill();
  }

  QUrl baseURL() const { return QUrl(baseURL_); }
  qint64 pid() const { return process_.processId(); }
  QString ask(const QString& command) {
    process_.write((command + "\n").toUtf8());
    return readLine();
  }

 private:
  QString readLine() {
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(60'000)) return {};
    }
    return QString::fromUtf8(process_.readLine()).trimmed();
  }

  QProcess process_;
  QString baseURL_;
};

// Resident memory of this process, from /proc/self/status: the current value or the peak.
std::int64_t statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
  }
  return -1;
}

// Starts a new peak-RSS measurement (Linux: writing 5 to clear_refs resets VmHWM).
void resetPeakRSS() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

bool writeRandomFile(const QString& path, std::int64_t bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  std::mt19937_64 generator(20240501);
  std::vector<std::uint64_t> block(512 * 1024);  // 4 MiB
  for (std::int64_t written = 0; written < bytes;) {
    for (auto& word : block) word = generator();
    const auto size = std::min<std::int64_t>(bytes - written, block.size() * 8);
    if (file.write(reinterpret_cast<const char*>(block.data()), size) != size) return false;
    written += size;
  }
  return file.flush();
}

double seconds(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

double mibPerSecond(std::int64_t bytes, double secs) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / secs;
}

// Runs a tool to its end; answers its standard output, or nothing when it failed.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    std::cerr << program.toStdString()
              << " failed: " << process.readAllStandardError().toStdString() << "\n";
    return std::nullopt;
  }
  return process.readAllStandardOutput();
}

struct Ours {
  double record = 0;  // the direct-upload record, checksum included
  double total = 0;   // record and PUT
  double growthMiB = 0;
};

struct Peers {
  double md5sum = 0;
  double curl = 0;
};

std::optional<Ours> uploadOurs(trevio::TrevioAPI& api, const std::string& path,
                               const std::shared_ptr<trevio::QtMainExecutor>& executor) {
  const std::int64_t rssBefore = statusKiB("VmRSS:");
  resetPeakRSS();
  Ours ours;
  QElapsedTimer timer;
  timer.start();
  try {
    auto task = [](trevio::TrevioAPI& api, std::string path, QElapsedTimer& timer,
                   Ours& ours) -> trevio::Task<> {
      const auto upload = co_await api.createDirectUpload(path);
      ours.record = seconds(timer);
      co_await api.putToStorage(path, upload.directUpload.url, upload.directUpload.headers, {});
    };
    trevio::testing::runToEnd(task(api, path, timer, ours), executor, std::chrono::hours(1));
  } catch (const std::exception& e) {
    std::cerr << "upload failed: " << e.what() << "\n";
    return std::nullopt;
  }
  ours.total = seconds(timer);
  ours.growthMiB = static_cast<double>(statusKiB("VmHWM:") - rssBefore) / 1024.0;
  return ours;
}

std::optional<Peers> uploadPeers(ServiceProcess& service, const QString& path, std::int64_t bytes) {
  Peers peers;
  QElapsedTimer timer;
  timer.start();
  const auto md5Output = runTool("md5sum", {path});
  peers.md5sum = seconds(timer);
  if (!md5Output) return std::nullopt;
  const QByteArray checksum = QByteArray::fromHex(md5Output->left(32)).toBase64();
  // Registering the blob is the server's business, outside the peers' time.
  const QString url = service.ask("register " + QString::number(bytes) + " " + checksum);
  timer.restart();
  const auto curlOutput = runTool("curl", {"-sS", "-T", path, "-H", "Content-Type: audio/vnd.wave",
                                           "-H", "Content-MD5: " + QString::fromLatin1(checksum),
                                           "-o", "/dev/null", "-w", "%{http_code}", url});
  peers.curl = seconds(timer);
  if (!curlOutput || *curlOutput != "200") {
    std::cerr << "curl upload refused\n";
    return std::nullopt;
  }
  return peers;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.contains("--serve")) return serve(app);

  std::int64_t sizeMiB = 1024;
  int rounds = 5;
  QString folder = QDir::tempPath();
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--size-mib") sizeMiB = args[i + 1].toLongLong();
    if (args[i] == "--rounds") rounds = std::max(1, args[i + 1].toInt());
    if (args[i] == "--dir") folder = args[i + 1];
  }
  const std::int64_t bytes = sizeMiB * 1024 * 1024;

  QTemporaryDir dir(QDir(folder).filePath("trevio-bench-XXXXXX"));
  if (!dir.isValid()) {
    std::cerr << "cannot create a temporary folder in " << folder.toStdString() << "\n";
    return 1;
  }
  const QString path = dir.filePath("bounce.wav");
  std::cout << "writing " << sizeMiB << " MiB of random bytes to " << path.toStdString() << "\n";
  if (!writeRandomFile(path, bytes)) {
    std::cerr << "cannot write the file\n";
    return 1;
  }

  ServiceProcess service;
  if (!service.start(QCoreApplication::applicationFilePath())) {
    std::cerr << "the fake service did not start\n";
    return 1;
  }
  std::printf("file: %lld MiB, %d rounds, the fake service in process %lld\n",
              static_cast<long long>(sizeMiB), rounds, static_cast<long long>(service.pid()));

  auto executor = std::make_shared<trevio::QtMainExecutor>();
  trevio::EventLog eventLog(nullptr);
  trevio::TrevioAPI api(eventLog, trevio::APIConfig{service.baseURL()});
  const double rssBeforeMiB = static_cast<double>(statusKiB("VmRSS:")) / 1024.0;

  std::vector<double> ratios;
  double largestGrowth = 0;
  for (int round = 0; round < rounds; ++round) {
    const bool oursFirst = round % 2 == 0;
    std::optional<Ours> ours;
    std::optional<Peers> peers;
    if (oursFirst) ours = uploadOurs(api, path.toStdString(), executor);
    if (!oursFirst || ours) peers = uploadPeers(service, path, bytes);
    if (!oursFirst && peers) ours = uploadOurs(api, path.toStdString(), executor);
    if (!ours || !peers) return 1;

    const double oursRate = mibPerSecond(bytes, ours->total);
    const double peersRate = mibPerSecond(bytes, peers->md5sum + peers->curl);
    ratios.push_back(oursRate / peersRate);
    largestGrowth = std::max(largestGrowth, ours->growthMiB);
    std::printf(
        "round %d (%s first): ours %.2f s (%.0f MiB/s) = record %.2f + PUT %.2f | peers %.2f s "
        "(%.0f MiB/s) = md5sum %.2f + curl -T %.2f | ratio %.2f | our memory growth %.1f MiB\n",
        round + 1, oursFirst ? "ours" : "peers", ours->total, oursRate, ours->record,
        ours->total - ours->record, peers->md5sum + peers->curl, peersRate, peers->md5sum,
        peers->curl, ratios.back(), ours->growthMiB);
    std::fflush(stdout);
  }

  const int stored = service.ask("stored").toInt();
  const auto problems =
      nlohmann::json::parse(service.ask("problems").toStdString()).get<std::vector<std::string>>();
  const bool verified = stored == 2 * rounds && problems.empty();
  std::printf("median throughput ratio (ours / peers): %.2f over %d rounds (target >= 0.80)\n",
              median(ratios), rounds);
  std::printf(
      "resident memory: %.1f MiB before the first upload, growth during our uploads at most "
      "%.1f MiB (target < 64)\n",
      rssBeforeMiB, largestGrowth);
  std::printf("every upload verified by the server: %s\n", verified ? "yes" : "NO");
  for (const auto& problem : problems) std::printf("server problem: %s\n", problem.c_str());
  return verified ? 0 : 1;
}
