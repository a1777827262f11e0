// Deeply nested JSON from a damaged file or a hostile reply takes the reader's failure road
// instead of overflowing the stack. Each case runs in a child process with a small stack.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "tests/support/app/LiveAPIFixture.h"
#include "tests/support/core/InChildProcess.h"

namespace trevio {
namespace {

using testing::expectInChildProcess;
using testing::nestedJSON;
using testing::ScriptedReply;

// 100,000 levels of nesting, built once and shared by both tests.
const std::string kDeep = nestedJSON(100'000);

struct NestedJSONTest : testing::LiveAPITest {};

TEST_F(NestedJSONTest, AHistoryFileNestedTooDeeplyIsMovedAsideAtStartUp) {
  // A single history entry whose plugins field holds the deeply nested value.
  const QByteArray text = QByteArray::fromStdString(
      R"([{"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","path":"/a.wav","originalPath":"/a.wav",)"
      R"("detectedAt":"2024-05-01T12:00:00Z","updatedAt":"2024-05-01T12:00:00Z","plugins":)" +
      kDeep + "}]");
  QFile file(dir.filePath("exports.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  file.close();

  // The check runs in a child process, so a stack overflow kills only the child. The lambda's
  // boolean is the verdict.
  expectInChildProcess([&] {
    ExportHistory history(eventLog, dir.path().toStdString(),
                          DateGenerator{[] { return *parseISO8601("2024-05-01T12:00:00Z"); }});
    // The unreadable file is moved aside under a new name matching this pattern, and exactly one
    // such file must exist.
    const QStringList aside = QDir(dir.path()).entryList({"exports-unreadable-*.json"});
    return history.entries().empty() && aside.size() == 1 &&
           lines().front() ==
               "ExportHistory: failed to load The data couldn't be read because it isn't in the "
               "correct format.";
  });
}

TEST_F(NestedJSONTest, AnAttachReplyWithDeeplyNestedAnalyticsIsAnError) {
  service.addImport("imp-9");
  // The deep value sits inside the analytics properties of an otherwise valid attach reply.
  service.script("PUT", "/api/v1/imports/imp-9/attach_audio",
                 ScriptedReply::raw(
                     200, QByteArray::fromStdString(R"({"completed":true,"analytics":[{"name":"x",)"
                                                    R"("properties":{"deep":)" +
                                                    kDeep + "}}]}")));
  const std::string path = writeFile("Mix.wav", QByteArray(100, 'm'));

  expectInChildProcess([&] {
    try {
      // If the attach returns instead of throwing, the lambda returns false and the child reports
      // failure.
      run(api->attachAudio("imp-9", {path, {}, {}, {}, {}}, {}));
    } catch (const Error& error) {
      return error.domain() == "NSCocoaErrorDomain" &&
             error.localizedDescription() ==
                 "The data couldn't be read because it isn't in the correct format.";
    }
    return false;
  });
}

}  // namespace
}  // namespace trevio
