// Uploads one large file of random bytes through the direct-upload record and the streamed
// storage PUT to the fake service on loopback, then sends the same file with the usual tools
// (md5sum for the checksum, curl -T for the transfer) to the same server, and prints our
// throughput against theirs and how much memory the upload took.
//
//   build/ci/bench/upload_benchmark [--size-mib N] [--dir FOLDER]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "app/api/EventLog.h"
#include "app/api/TrevioAPI.h"
#include "app/platform/QtMainExecutor.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/FakeWebService.h"

namespace {

using trevio::testing::FakeWebService;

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

template <class F>
auto onServerThread(QObject* context, F f) {
  decltype(f()) result;
  QMetaObject::invokeMethod(
      context, [&] { result = f(); }, Qt::BlockingQueuedConnection);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::int64_t sizeMiB = 1024;
  QString folder = QDir::tempPath();
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--size-mib") sizeMiB = args[i + 1].toLongLong();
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

  // The fake service runs on its own thread, as a server would in its own process.
  QThread serverThread;
  serverThread.start();
  QObject serverContext;
  serverContext.moveToThread(&serverThread);
  FakeWebService* service = onServerThread(&serverContext, [] {
    auto* s = new FakeWebService;
    s->start();
    return s;
  });
  const QUrl base = onServerThread(&serverContext, [service] { return service->baseURL(); });

  auto executor = std::make_shared<trevio::QtMainExecutor>();
  trevio::EventLog eventLog(nullptr);
  trevio::TrevioAPI api(eventLog, trevio::APIConfig{base});

  // Ours: the direct-upload record (checksum included) and the storage PUT.
  const std::int64_t rssBefore = statusKiB("VmRSS:");
  resetPeakRSS();
  QElapsedTimer timer;
  timer.start();
  double lastProgress = 0;
  double recordTime = 0;
  try {
    auto task = [&]() -> trevio::Task<> {
      const auto upload = co_await api.createDirectUpload(path.toStdString());
      recordTime = seconds(timer);
      co_await api.putToStorage(path.toStdString(), upload.directUpload.url,
                                upload.directUpload.headers, [&](double p) { lastProgress = p; });
    };
    trevio::testing::runToEnd(task(), executor, std::chrono::hours(1));
  } catch (const std::exception& e) {
    std::cerr << "upload failed: " << e.what() << "\n";
    return 1;
  }
  const double ours = seconds(timer);
  const std::int64_t peakDuring = statusKiB("VmHWM:");

  // The peers: md5sum for the checksum, curl for the transfer, to the same server.
  timer.restart();
  const auto md5Output = runTool("md5sum", {path});
  const double md5Time = seconds(timer);
  if (!md5Output) return 1;
  const QByteArray checksum = QByteArray::fromHex(md5Output->left(32)).toBase64();
  const auto blob = onServerThread(&serverContext, [&] {
    return service->registerBlob("bounce.wav", "audio/vnd.wave", bytes, checksum.toStdString());
  });
  const QString url = QString::fromStdString(blob["direct_upload"]["url"].get<std::string>());
  timer.restart();
  const auto curlOutput = runTool("curl", {"-sS", "-T", path, "-H", "Content-Type: audio/vnd.wave",
                                           "-H", "Content-MD5: " + QString::fromLatin1(checksum),
                                           "-o", "/dev/null", "-w", "%{http_code}", url});
  const double curlTime = seconds(timer);
  if (!curlOutput || *curlOutput != "200") {
    std::cerr << "curl upload refused\n";
    return 1;
  }

  const auto stored = onServerThread(&serverContext, [&] {
    int count = 0;
    for (const auto& [id, b] : service->blobs()) count += b.stored ? 1 : 0;
    return count;
  });
  const auto problems = onServerThread(&serverContext, [&] { return service->problems(); });
  QMetaObject::invokeMethod(
      &serverContext, [service] { delete service; }, Qt::BlockingQueuedConnection);
  serverThread.quit();
  serverThread.wait();

  const double oursRate = mibPerSecond(bytes, ours);
  const double peersRate = mibPerSecond(bytes, md5Time + curlTime);
  const double growthMiB = static_cast<double>(peakDuring - rssBefore) / 1024.0;
  std::printf("file: %lld MiB, both uploads verified by the server: %s\n",
              static_cast<long long>(sizeMiB), stored == 2 && problems.empty() ? "yes" : "NO");
  std::printf(
      "ours:  record (checksum included) %.2f s + PUT %.2f s = %.2f s (%.0f MiB/s), last "
      "progress %.2f\n",
      recordTime, ours - recordTime, ours, oursRate, lastProgress);
  std::printf("peers: md5sum %.2f s + curl -T %.2f s = %.2f s (%.0f MiB/s)\n", md5Time, curlTime,
              md5Time + curlTime, peersRate);
  std::printf("throughput ratio (ours / peers): %.2f (target >= 0.80)\n", oursRate / peersRate);
  std::printf(
      "resident memory: %.1f MiB before, peak %.1f MiB during the upload, growth %.1f MiB "
      "(target < 64)\n",
      static_cast<double>(rssBefore) / 1024.0, static_cast<double>(peakDuring) / 1024.0, growthMiB);
  for (const auto& problem : problems) std::printf("server problem: %s\n", problem.c_str());
  return stored == 2 && problems.empty() ? 0 : 1;
}
