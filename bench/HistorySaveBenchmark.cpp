// Main-thread time per recorded bounce with a long export history: the live history client
// records a bounce, marks it uploading and then uploaded (what the upload flow does), and we
// count how long the main thread was taken for it, saves included. The peer is the synchronous
// save every change used to make on the main thread (encode the whole list, write it beside
// the file, flush it to disk, rename, flush the folder), measured in the same run on a copy of
// the same history. Rounds alternate which side goes first.
//
//   build/ci/bench/history_save_benchmark [--entries N] [--bounces N] [--rounds N] [--dir FOLDER]
#include <sys/stat.h>
#include <time.h>

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/api/EventLog.h"
#include "app/api/ExportHistory.h"
#include "app/api/LiveClients.h"
#include "app/platform/QtMainExecutor.h"
#include "tests/support/app/EventLoop.h"

namespace {

using trevio::EventLog;
using trevio::ExportHistory;
using Entry = ExportHistory::Entry;

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// An entry as a real session leaves it: long paths, session metadata, plugins, diagnostics.
Entry sampleEntry(int n) {
  Entry e;
  e.id = trevio::UUID::random();
  e.path =
      "/home/producer/Music/Ableton/Projects/Late Night Sessions Project/Bounces/Night "
      "Drive take " +
      std::to_string(n) + ".wav";
  e.originalPath = e.path;
  e.inode = 1'000'000 + static_cast<std::uint64_t>(n);
  e.sessionPath =
      "/home/producer/Music/Ableton/Projects/Late Night Sessions Project/Night "
      "Drive.als";
  e.sessionTitle = "Night Drive";
  e.intendedFilename = "Night Drive take " + std::to_string(n) + ".wav";
  e.fileSize = 52'428'800 + n;
  e.detectedAt = e.updatedAt = trevio::Date{1'714'564'800.0 + n * 60.0};
  e.uploadState = ExportHistory::UploadState::uploaded;
  e.bpm = 124;
  e.key = "A minor";
  trevio::JSONValue::Array plugins;
  for (const char* name : {"Serum", "Pro-Q 3", "Valhalla Room", "OTT", "Decapitator", "Ozone 11"})
    plugins.items.push_back(trevio::JSONValue{trevio::JSONValue::String{name}});
  e.plugins = trevio::JSONValue{std::move(plugins)};
  e.metadataSource = "live";
  e.diagnostics =
      trevio::BounceDiagnostics{true, "12.0.5", true, 4, 4, false, true, true, true, "live"};
  return e;
}

bool writeText(const QString& path, const std::string& text) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(text.data(), static_cast<qint64>(text.size())) ==
             static_cast<qint64>(text.size()) &&
         file.commit();
}

// ---- The peer: every change saved at once on the main thread, as before ----

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

struct SynchronousHistory {
  std::string folder;
  std::string file;
  std::vector<Entry> entries;

  void save() const {
    const std::string text = ExportHistory::encodeFile(entries);
    QSaveFile out(QString::fromStdString(file));
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !out.commit()) {
      std::fprintf(stderr, "old save failed: %s\n", out.errorString().toStdString().c_str());
      return;
    }
    syncFolder(folder);
  }
  void record(Entry entry) {
    const QString path =
        QString::fromStdString(entry.path).normalized(QString::NormalizationForm_C);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->inode == entry.inode &&
          QString::fromStdString(it->path).normalized(QString::NormalizationForm_C) == path)
        return;
    }
    entries.push_back(std::move(entry));
    save();
  }
  void setUploadState(const trevio::UUID& id, ExportHistory::UploadState state) {
    for (auto& entry : entries) {
      if (entry.id != id) continue;
      entry.uploadState = state;
      entry.updatedAt = trevio::Date{1'800'000'000.0};
    }
    save();
  }
};

struct Sample {
  double mainMs = 0;  // per bounce: time the main thread was taken, waiting on the disk included
  double cpuMs = 0;   // per bounce: the main thread's CPU time
};

// The main thread never waits for the disk here (the writer thread does), so its CPU time is
// all the time it was taken. It sleeps in the event loop until each save is written, as it
// would while the upload runs.
Sample runOurs(ExportHistory& history, const trevio::HistoryClient& client,
               const std::shared_ptr<trevio::QtMainExecutor>& main, int bounces, int& next,
               const QString& folder) {
  QEventLoop loop;
  const auto connection =
      QObject::connect(&history, &ExportHistory::saveFinished, &loop, &QEventLoop::quit);
  const double cpu = threadCpuMs();
  for (int i = 0; i < bounces; ++i) {
    const std::string path =
        QDir(folder).filePath(QString("bounce %1.wav").arg(next)).toStdString();
    const auto inode = static_cast<std::uint64_t>(9'000'000 + next++);
    const trevio::UUID id = trevio::testing::runToEnd(
        client.record(trevio::HistoryRecord{path, inode, {}, {}, {}, {}}), main);
    trevio::testing::runToEnd(client.setUploadState(id, trevio::UploadState::uploading), main);
    loop.exec();  // the upload runs meanwhile
    trevio::testing::runToEnd(client.setUploadState(id, trevio::UploadState::uploaded), main);
    loop.exec();
  }
  const double cpuPerBounce = (threadCpuMs() - cpu) / bounces;
  QObject::disconnect(connection);
  if (history.saveProblem()) {
    std::fprintf(stderr, "save failed: %s\n", history.saveProblem()->c_str());
  }
  return Sample{cpuPerBounce, cpuPerBounce};
}

Sample runOld(SynchronousHistory& history, int bounces, int& next, const QString& folder) {
  const double started = nowMs();
  const double cpu = threadCpuMs();
  for (int i = 0; i < bounces; ++i) {
    Entry entry;
    entry.id = trevio::UUID::random();
    entry.path = entry.originalPath =
        QDir(folder).filePath(QString("bounce %1.wav").arg(next)).toStdString();
    entry.inode = static_cast<std::uint64_t>(9'000'000 + next++);
    struct stat st {};
    if (::stat(entry.path.c_str(), &st) == 0) entry.fileSize = st.st_size;
    entry.detectedAt = entry.updatedAt = trevio::Date{1'800'000'000.0};
    const trevio::UUID id = entry.id;
    history.record(std::move(entry));
    history.setUploadState(id, ExportHistory::UploadState::uploading);
    history.setUploadState(id, ExportHistory::UploadState::uploaded);
  }
  // Wall time: the main thread also waits for each flush to reach the disk.
  return Sample{(nowMs() - started) / bounces, (threadCpuMs() - cpu) / bounces};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int intArgument(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == name) return std::stoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int entryCount = intArgument(argc, argv, "--entries", 10'000);
  const int bounces = intArgument(argc, argv, "--bounces", 5);
  const int rounds = intArgument(argc, argv, "--rounds", 6);
  QString base = QDir::tempPath();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--dir") base = QString::fromLocal8Bit(argv[i + 1]);
  }
  QTemporaryDir dir(QDir(base).filePath("history-bench-XXXXXX"));
  if (!dir.isValid()) {
    std::fprintf(stderr, "cannot make a folder in %s\n", base.toStdString().c_str());
    return 1;
  }

  std::vector<Entry> seed;
  seed.reserve(static_cast<std::size_t>(entryCount));
  for (int i = 0; i < entryCount; ++i) seed.push_back(sampleEntry(i));
  const std::string text = ExportHistory::encodeFile(seed);
  const QString ourFolder = dir.filePath("ours");
  const QString oldFolder = dir.filePath("old");
  QDir().mkpath(ourFolder);
  QDir().mkpath(oldFolder);
  if (!writeText(QDir(ourFolder).filePath("exports.json"), text) ||
      !writeText(QDir(oldFolder).filePath("exports.json"), text)) {
    std::fprintf(stderr, "cannot write the seed history\n");
    return 1;
  }
  std::printf("history: %d entries, %.1f MiB on disk; %d bounces per round, %d rounds\n",
              entryCount, static_cast<double>(text.size()) / (1024.0 * 1024.0), bounces, rounds);

  EventLog eventLog{nullptr};
  const auto main = std::make_shared<trevio::QtMainExecutor>();
  ExportHistory history(eventLog, ourFolder.toStdString());
  const trevio::HistoryClient client = trevio::liveHistoryClient(
      history, main, trevio::DateGenerator::constant(trevio::Date{1'800'000'000.0}));
  SynchronousHistory old{oldFolder.toStdString(),
                         QDir(oldFolder).filePath("exports.json").toStdString(),
                         ExportHistory::decodeFile(text)};

  std::vector<double> ours, theirs, ratios;
  int nextOurs = 0, nextOld = 0;
  std::printf("%-6s %-6s %14s %14s %14s %9s\n", "round", "first", "ours main ms", "old main ms",
              "old cpu ms", "old/ours");
  for (int round = 0; round < rounds; ++round) {
    const bool oursFirst = round % 2 == 0;
    Sample a, b;
    if (oursFirst) {
      a = runOurs(history, client, main, bounces, nextOurs, dir.path());
      b = runOld(old, bounces, nextOld, dir.path());
    } else {
      b = runOld(old, bounces, nextOld, dir.path());
      a = runOurs(history, client, main, bounces, nextOurs, dir.path());
    }
    ours.push_back(a.mainMs);
    theirs.push_back(b.mainMs);
    ratios.push_back(b.mainMs / a.mainMs);
    std::printf("%-6d %-6s %14.2f %14.2f %14.2f %9.1f\n", round + 1, oursFirst ? "ours" : "old",
                a.mainMs, b.mainMs, b.cpuMs, ratios.back());
  }
  history.flush();
  const double oursMedian = median(ours);
  std::printf(
      "\nmain-thread time per recorded bounce (median): ours %.2f ms, old synchronous saves "
      "%.2f ms; old/ours %.1fx (target: ours under 5 ms: %s)\n",
      oursMedian, median(theirs), median(ratios), oursMedian < 5.0 ? "met" : "NOT met");
  // Everything recorded reached the file.
  QFile file(QString::fromStdString(history.fileURL()));
  const auto onDisk = ExportHistory::decodeFile(
      file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("[]"));
  if (onDisk.size() != history.entries().size()) {
    std::fprintf(stderr, "the file holds %zu entries, the history %zu\n", onDisk.size(),
                 history.entries().size());
    return 1;
  }
  return 0;
}
