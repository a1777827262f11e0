#pragma once

#include <QByteArray>
#include <QSet>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/APIConfig.h"
#include "app/api/APIRecords.h"
#include "app/api/EventLog.h"
#include "app/api/JSONReading.h"
#include "app/api/NetworkExchange.h"
#include "app/api/SharedCookieJar.h"
#include "app/platform/WebCookieStore.h"
#include "core/models/DAWProfile.h"
#include "core/models/Error.h"
#include "core/models/TrevioAPIValues.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Dependencies.h"
#include "core/runtime/Task.h"

class QNetworkAccessManager;

namespace trevio {

// The pages of the web service that the local server's notes routes read and write.
class AbletonNotesBackend {
 public:
  virtual ~AbletonNotesBackend() = default;
  virtual Task<std::vector<TrevioAPIRecords::PickerProject>> fetchPicker() = 0;
  virtual Task<TrevioAPIRecords::AbletonSessionNoteResponse> createSessionNote(QByteArray body) = 0;
};

// The seams of TrevioAPI; the application keeps the defaults.
struct TrevioAPIOptions {
  std::shared_ptr<WebCookieStore> webDataStore = std::make_shared<InMemoryWebCookieStore>();
  // Where the local server's certificate comes from, whatever `config` says.
  APIConfig certificateOrigin = APIConfig::production();
  // A transfer fails once no byte has moved for this long.
  std::chrono::milliseconds inactivityTimeout = std::chrono::seconds(60);
  // Sleeps between storage attempts and between file polls.
  ClockRef clock = std::make_shared<LiveClock>();
  // The wall clock the file wait measures its elapsed time on.
  DateGenerator now = DependencyKey<DateGenerator>::liveValue();
};

// The client of the web service's JSON API: the request frame every call passes through,
// cookie sharing with the web views, the bounce-file wait, the direct upload to object storage,
// imports, drafts, attach and delete, and the notes picker. Lives on the main thread; every
// operation is a task resumed there. Failures are thrown as trevio::Error (an APIError for a
// refused reply or a failure found on this side, a URL-loading error for the transport).
class TrevioAPI : public TrevioAPIRecords, public AbletonNotesBackend {
 public:
  using Options = TrevioAPIOptions;

  TrevioAPI(EventLog& eventLog, APIConfig config, Options options = {});
  ~TrevioAPI() override;
  TrevioAPI(const TrevioAPI&) = delete;
  TrevioAPI& operator=(const TrevioAPI&) = delete;

  // The application's version as sent in "X-Trevio-App-Version": the application object's
  // version when set, else "0". Read once.
  static const QByteArray& appVersion();

  EventLog& eventLog() const { return eventLog_; }
  const APIConfig& config() const { return config_; }
  QNetworkAccessManager* session() const { return session_.get(); }
  SharedCookieJar& cookieJar() const { return *cookieJar_; }
  WebCookieStore& webDataStore() const { return *options_.webDataStore; }

  // ---- Request frame ----

  // A GET, POST, PUT or DELETE of the API: the common headers ("X-Trevio-App-Version",
  // "Accept") and, with a body, its JSON content type. Never an Authorization header: the
  // session cookie in the jar authenticates.
  Outgoing apiRequest(const QUrl& url, QByteArray method, std::optional<QByteArray> body) const;
  // Compact JSON of a request body; a body that cannot be encoded is thrown, nothing sent.
  static QByteArray encodeBody(const nlohmann::json& body);

  template <class Reply>
  Task<Reply> getJSON(QUrl url) {
    co_return co_await sendAndDecode<Reply>(apiRequest(url, "GET", std::nullopt));
  }

  template <class Reply>
  Task<Reply> postJSON(QUrl url, nlohmann::json body) {
    co_return co_await sendAndDecode<Reply>(apiRequest(url, "POST", encodeBody(body)));
  }

  // Sends, checks the reply (2xx or the refused-reply line and APIError) and decodes it.
  template <class Reply>
  Task<Reply> sendAndDecode(Outgoing request) {
    const QByteArray body = co_await sendChecked(std::move(request));
    co_return Reply::decode(jsonreading::parse(body));
  }

  // The checked exchange under sendAndDecode: answers the body of a 2xx reply.
  Task<QByteArray> sendChecked(Outgoing request);

  // ---- Web session cookies and the local server's certificate ----

  // Copies every web-view cookie a browser would send into the API's cookie jar; answers how
  // many. Those it would not (a control character, or name and value over 4 KiB) are said
  // once. Of the rest it copies what a browser keeps (SharedCookieJar::withinBrowserLimits),
  // and says how many it left out whenever that number changes.
  Task<int> syncCookies();
  // Empties both cookie stores.
  Task<> clearSession();
  Task<DaemonCertBundle> fetchDaemonCert();

  // ---- Bounce file readiness ----

  struct FileWaitTiming {
    ClockRef clock;
    DateGenerator now;
  };
  FileWaitTiming fileWaitTiming() const { return {options_.clock, options_.now}; }

  // Waits until the file at `path` (or the final-output sibling it is replaced by) is
  // readable and its size has held still over the stabilization's stable polls.
  static Task<FileReadyOutcome> waitForFileReady(std::string path, EventLog& eventLog,
                                                 DAWProfile::Stabilization stabilization,
                                                 double timeoutSeconds, double pollSeconds,
                                                 FileWaitTiming timing);
  // The same base name with another audio extension, non-empty, other than `path` itself.
  static std::optional<std::string> findFinalOutputSibling(const std::string& path);

  // ---- Direct upload and storage transfer ----

  Task<DirectUploadResponse> createDirectUpload(std::string path);
  // Base64 of the file's MD5, read in 1 MiB blocks on a worker thread.
  static Task<std::string> md5Base64Checksum(std::string path);
  // The MIME type registered for the file's extension, or "application/octet-stream".
  static std::string mimeType(const std::string& path);
  // PUTs the raw file, streamed from disk, to object storage with exactly `headers`; repeats
  // a transfer that failed for connectivity (see retryDelay).
  Task<> putToStorage(std::string path, std::string storageURL,
                      std::vector<std::pair<std::string, std::string>> headers,
                      ProgressCallback onProgress);
  // The pause before repeating a storage transfer, in seconds, or nothing when it must not be
  // repeated: 0.5 s after attempt 1, 1 s after attempt 2, for the connectivity codes only.
  static std::optional<double> retryDelay(const Error& error, int attempt, int maxAttempts);
  static bool isRetryableURLErrorCode(std::int64_t code);

  // ---- Imports and drafts ----

  Task<CreateImportResponse> createImport(ImportFields fields, ProgressCallback onProgress);
  Task<AttachAudioResponse> attachAudio(std::string importID, AttachAudioFields fields,
                                        ProgressCallback onProgress);
  Task<> deleteImport(std::string importID);
  static CreateImportBody makeCreateImportBody(const ImportFields& fields, std::string signedID);
  static CreateDraftBody makeCreateDraftBody(const DraftRequest& request);
  // The interface values of the import replies; an edit_url that is no URL is an APIError
  // (-1, "invalid edit_url in import response" / "... in draft response").
  static CreateImportResult importResult(const CreateImportResponse& reply);
  static DraftResult draftResult(const CreateImportResponse& reply);
  static AttachResult attachResult(const AttachAudioResponse& reply);

  // The URL of an API path whose segments may hold identifiers from replies: each identifier
  // is percent-encoded as one path segment. An identifier that cannot be one ("", ".", "..")
  // throws an APIError (-1, "invalid id in request path: \"<id>\"") before anything is sent.
  QUrl apiURL(const std::string& path) const;
  static std::string pathSegment(const std::string& identifier);

  // ---- Notes picker and session notes ----

  Task<std::vector<PickerProject>> fetchPicker() override;
  Task<AbletonSessionNoteResponse> createSessionNote(QByteArray body) override;

 private:
  Task<FileReadyOutcome> waitForUpload(const std::string& path) const;
  void log(const std::string& message) const;

  EventLog& eventLog_;
  APIConfig config_;
  Options options_;
  SharedCookieJar* cookieJar_;  // owned by the session
  // The web-view cookies syncCookies has said it does not copy, by name, domain and path.
  QSet<CookieIdentifier> refusedCookies_;
  // How many web-view cookies the last sync left out beyond a browser's limits.
  qsizetype leftOutSaid_ = 0;
  std::unique_ptr<QNetworkAccessManager> session_;
};

}  // namespace trevio
