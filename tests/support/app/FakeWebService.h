#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace trevio::testing {

// One request as the fake service received it. Storage uploads keep only the size and MD5 of
// their body, so a large transfer costs no memory.
struct RecordedRequest {
  QByteArray method;
  QByteArray target;  // as sent: path and query, percent-encoded
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  std::int64_t bodySize = 0;
  QByteArray bodyMd5Base64;

  std::optional<QByteArray> header(const QByteArray& name) const;
  QByteArray path() const;  // the target without its query
  nlohmann::json json() const;
};

// What the fake answers to one request, and how the transport misbehaves on the way.
struct ScriptedReply {
  // 0 keeps the route's own answer (useful with the transport behaviours below).
  int status = 0;
  QByteArray body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  std::chrono::milliseconds delay{0};
  bool neverReply = false;
  // Closes the connection once this many body bytes arrived (0: right after the headers).
  std::int64_t dropAfterBodyBytes = -1;
  // Reads the body at this rate (bytes per second) instead of as fast as it arrives.
  std::int64_t readBytesPerSecond = 0;
  // As the service's sign-in page: a request whose Cookie header carries the service's
  // sessionCookie is sent straight on to the page's "return_to" address instead.
  bool returnsASession = false;

  static ScriptedReply json(int status, const nlohmann::json& body);
  static ScriptedReply raw(int status, QByteArray body);
  // The service's sign-in page: a form that posts back to "/login", sent with the button "done".
  static ScriptedReply signInForm();
  // The same form, which a visitor the service knows by its session does not see: the page
  // sends them straight back (returnsASession).
  static ScriptedReply signInPage();
};

// A fake of the web service and its object storage: a real HTTP/1.1 server on 127.0.0.1 with
// the endpoints the desktop calls. It checks each request the way the real service relies on
// (method, path, headers present and absent, JSON body keys); a request that breaks a rule is
// answered 400 and noted in problems(), which tests expect to stay empty.
class FakeWebService : public QObject {
 public:
  explicit FakeWebService(QObject* parent = nullptr);
  ~FakeWebService() override;

  // Listens on 127.0.0.1 with an ephemeral port.
  void start();
  QUrl baseURL() const;

  // Answers the next `times` requests whose method and path match with `reply` (times < 0:
  // every one). A path ending in "*" matches by prefix. The newest script wins.
  void script(QByteArray method, QByteArray path, ScriptedReply reply, int times = 1);

  const std::vector<RecordedRequest>& requests() const { return requests_; }
  std::vector<RecordedRequest> requestsTo(const QByteArray& method, const QByteArray& path) const;
  const std::vector<std::string>& problems() const { return problems_; }
  // Requests whose sender closed the connection before the whole body arrived (a cancelled
  // upload), with the body size received by then.
  const std::vector<RecordedRequest>& interrupted() const { return interrupted_; }
  void clearRecords();

  // Service data the default routes answer with.
  nlohmann::json user = {{"id", "user-1"}, {"name", "Ada Lovelace"}, {"email", "ada@example.com"}};
  nlohmann::json projects = nlohmann::json::array();
  std::map<std::string, nlohmann::json> songsByProject;  // project id -> songs array
  nlohmann::json daemonCert = {{"pkcs12_b64", "MIIKcQIBAzCC"},
                               {"not_after", "2031-01-01T00:00:00Z"}};
  // The "X-Trevio-App-Version" every API request must carry.
  QByteArray expectedAppVersion = "0";
  // When set ("name=value"), an API request whose Cookie header lacks it is answered 401.
  std::optional<QByteArray> sessionCookie;

  // Imports the service knows (ids as the desktop sends them, decoded).
  struct Import {
    bool draft = false;
    std::optional<std::string> blobSignedID;
    nlohmann::json body;
  };
  std::map<std::string, Import> imports;
  void addImport(const std::string& id) { imports[id] = Import{true, std::nullopt, {}}; }

  // Blobs registered through the direct-upload route, by signed id.
  struct Blob {
    std::string key;
    std::string filename;
    std::string contentType;
    std::int64_t byteSize = 0;
    std::string checksum;
    bool stored = false;
  };
  const std::map<std::string, Blob>& blobs() const { return blobs_; }

  // Registers a blob the way the direct-upload route does and answers its reply (signed id,
  // storage URL and the headers the PUT must carry), for uploaders other than the client.
  nlohmann::json registerBlob(const std::string& filename, const std::string& contentType,
                              std::int64_t byteSize, const std::string& checksum);

 private:
  struct Connection;
  struct Response {
    int status = 200;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
  };

  void accept();
  void readFrom(const std::shared_ptr<Connection>& c);
  bool parseHead(const std::shared_ptr<Connection>& c);
  void consumeBody(const std::shared_ptr<Connection>& c);
  void finishRequest(const std::shared_ptr<Connection>& c);
  void respond(const std::shared_ptr<Connection>& c, const Response& r);
  std::optional<ScriptedReply> takeScript(const QByteArray& method, const QByteArray& path);
  bool isStorage(const RecordedRequest& r) const;
  bool carriesSession(const RecordedRequest& r) const;

  Response route(const RecordedRequest& r);
  Response problem(std::string text);
  Response apiRoute(const RecordedRequest& r);
  Response storagePut(const RecordedRequest& r);
  Response directUpload(const RecordedRequest& r);
  Response createImport(const RecordedRequest& r);
  Response attachAudio(const RecordedRequest& r, const std::string& id);
  Response deleteImport(const std::string& id);
  Response sessionNote(const RecordedRequest& r);
  std::string editURL(const std::string& id) const;

  QTcpServer* server_;
  struct Script {
    QByteArray method;
    QByteArray path;
    ScriptedReply reply;
    int times;
  };
  std::deque<Script> scripts_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> problems_;
  std::vector<RecordedRequest> interrupted_;
  std::map<std::string, Blob> blobs_;
  std::vector<std::shared_ptr<Connection>> connections_;
  int nextID_ = 1;
};

}  // namespace trevio::testing
