/*
 * Exercises direct uploads against the scripted local service. createDirectUpload registers a
 * file's name, content type, size and MD5, and putToStorage sends the bytes to the returned
 * storage URL with the returned headers, reporting progress and repeating connectivity failures.
 * The fixture records each progress value and picks the storage PUTs out of the service's recorded
 * requests. The tests cover checksums, content types, URL and header checks, timeouts, repeats,
 * slow transfers and cancellation.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <cstdio>
#include <set>
#include <thread>

#include "tests/support/app/LiveAPIFixture.h"
#include "tests/support/core/InChildProcess.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::randomBytes;
using testing::ScriptedReply;

// The reference checksum is computed in memory, and the checksum read from the file is compared
// against it.
std::string md5Base64(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64().toStdString();
}

struct DirectUploadTest : testing::LiveAPITest {
  std::vector<double> progress;
  // Each progress value is appended in call order, so tests can check its range, its order and any
  // restart.
  ProgressCallback recordProgress() {
    return [this](double p) { progress.push_back(p); };
  }
  TrevioAPI::DirectUploadResponse registered(const std::string& path) {
    return run(api->createDirectUpload(path));
  }
  Task<> put(const std::string& path, const TrevioAPI::DirectUploadResponse& upload) {
    return api->putToStorage(path, upload.directUpload.url, upload.directUpload.headers,
                             recordProgress());
  }
  // Only PUTs under /storage/ are kept, which leaves out API calls such as the registration POST.
  std::vector<testing::RecordedRequest> storagePuts() const {
    std::vector<testing::RecordedRequest> out;
    for (const auto& r : service.requests()) {
      if (r.method == "PUT" && r.path().startsWith("/storage/")) out.push_back(r);
    }
    return out;
  }
};

TEST_F(DirectUploadTest, ChecksumsAreTheBase64OfTheFilesMD5) {
  // Files that are empty, tiny, exactly 1 MiB, one byte past 1 MiB, and 5 MiB must all match the
  // digest computed in memory.
  for (const qsizetype size : {qsizetype{0}, qsizetype{3}, qsizetype{1 << 20},
                               qsizetype{(1 << 20) + 1}, qsizetype{5 << 20}}) {
    const QByteArray content = randomBytes(size);
    const auto path = writeFile("f" + std::to_string(size), content);
    EXPECT_EQ(run(TrevioAPI::md5Base64Checksum(path)), md5Base64(content)) << size;
  }
  // The base64 MD5 of zero bytes, given as a fixed value.
  EXPECT_EQ(run(TrevioAPI::md5Base64Checksum(writeFile("empty", {}))), "1B2M2Y8AsgTpgAmY7PhCfg==");
  const Error missing = failure(TrevioAPI::md5Base64Checksum(pathOf("missing.wav")));
  // A missing file fails with a POSIX-domain error and yields no checksum.
  EXPECT_EQ(missing.domain(), "NSPOSIXErrorDomain");
}

// The file may have been swapped after the wait for it: what is no regular file is refused at
// once, where a FIFO would hold a worker for good (and quit would wait on it) and a device
// never end. Each case in a process of its own, where the alarm cuts a hang.
TEST_F(DirectUploadTest, AChecksumOfWhatIsNoRegularFileFailsAtOnce) {
  // A FIFO and a symlink to /dev/zero take the place of audio files; following the link reaches a
  // character device.
  ASSERT_EQ(::mkfifo(pathOf("fifo.wav").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", pathOf("zero.wav").c_str()), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"fifo.wav", "fifo.wav: not a regular file (a FIFO)"},
      {"zero.wav", "zero.wav: not a regular file (a character device)"},
  };
  for (const auto& [name, description] : cases) {
    SCOPED_TRACE(name);
    // Inside the child, an alarm after 20 s ends a blocked checksum, so only that case fails and
    // the test run does not hang.
    testing::expectInChildProcess([&] {
      ::alarm(20);
      const Error error = failure(TrevioAPI::md5Base64Checksum(pathOf(name)));
      std::fprintf(stderr, "%s\n", error.localizedDescription().c_str());
      // The child's verdict is a POSIX error whose text names the kind of file, as the table gives
      // it.
      return error.domain() == "NSPOSIXErrorDomain" && error.localizedDescription() == description;
    });
  }
}

TEST_F(DirectUploadTest, ContentTypesFollowTheExtension) {
  // Extensions match regardless of case. A name with no extension, a dotfile such as .wav, or an
  // unknown extension all get application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/Mix.wav", "audio/vnd.wave"},
      {"/a/Mix.WAV", "audio/vnd.wave"},
      {"/a/Mix.aif", "audio/aiff"},
      {"/a/Mix.aiff", "audio/aiff"},
      {"/a/Mix.mp3", "audio/mpeg"},
      {"/a/Mix.flac", "audio/flac"},
      {"/a/Mix", "application/octet-stream"},
      {"/a/.wav", "application/octet-stream"},
      {"/a/Mix.zzqqunknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(TrevioAPI::mimeType(path), type) << path;
}

TEST_F(DirectUploadTest, TheRecordDescribesTheFileAndThePutDeliversItIntact) {
  const QByteArray content = randomBytes(3 << 20);
  const auto path = writeFile("Night Drive.wav", content);
  const auto upload = registered(path);

  const auto record = service.requestsTo("POST", "/api/v1/direct_uploads").at(0).json();
  // The registration body nests the name, type, size and MD5 under blob. The filename is the base
  // name with its space kept.
  EXPECT_EQ(record, (nlohmann::json{{"blob",
                                     {{"filename", "Night Drive.wav"},
                                      {"content_type", "audio/vnd.wave"},
                                      {"byte_size", 3 << 20},
                                      {"checksum", md5Base64(content)}}}}));
  // The size must be a JSON integer; a float equal to 3 << 20 would pass the comparison above.
  EXPECT_TRUE(record["blob"]["byte_size"].is_number_integer());

  run(put(path, upload));
  EXPECT_TRUE(service.blobs().at(upload.signedID).stored);
  const auto puts = storagePuts();
  ASSERT_EQ(puts.size(), 1u);
  // The server hashed the body it received, so a match shows the bytes arrived intact.
  EXPECT_EQ(puts[0].bodyMd5Base64.toStdString(), md5Base64(content));
  std::set<QByteArray> sent;
  for (const auto& [name, value] : puts[0].headers) sent.insert(name);
  // Exactly these headers reach storage, so no Cookie or other header is added to the given ones.
  EXPECT_EQ(sent, (std::set<QByteArray>{"Host", "Content-Type", "Content-MD5", "Content-Length",
                                        "Connection"}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0);
  // Every value lies between 0 and 1, none goes backward, and the last is exactly 1.
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_GE(progress[i], 0.0);
    EXPECT_LE(progress[i], 1.0);
    if (i > 0) EXPECT_GE(progress[i], progress[i - 1]);
  }
  // A success on the first try logs nothing.
  EXPECT_TRUE(lines().empty());
}

TEST_F(DirectUploadTest, AReplyWithoutHeadersFailsBeforeAnyTransfer) {
  // The reply's direct_upload has a url but no headers, so createDirectUpload itself fails with
  // code 4864.
  service.script("POST", "/api/v1/direct_uploads",
                 ScriptedReply::json(200, {{"signed_id", "s"},
                                           {"direct_upload", {{"url", "http://x.example/put"}}}}));
  const Error error = failure(api->createDirectUpload(writeFile("a.wav", "abc")));
  EXPECT_EQ(error.code(), 4864);
}

TEST_F(DirectUploadTest, AnInvalidStorageURLFailsWithoutTransferOrProgress) {
  const auto path = writeFile("a.wav", "abc");
  // An unparsable URL, an empty one and a host-less one each fail with the same APIError, and
  // neither progress nor a PUT follows.
  for (const char* url : {"not a url", "", "/relative/only"}) {
    const Error error = failure(api->putToStorage(path, url, {}, recordProgress()));
    EXPECT_EQ(*error.as<APIError>(), (APIError{-1, "invalid direct upload url"})) << url;
  }
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(storagePuts().empty());
}

TEST_F(DirectUploadTest, StorageHeadersAreSentAsGivenAndNeverSmuggleLines) {
  const auto path = writeFile("a.wav", "abc");
  const auto url = service.baseURL().toString().toStdString() + "/storage/anything";
  service.script("PUT", "/storage/anything", ScriptedReply::raw(200, {}));
  // With no headers given, only the transport's own headers go out; not even Content-Type or
  // Content-MD5 is added.
  run(api->putToStorage(path, url, {}, {}));
  const auto puts = storagePuts();
  std::set<QByteArray> sent;
  for (const auto& [name, value] : puts.at(0).headers) sent.insert(name);
  EXPECT_EQ(sent, (std::set<QByteArray>{"Host", "Content-Length", "Connection"}));

  // A CRLF in a value, a newline in a name, an empty name and a colon in a name are each refused.
  // The count of PUTs below shows that none of them reached the server.
  for (const auto& bad : std::vector<std::pair<std::string, std::string>>{
           {"X-Amz-Meta", "ok\r\nX-Injected: 1"}, {"Bad\nName", "v"}, {"", "v"}, {"A:B", "v"}}) {
    const Error error = failure(api->putToStorage(path, url, {bad}, {}));
    EXPECT_EQ(*error.as<APIError>(), (APIError{-1, "invalid direct upload headers"})) << bad.first;
  }
  EXPECT_EQ(storagePuts().size(), 1u);
}

TEST_F(DirectUploadTest, ATimedOutAttemptIsRepeatedAfterHalfASecond) {
  auto o = options();
  // The limit holds for the repeat too, whose reply comes only once the server took in the
  // body: room for a loaded machine.
  o.inactivityTimeout = 3s;
  rebuild(o);
  const auto path = writeFile("a.wav", randomBytes(256 * 1024));
  const auto upload = registered(path);
  ScriptedReply silent;
  silent.neverReply = true;
  // This is scripted without the -1 count used below, and the test expects two PUTs and a stored
  // blob, so only the first PUT is met with silence.
  service.script("PUT", "/storage/*", silent);

  run(put(path, upload));
  // The timeout of the first attempt is logged with its 0.5 s pause, and the successful repeat
  // adds no line.
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "putToStorage: attempt 1 failed (The request timed out.) — retrying in "
                         "0.5s"});
  EXPECT_EQ(storagePuts().size(), 2u);
  EXPECT_TRUE(service.blobs().at(upload.signedID).stored);
  // The second attempt starts again from 0.
  const auto reset = std::find(progress.begin(), progress.end(), 0.0);
  ASSERT_NE(reset, progress.end());
  EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(DirectUploadTest, ThreeLostConnectionsEndTheTransfer) {
  const auto path = writeFile("a.wav", randomBytes(4 << 20));
  const auto upload = registered(path);
  ScriptedReply dropping;
  dropping.dropAfterBodyBytes = 64 * 1024;
  // With the -1 count every PUT loses its connection after 64 KiB of body, so all three attempts
  // fail.
  service.script("PUT", "/storage/*", dropping, -1);

  const Error error = failure(put(path, upload));
  EXPECT_EQ(error.as<Error::URLLoading>()->code, urlErrorCode::networkConnectionLost) << error;
  // The pauses double, 0.5 s and then 1.0 s, and the third failure is returned without a log line.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "putToStorage: attempt 1 failed (The network connection was lost.) — "
                         "retrying in 0.5s",
                         "putToStorage: attempt 2 failed (The network connection was lost.) — "
                         "retrying in 1.0s"}));
  EXPECT_FALSE(service.blobs().at(upload.signedID).stored);
}

TEST_F(DirectUploadTest, RefusalsAndOtherFailuresAreNotRepeated) {
  const auto path = writeFile("a.wav", "abc");
  const auto upload = registered(path);
  // A 403 is a refusal, not a connectivity failure: it fails at once as HTTP 403, with no message
  // kept from the body, after a single PUT.
  service.script("PUT", "/storage/*", ScriptedReply::raw(403, "<Error>AccessDenied</Error>"));
  Error error = failure(put(path, upload));
  EXPECT_EQ(*error.as<APIError>(), (APIError{403, std::nullopt}));
  EXPECT_EQ(error.localizedDescription(), "HTTP 403");
  EXPECT_EQ(storagePuts().size(), 1u);

  // TLS to a plain-HTTP server: a failed secure connection, outside the repeatable codes.
  auto url = QString::fromStdString(upload.directUpload.url).replace("http:", "https:");
  error = failure(api->putToStorage(path, url.toStdString(), upload.directUpload.headers, {}));
  EXPECT_TRUE(error.as<Error::URLLoading>());
  // The TLS failure's code is outside the codes that are repeated, and neither failure logs
  // anything.
  EXPECT_FALSE(TrevioAPI::isRetryableURLErrorCode(error.code())) << error.code();
  EXPECT_TRUE(lines().empty());
}

TEST_F(DirectUploadTest, ASlowUploadThatKeepsMovingOutlastsTheInactivityLimit) {
  auto o = options();
  // The last progress comes when the last bytes enter the socket; the megabytes the buffers
  // still hold then reach the server with nothing said, for over a second on a loaded machine,
  // and a loaded machine under the sanitizers was seen to say nothing for over 4 s.
  constexpr auto kInactivity = 10s;
  o.inactivityTimeout = kInactivity;
  rebuild(o);
  // The whole upload takes about 13 s, longer than the limit, and several times that on a
  // loaded machine, where each piece waits for a turn.
  const auto path = writeFile("slow.wav", randomBytes(40 << 20));
  const auto upload = registered(path);
  ScriptedReply slow;
  // The server reads 3 MiB each second, so the bytes keep moving and never go silent for the
  // limit, even though the total time exceeds it.
  slow.readBytesPerSecond = 3 << 20;
  service.script("PUT", "/storage/*", slow);
  const auto start = std::chrono::steady_clock::now();
  // Runs the upload to its end, with 300 s as the most the test waits.
  testing::runToEnd(put(path, upload), executor, 300s);
  // Ending later than the limit plus half a second shows that the limit measures silence, not
  // total time.
  EXPECT_GT(std::chrono::steady_clock::now() - start, kInactivity + 500ms);
  EXPECT_TRUE(service.blobs().at(upload.signedID).stored);
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

// The cancel comes from the main thread or from another one (a worker ending the task).
TEST_F(DirectUploadTest, CancellingAbortsTheTransferInFlight) {
  // At this pace the whole file would take 12 s; what the kernels buffered drains in 1 s.
  const auto path = writeFile("big.wav", randomBytes(48 << 20));
  ScriptedReply slow;
  slow.readBytesPerSecond = 4 << 20;
  service.script("PUT", "/storage/*", slow, -1);  // each transfer is still going when cancelled
  for (const bool fromAnotherThread : {false, true}) {
    SCOPED_TRACE(fromAnotherThread ? "another thread" : "main thread");
    progress.clear();
    // The count is taken before each pass, so each pass looks only for its own interrupted PUT.
    const std::size_t interruptedBefore = service.interrupted().size();
    const auto upload = registered(path);
    testing::RunningTask<void> running(put(path, upload), executor);
    // The cancel waits until progress shows the body flowing, so it aborts a transfer that is in
    // flight.
    ASSERT_TRUE(testing::runEventLoopUntil([&] { return !progress.empty(); }));
    if (fromAnotherThread) {
      // The cancel runs on a thread that is joined at once, before the task is waited for.
      std::thread([&running] { running.cancel(); }).join();
    } else {
      running.cancel();
    }
    // The task must end with CancellationError within 5 s, far short of the 12 s the whole file
    // needs.
    EXPECT_THROW(running.wait(5s), CancellationError);
    // The server sees the transfer end unfinished.
    ASSERT_TRUE(testing::runEventLoopUntil(
        [&] { return service.interrupted().size() > interruptedBefore; }));
    EXPECT_EQ(service.interrupted().back().method, "PUT");
    // The aborted transfer leaves the blob unstored.
    EXPECT_FALSE(service.blobs().at(upload.signedID).stored);
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(DirectUploadTest, AnEmptyFileReportsNoProgress) {
  auto upload = registered(writeFile("empty.wav", {}));
  // A zero-byte body gives no progress at all, not even a final 1.0.
  run(put(pathOf("empty.wav"), upload));
  EXPECT_TRUE(progress.empty());
}

TEST(RetryDelayTest, OnlyConnectivityFailuresBeforeTheLastAttempt) {
  const Error lost = Error::URLLoading{urlErrorCode::networkConnectionLost, "lost"};
  struct Case {
    Error error;
    int attempt;
    std::optional<double> pause;
  };
  // With 3 as the last argument, timeouts, lost connections, and host, DNS or internet failures
  // pause 0.5 s after attempt 1 and 1.0 s after attempt 2, and attempt 3 gets none.
  // dataNotAllowed, cancellation, TLS failures and APIErrors of any status get no pause at any
  // attempt.
  const Case cases[] = {
      {Error::URLLoading{urlErrorCode::timedOut, "t"}, 1, 0.5},
      {lost, 2, 1.0},
      {lost, 3, std::nullopt},
      {Error::URLLoading{urlErrorCode::cannotConnectToHost, "c"}, 1, 0.5},
      {Error::URLLoading{urlErrorCode::cannotFindHost, "f"}, 1, 0.5},
      {Error::URLLoading{urlErrorCode::dnsLookupFailed, "d"}, 1, 0.5},
      {Error::URLLoading{urlErrorCode::notConnectedToInternet, "n"}, 1, 0.5},
      {Error::URLLoading{urlErrorCode::dataNotAllowed, "a"}, 1, std::nullopt},
      {Error::URLLoading{urlErrorCode::cancelled, "x"}, 1, std::nullopt},
      {Error::URLLoading{urlErrorCode::secureConnectionFailed, "s"}, 1, std::nullopt},
      {APIError{-1, "no response"}, 1, std::nullopt},
      {APIError{503, std::nullopt}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrevioAPI::retryDelay(c.error, c.attempt, 3), c.pause) << c.error << " " << c.attempt;
  }
}

}  // namespace
}  // namespace trevio
