/*
 * Helpers and the fixture for tests that drive the web-service client against the fake service.
 * SetUp starts the service and builds the client from options(); rebuild swaps it. TearDown
 * reports the fake's problems, drops the client and waits for the shared thread pool to go idle.
 */
#include "tests/support/app/LiveAPIFixture.h"

#include <QFile>
#include <QRandomGenerator>

#include "core/runtime/ThreadPool.h"

namespace trevio::testing {

QByteArray randomBytes(qsizetype size, quint32 seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator generator(seed);
  // A fixed seed gives the same bytes on each run; only the low byte of each draw is kept.
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(generator.generate() & 0xff);
  return bytes;
}

std::vector<ExportHistory::Entry> entriesOnDisk(ExportHistory& history) {
  // Flushing first makes pending saves part of what is read.
  history.flush();
  QFile file(QString::fromStdString(history.fileURL()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return ExportHistory::decodeFile(file.readAll().toStdString());
}

void LiveAPITest::SetUp() {
  // Without a temporary folder, the test stops before the service starts.
  ASSERT_TRUE(dir.isValid());
  service.start();
  rebuild(options());
}

void LiveAPITest::TearDown() {
  for (const auto& problem : service.problems()) ADD_FAILURE() << "fake service: " << problem;
  // The client goes first, so the pool wait below covers the work it leaves behind.
  api.reset();
  // A worker lets go of what its job held (the executor too) only after the task it resumed may
  // have ended: the executor must not go last with it, off the main thread.
  ThreadPool::shared().waitUntilIdle();
}

TrevioAPI::Options LiveAPITest::options() const {
  TrevioAPI::Options o;
  o.webDataStore = webStore;
  o.certificateOrigin = APIConfig{service.baseURL()};
  o.clock = clock;
  o.now = clock->dates();
  return o;
}

void LiveAPITest::rebuild(TrevioAPI::Options o) {
  // The old client is destroyed before the new one is built, so two never exist at once.
  api.reset();
  api = std::make_unique<TrevioAPI>(eventLog, APIConfig{service.baseURL()}, std::move(o));
}

std::vector<std::string> LiveAPITest::lines() const {
  std::vector<std::string> out;
  for (const auto& entry : eventLog.entries()) out.push_back(entry.message);
  return out;
}

std::string LiveAPITest::pathOf(const std::string& name) const {
  return dir.filePath(QString::fromStdString(name)).toStdString();
}

std::string LiveAPITest::writeFile(const std::string& name, const QByteArray& content) const {
  const std::string path = pathOf(name);
  QFile file(QString::fromStdString(path));
  // A failed or short write is reported, but the path is still answered.
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
    ADD_FAILURE() << "cannot write " << path;
  }
  return path;
}

}  // namespace trevio::testing
