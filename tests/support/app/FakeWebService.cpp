/*
 * Runs a small HTTP/1.1 server on QTcpServer that records every request it receives and answers
 * each one from a test script or from built-in routes for an API and an object store. Bytes flow
 * from accept, which wires each socket to readFrom, through parseHead (header block, script
 * lookup, throttle) and consumeBody (body bytes, with storage bodies hashed to MD5 rather than
 * kept) into finishRequest, which records the request and chooses a response for respond to write.
 * connections_ owns each Connection, while signal handlers and timers hold only weak_ptr, so a
 * connection dropped on disconnect is skipped by late callbacks. The route handlers share blobs_,
 * imports and nextID_: direct upload registers a blob, a storage PUT marks it stored, and import
 * or attach accept only a stored blob.
 */
#include "tests/support/app/FakeWebService.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <set>

namespace trevio::testing {
namespace {

// Largest header block accepted while waiting for the blank line that ends it; past this the
// connection is aborted and a problem noted.
constexpr std::int64_t kMaxHead = 64 * 1024;
// Upper bound on the body bytes taken in one pass of consumeBody's loop (1 MiB).
constexpr std::int64_t kReadChunk = 1 << 20;

QByteArray lower(QByteArray s) {
  return s.toLower();
}

// Only the codes this fake sends are listed; any other code gets the generic phrase "Status" so
// the status line keeps its three parts.
const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 422:
      return "Unprocessable Entity";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Empty pieces are dropped, so "/api/v1/me/" and "//api/v1/me" both give {"api", "v1", "me"}.
std::vector<QByteArray> segments(const QByteArray& path) {
  std::vector<QByteArray> out;
  for (const auto& s : path.split('/')) {
    if (!s.isEmpty()) out.push_back(s);
  }
  return out;
}

// Route ids are compared after percent-decoding, so "imp%2D3" in a path finds the import "imp-3".
std::string decoded(const QByteArray& segment) {
  return QUrl::fromPercentEncoding(segment).toStdString();
}

// Checks an object's keys against what the route allows and needs, with their JSON types.
struct KeyRule {
  const char* key;
  bool required;
  // A plain function pointer, so only free functions or captureless lambdas fit here.
  bool (*typeOK)(const nlohmann::json&);
};
bool isString(const nlohmann::json& v) {
  return v.is_string();
}
bool isInteger(const nlohmann::json& v) {
  return v.is_number_integer();
}
bool isAny(const nlohmann::json&) {
  return true;
}
// Parsing with exceptions off turns bad text into a discarded value, which is not an object:
// "{\"a\":1}" passes, while "[1]" or "x" fails.
bool isJSONObjectText(const nlohmann::json& v) {
  if (!v.is_string()) return false;
  auto parsed = nlohmann::json::parse(v.get<std::string>(), nullptr, false);
  return parsed.is_object();
}

// Returns the first rule broken, as text, or nullopt. Rules are checked in order for presence,
// null and type, then every body key must appear among the rules; e.g. {"daw":"x","extra":1}
// against a required "intended_filename" reports "missing key intended_filename" before the extra
// key is ever seen.
std::optional<std::string> checkKeys(const nlohmann::json& body,
                                     std::initializer_list<KeyRule> rules) {
  if (!body.is_object()) return "body is not a JSON object";
  std::set<std::string> allowed;
  for (const auto& rule : rules) {
    allowed.insert(rule.key);
    auto it = body.find(rule.key);
    if (it == body.end()) {
      if (rule.required) return std::string("missing key ") + rule.key;
      continue;
    }
    // "plugins" is the only key that may be written as null.
    if (it->is_null() && std::string(rule.key) != "plugins") {
      return std::string("null written for ") + rule.key;
    }
    if (!rule.typeOK(*it)) return std::string("wrong type for ") + rule.key;
  }
  for (const auto& [key, value] : body.items()) {
    if (!allowed.contains(key)) return "unexpected key " + key;
  }
  return std::nullopt;
}

}  // namespace

// Case-insensitive, returns the first matching header; a header sent with an empty value still
// counts as present.
std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
  const auto wanted = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == wanted) return v;
  }
  return std::nullopt;
}

// "/api/v1/me?x=1" gives "/api/v1/me"; a target without '?' is returned whole.
QByteArray RecordedRequest::path() const {
  const auto q = target.indexOf('?');
  return q < 0 ? target : target.left(q);
}

// Parsed without exceptions: an empty or malformed body yields a discarded value, which checkKeys
// reports as "body is not a JSON object".
nlohmann::json RecordedRequest::json() const {
  return nlohmann::json::parse(body.toStdString(), nullptr, false);
}

// Headers stay empty, so respond adds "Content-Type: application/json" whenever the body is
// non-empty.
ScriptedReply ScriptedReply::json(int status, const nlohmann::json& body) {
  ScriptedReply r;
  r.status = status;
  r.body = QByteArray::fromStdString(body.dump());
  return r;
}

ScriptedReply ScriptedReply::raw(int status, QByteArray body) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Sets text/html explicitly so respond does not label the page as JSON.
ScriptedReply ScriptedReply::signInForm() {
  auto r = raw(200,
               "<!doctype html><form method=post action=/login><input name=email value=a>"
               "<button id=done>Sign in</button></form>");
  r.headers = {{"Content-Type", "text/html"}};
  return r;
}

// Differs from signInForm only in returnsASession, which lets finishRequest redirect a visitor who
// carries the session cookie.
ScriptedReply ScriptedReply::signInPage() {
  auto r = signInForm();
  r.returnsASession = true;
  return r;
}

// Per-socket parsing state. buffer holds bytes read but not yet consumed; inBody runs from the
// parsed head to finishRequest; awaitingReply pauses readFrom while a reply is delayed or
// withheld; closed marks connections this side closed or saw close, so queued callbacks stop;
// remaining counts the body bytes still expected.
struct FakeWebService::Connection {
  QTcpSocket* socket = nullptr;
  QByteArray buffer;
  bool inBody = false;
  bool awaitingReply = false;
  bool closed = false;
  RecordedRequest request;
  std::int64_t remaining = 0;
  bool streamBody = false;
  std::unique_ptr<QCryptographicHash> md5;
  std::optional<ScriptedReply> script;
  std::int64_t allowance = -1;  // bytes the throttle still lets us read; -1: no throttle
  QTimer* throttle = nullptr;
};

// server_ is a child of this object, so Qt deletes it together with the service.
FakeWebService::FakeWebService(QObject* parent) : QObject(parent), server_(new QTcpServer(this)) {
  connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

FakeWebService::~FakeWebService() {
  const auto open = std::exchange(connections_, {});  // aborting one removes it from the list
  for (const auto& c : open) {
    c->closed = true;
    // Cutting the signals first keeps abort from running the disconnected handler, which would
    // record an interruption and erase from connections_.
    c->socket->disconnect(this);
    c->socket->abort();
  }
}

// Port 0 lets the system choose a free port, which baseURL reads back; baseURL is only meaningful
// after this succeeds.
void FakeWebService::start() {
  if (!server_->listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("fake web service cannot listen: " +
                             server_->errorString().toStdString());
  }
}

QUrl FakeWebService::baseURL() const {
  return QUrl(QString("http://127.0.0.1:%1").arg(server_->serverPort()));
}

// Pushed to the front so takeScript's front-to-back scan meets the newest script first. A count of
// 0 or below never reaches the erase in takeScript, so such a script matches indefinitely.
void FakeWebService::script(QByteArray method, QByteArray path, ScriptedReply reply, int times) {
  scripts_.push_front(Script{std::move(method), std::move(path), std::move(reply), times});
}

std::vector<RecordedRequest> FakeWebService::requestsTo(const QByteArray& method,
                                                        const QByteArray& path) const {
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.method == method && r.path() == path) out.push_back(r);
  }
  return out;
}

void FakeWebService::clearRecords() {
  requests_.clear();
  problems_.clear();
  interrupted_.clear();
}

std::optional<ScriptedReply> FakeWebService::takeScript(const QByteArray& method,
                                                        const QByteArray& path) {
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    const bool prefix = it->path.endsWith('*');
    const bool pathMatches =
        prefix ? path.startsWith(it->path.left(it->path.size() - 1)) : path == it->path;
    if (it->method != method || !pathMatches) continue;
    ScriptedReply reply = it->reply;
    if (it->times > 0 && --it->times == 0) scripts_.erase(it);
    return reply;
  }
  return std::nullopt;
}

// Drains every pending connection, since one newConnection signal can stand for several. Handlers
// capture weak_ptr so connections_ alone keeps each Connection alive.
void FakeWebService::accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    auto c = std::make_shared<Connection>();
    c->socket = socket;
    connections_.push_back(c);
    std::weak_ptr<Connection> weak = c;
    connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
      if (auto c = weak.lock()) readFrom(c);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
      auto c = weak.lock();
      if (!c) return;
      // Only a close by the sender in the middle of a body counts as interrupted, with bodySize as
      // received so far; closes this side made (drop scripts, oversize heads) set closed first and
      // are left out.
      if (!c->closed && c->inBody && c->remaining > 0) interrupted_.push_back(c->request);
      c->closed = true;
      c->socket->deleteLater();
      std::erase(connections_, c);
    });
  }
}

// Serves several requests on one connection in turn: once a body is complete and answered in
// place, the loop parses the next head from the buffer. It stops when a reply is pending, the
// connection is closed, the head is incomplete, or the body is waiting on bytes or throttle
// allowance.
void FakeWebService::readFrom(const std::shared_ptr<Connection>& c) {
  while (!c->closed && !c->awaitingReply) {
    if (!c->inBody) {
      // Anything readAll brings in past the head stays in buffer, and consumeBody takes from there
      // before it reads the socket.
      c->buffer += c->socket->readAll();
      if (!parseHead(c)) return;
      if (c->closed) return;
    }
    consumeBody(c);
    if (c->inBody) return;  // waiting for more body bytes
  }
}

// Returns true once a full head is parsed and the body can be read; false while the head is
// incomplete or after the connection was closed.
bool FakeWebService::parseHead(const std::shared_ptr<Connection>& conn) {
  Connection& c = *conn;
  // Not HTTP at all (a TLS hello, say): answered the way a plain HTTP server does.
  if (!c.buffer.isEmpty() && !(c.buffer[0] >= 'A' && c.buffer[0] <= 'Z')) {
    c.socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    c.socket->disconnectFromHost();
    c.closed = true;
    return false;
  }
  const auto end = c.buffer.indexOf("\r\n\r\n");
  if (end < 0) {
    if (c.buffer.size() > kMaxHead) {
      problems_.push_back("request head too large");
      c.closed = true;
      c.socket->abort();
    }
    return false;
  }
  const QByteArray head = c.buffer.left(end);
  // Drops the head and its blank line (4 bytes), leaving any body bytes that arrived with it in
  // buffer.
  c.buffer.remove(0, end + 4);
  const auto lines = head.split('\n');
  // A request line without exactly three parts leaves method and target empty, so routing ends in
  // "no route".
  const auto requestLine = lines.front().trimmed().split(' ');
  c.request = RecordedRequest{};
  if (requestLine.size() == 3) {
    c.request.method = requestLine[0];
    c.request.target = requestLine[1];
  }
  for (std::size_t i = 1; i < static_cast<std::size_t>(lines.size()); ++i) {
    const auto& line = lines[static_cast<qsizetype>(i)];
    const auto colon = line.indexOf(':');
    // Lines without a colon, or starting with one, are skipped; trimming also strips the '\r' left
    // by splitting on '\n'.
    if (colon <= 0) continue;
    c.request.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
  }
  // No Content-Length means no body; a non-numeric value also becomes 0.
  c.remaining = c.request.header("Content-Length").value_or("0").toLongLong();
  // Chunked bodies are not decoded, only noted.
  if (c.request.header("Transfer-Encoding")) problems_.push_back("chunked request body");
  c.streamBody = isStorage(c.request);
  if (c.streamBody) {
    c.md5 = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
  }
  // The script is taken at head time so a drop or throttle can act while the body still arrives;
  // it is used up even if the body never completes.
  c.script = takeScript(c.request.method, c.request.path());
  if (c.script && c.script->readBytesPerSecond > 0) {
    // Allowance starts at 0, so no body byte is read before the first tick grants some.
    c.allowance = 0;
    // Capping Qt's read buffer stops the socket from draining the kernel faster than the throttle
    // reads.
    c.socket->setReadBufferSize(64 * 1024);
    // A small kernel window too, so the sender feels the pace instead of filling buffers.
    c.socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    // Parented to the socket, so the timer goes away with it.
    c.throttle = new QTimer(c.socket);
    // The pace follows the clock, not the ticks: a loaded machine fires fewer of them, and a
    // fixed share per tick would read far slower than asked.
    QElapsedTimer clock;
    clock.start();
    const std::int64_t perSecond = c.script->readBytesPerSecond;
    std::weak_ptr<Connection> weak = conn;
    connect(c.throttle, &QTimer::timeout, this,
            [this, weak, clock, perSecond, granted = std::int64_t{0}]() mutable {
              auto conn = weak.lock();
              if (!conn || conn->closed) return;
              // Example: at 100000 bytes per second and 250 ms elapsed, due is 25000; if 24000
              // were already granted this tick adds 1000.
              const std::int64_t due = clock.elapsed() * perSecond / 1000;
              conn->allowance += due - granted;
              granted = due;
              readFrom(conn);
            });
    c.throttle->start(10);
  }
  // A client that sent Expect: 100-continue waits for this interim reply before sending its body.
  if (lower(c.request.header("Expect").value_or("")) == "100-continue") {
    c.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
  }
  c.inBody = true;
  // dropAfterBodyBytes 0 records the request with bodySize 0 and aborts right after the head;
  // closed keeps readFrom from going on.
  if (c.script && c.script->dropAfterBodyBytes == 0) {
    requests_.push_back(c.request);
    c.closed = true;
    c.socket->abort();
  }
  return true;
}

// Each pass reads min(remaining, 1 MiB, allowance) bytes. It returns early when the allowance is
// spent or no bytes are available; inBody then stays true and readFrom waits for the next
// readyRead or throttle tick.
void FakeWebService::consumeBody(const std::shared_ptr<Connection>& c) {
  while (c->remaining > 0 && !c->closed) {
    std::int64_t want = std::min(c->remaining, kReadChunk);
    if (c->allowance >= 0) want = std::min(want, c->allowance);
    if (want <= 0) return;
    QByteArray chunk;
    if (!c->buffer.isEmpty()) {
      chunk = c->buffer.left(want);
      c->buffer.remove(0, chunk.size());
    } else {
      chunk = c->socket->read(want);
    }
    if (chunk.isEmpty()) return;
    if (c->allowance >= 0) c->allowance -= chunk.size();
    const auto dropAt = c->script ? c->script->dropAfterBodyBytes : -1;
    // Example: with dropAt 1000, 600 bytes received and a 500-byte chunk, 1100 >= 1000, so
    // bodySize 1100 is recorded and the socket aborted; that chunk is neither stored nor hashed.
    if (dropAt > 0 && c->request.bodySize + chunk.size() >= dropAt) {
      c->request.bodySize += chunk.size();
      requests_.push_back(c->request);
      c->closed = true;
      c->socket->abort();
      return;
    }
    if (c->streamBody) {
      c->md5->addData(chunk);
    } else {
      c->request.body += chunk;
    }
    c->request.bodySize += chunk.size();
    c->remaining -= chunk.size();
  }
  // Also reached at once by requests with no body, since remaining starts at 0.
  if (c->remaining == 0 && !c->closed) finishRequest(c);
}

// Stops the throttle, finishes the MD5, records the request and then picks the answer: a session
// redirect first, then a scripted status, else the route. A script with status 0 still runs the
// route, with its checks and side effects, even when the reply is delayed or withheld.
void FakeWebService::finishRequest(const std::shared_ptr<Connection>& c) {
  c->inBody = false;
  if (c->throttle) {
    c->throttle->deleteLater();
    c->throttle = nullptr;
    c->allowance = -1;
  }
  if (c->md5) {
    c->request.bodyMd5Base64 = c->md5->result().toBase64();
    c->md5.reset();
  }
  requests_.push_back(c->request);
  const auto script = c->script;
  Response response;
  // Example: a target "/login?return_to=%2Fhome" from a visitor with the session cookie gets 302
  // with Location "/home" and no body.
  if (script && script->returnsASession && carriesSession(requests_.back())) {
    const QUrlQuery query(QUrl::fromEncoded(requests_.back().target));
    const QByteArray back = query.queryItemValue("return_to", QUrl::FullyDecoded).toUtf8();
    response = Response{302, {}, {{"Location", back}}};
  } else if (script && script->status > 0) {
    response = Response{script->status, script->body, script->headers};
  } else {
    response = route(requests_.back());
  }
  // awaitingReply stays set, so nothing more is read on this connection until the sender closes
  // it.
  if (script && script->neverReply) {
    c->awaitingReply = true;
    return;
  }
  if (script && script->delay.count() > 0) {
    c->awaitingReply = true;
    std::weak_ptr<Connection> weak = c;
    // The response is captured by value; the weak_ptr lets the timer skip a connection that closed
    // in the meantime.
    QTimer::singleShot(script->delay, this, [this, weak, response] {
      if (auto conn = weak.lock(); conn && !conn->closed) respond(conn, response);
    });
    return;
  }
  respond(c, response);
}

// Content-Length comes from the body; scripted headers are written as given, and JSON is assumed
// only for a non-empty body without a Content-Type. A 204 becomes "HTTP/1.1 204 No
// Content\r\nContent-Length: 0\r\n\r\n".
void FakeWebService::respond(const std::shared_ptr<Connection>& c, const Response& r) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " " + reasonPhrase(r.status) +
                   "\r\nContent-Length: " + QByteArray::number(r.body.size()) + "\r\n";
  bool hasType = false;
  for (const auto& [k, v] : r.headers) {
    out += k + ": " + v + "\r\n";
    hasType = hasType || lower(k) == "content-type";
  }
  if (!hasType && !r.body.isEmpty()) out += "Content-Type: application/json\r\n";
  out += "\r\n" + r.body;
  c->socket->write(out);
  c->awaitingReply = false;
  c->script.reset();
  // Bytes that arrived while a reply was pending raise no new readyRead, so a queued readFrom
  // picks them up.
  if (!c->buffer.isEmpty() || c->socket->bytesAvailable() > 0) {
    QTimer::singleShot(0, this, [this, weak = std::weak_ptr<Connection>(c)] {
      if (auto conn = weak.lock()) readFrom(conn);
    });
  }
}

bool FakeWebService::isStorage(const RecordedRequest& r) const {
  return r.path().startsWith("/storage/");
}

// Matches whole "name=value" pairs after splitting on ';' and trimming: with sessionCookie
// "sid=1", "a=2; sid=1" carries the session but "sid=10" does not. Without sessionCookie nothing
// carries one.
bool FakeWebService::carriesSession(const RecordedRequest& r) const {
  if (!sessionCookie) return false;
  for (const auto& pair : r.header("Cookie").value_or("").split(';')) {
    if (pair.trimmed() == *sessionCookie) return true;
  }
  return false;
}

// Every rule break is both kept in problems_ and answered 400 with {"error": text}.
FakeWebService::Response FakeWebService::problem(std::string text) {
  problems_.push_back(text);
  return Response{400, QByteArray::fromStdString(nlohmann::json{{"error", text}}.dump()), {}};
}

// Storage is tried first, so "/storage/..." paths never face the API header rules.
FakeWebService::Response FakeWebService::route(const RecordedRequest& r) {
  if (isStorage(r)) return storagePut(r);
  if (r.path().startsWith("/api/")) return apiRoute(r);
  problems_.push_back("no route for " + r.method.toStdString() + " " + r.target.toStdString());
  return Response{404, R"({"error":"not found"})", {}};
}

FakeWebService::Response FakeWebService::apiRoute(const RecordedRequest& r) {
  // Rules of every API request: the app version, JSON accepted, the session cookie (never an
  // Authorization header), and a JSON content type exactly when there is a body.
  const auto version = r.header("X-Trevio-App-Version");
  if (!version) return problem("missing X-Trevio-App-Version on " + r.target.toStdString());
  if (*version != expectedAppVersion)
    return problem("unexpected app version " + version->toStdString());
  if (r.header("Accept") != QByteArray("application/json")) return problem("Accept is not JSON");
  if (r.header("Authorization")) return problem("Authorization header sent");
  const bool hasBody = r.bodySize > 0;
  const auto contentType = r.header("Content-Type");
  if (hasBody && contentType != QByteArray("application/json")) {
    return problem("body without a JSON content type on " + r.target.toStdString());
  }
  if (!hasBody && contentType) return problem("Content-Type without a body");
  // API targets must come without a query string.
  if (r.target.contains('?')) return problem("unexpected query in " + r.target.toStdString());
  // Checked after the header rules, so those problems are reported first; a 401 is not recorded as
  // a problem.
  if (sessionCookie && !carriesSession(r)) {
    return Response{401, R"({"error":"not signed in"})", {}};
  }

  const auto parts = segments(r.path());  // "api", "v1", ...
  const auto& m = r.method;
  auto ok = [](int status, const nlohmann::json& body) {
    return Response{status, QByteArray::fromStdString(body.dump()), {}};
  };
  // parts[1] is not compared, so any version segment reaches the same handlers.
  const auto n = parts.size();
  if (n == 3 && parts[2] == "me" && m == "GET") {
    return ok(200, {{"user", user}, {"projects", projects}});
  }
  if (n == 3 && parts[2] == "projects" && m == "GET") return ok(200, {{"projects", projects}});
  if (n == 5 && parts[2] == "projects" && parts[4] == "songs" && m == "GET") {
    auto it = songsByProject.find(decoded(parts[3]));
    if (it == songsByProject.end()) return Response{404, R"({"error":"no such project"})", {}};
    return ok(200, {{"songs", it->second}});
  }
  if (n == 3 && parts[2] == "daemon-cert" && m == "GET") return ok(200, daemonCert);
  if (n == 3 && parts[2] == "direct_uploads" && m == "POST") return directUpload(r);
  if (n == 3 && parts[2] == "imports" && m == "POST") return createImport(r);
  if (n == 5 && parts[2] == "imports" && parts[4] == "attach_audio" && m == "PUT") {
    return attachAudio(r, decoded(parts[3]));
  }
  if (n == 4 && parts[2] == "imports" && m == "DELETE") return deleteImport(decoded(parts[3]));
  if (n == 3 && parts[2] == "ableton_session_notes" && m == "POST") return sessionNote(r);
  return problem("no route for " + m.toStdString() + " " + r.target.toStdString());
}

// Checked at two levels: the body must be exactly {"blob": object}, then the blob must hold
// exactly the four typed keys.
FakeWebService::Response FakeWebService::directUpload(const RecordedRequest& r) {
  const auto body = r.json();
  if (auto bad = checkKeys(
          body, {{"blob", true, [](const nlohmann::json& v) { return v.is_object(); }}})) {
    return problem(*bad);
  }
  const auto& blob = body["blob"];
  if (auto bad = checkKeys(blob, {{"filename", true, isString},
                                  {"content_type", true, isString},
                                  {"byte_size", true, isInteger},
                                  {"checksum", true, isString}})) {
    return problem(*bad);
  }
  const auto checksum = blob["checksum"].get<std::string>();
  // MD5 digests are 16 bytes, and 16 bytes in Base64 are 24 characters ending in "=="; both the
  // length and the strict decode must agree.
  if (checksum.size() != 24 || QByteArray::fromBase64(QByteArray::fromStdString(checksum),
                                                      QByteArray::AbortOnBase64DecodingErrors)
                                       .size() != 16) {
    return problem("checksum is not the Base64 of an MD5 digest");
  }
  const auto reply =
      registerBlob(blob["filename"], blob["content_type"], blob["byte_size"], checksum);
  return Response{200, QByteArray::fromStdString(reply.dump()), {}};
}

// nextID_ is shared with imports and notes, so ids stay unique across kinds: the first blob is
// key-1 and signed-blob-1, and an import made next is imp-2. The blob starts unstored; the upload
// URL points back at this server, so the PUT reaches storagePut, which compares the Content-Type
// and Content-MD5 named in the reply.
nlohmann::json FakeWebService::registerBlob(const std::string& filename,
                                            const std::string& contentType, std::int64_t byteSize,
                                            const std::string& checksum) {
  const int n = nextID_++;
  Blob b{"key-" + std::to_string(n), filename, contentType, byteSize, checksum, false};
  const std::string signedID = "signed-blob-" + std::to_string(n);
  blobs_[signedID] = b;
  const auto url = baseURL().toString().toStdString() + "/storage/" + b.key;
  return {
      {"signed_id", signedID},
      {"direct_upload",
       {{"url", url}, {"headers", {{"Content-Type", contentType}, {"Content-MD5", checksum}}}}}};
}

// A storage PUT must not carry the API headers. The blob is found by the decoded last path
// segment, searched linearly by key; its headers, size and streamed MD5 must all match what was
// registered, and only then is it marked stored for import and attach.
FakeWebService::Response FakeWebService::storagePut(const RecordedRequest& r) {
  if (r.method != "PUT") return problem("storage expects PUT");
  if (r.header("X-Trevio-App-Version") || r.header("Authorization")) {
    return problem("storage request carries the API headers");
  }
  const auto key = decoded(segments(r.path()).back());
  auto it = std::find_if(blobs_.begin(), blobs_.end(),
                         [&](const auto& entry) { return entry.second.key == key; });
  if (it == blobs_.end()) return Response{404, R"({"error":"no such upload"})", {}};
  Blob& blob = it->second;
  if (r.header("Content-MD5") != QByteArray::fromStdString(blob.checksum)) {
    return problem("storage PUT without the registered Content-MD5");
  }
  if (r.header("Content-Type") != QByteArray::fromStdString(blob.contentType)) {
    return problem("storage PUT without the registered Content-Type");
  }
  if (r.bodySize != blob.byteSize) return problem("storage PUT of another size than registered");
  if (r.bodyMd5Base64.toStdString() != blob.checksum) {
    return problem("storage PUT body does not match its MD5");
  }
  blob.stored = true;
  return Response{200, {}, {}};
}

std::string FakeWebService::editURL(const std::string& id) const {
  return baseURL().toString().toStdString() + "/imports/" +
         QUrl::toPercentEncoding(QString::fromStdString(id)).toStdString() + "/edit";
}

// The body's shape picks the kind: with "blob_signed_id" it is a full import whose blob must
// already be stored, without it a draft that needs "intended_filename". Either way the reply is
// 201 with the new id and its edit URL.
FakeWebService::Response FakeWebService::createImport(const RecordedRequest& r) {
  const auto body = r.json();
  const bool full = body.is_object() && body.contains("blob_signed_id");
  std::optional<std::string> bad;
  if (full) {
    bad = checkKeys(body, {{"blob_signed_id", true, isString},
                           {"intended_filename", false, isString},
                           {"session_path", false, isString},
                           {"session_title", false, isString},
                           {"client_export_id", true, isString},
                           {"bpm", false, isInteger},
                           {"key", false, isString},
                           {"plugins", false, isAny},
                           {"metadata_source", false, isString},
                           {"desktop_capture_diagnostics", false, isJSONObjectText},
                           {"daw", true, isString}});
  } else {
    bad = checkKeys(body, {{"intended_filename", true, isString},
                           {"session_path", false, isString},
                           {"session_title", false, isString},
                           {"client_export_id", true, isString},
                           {"daw", true, isString}});
  }
  if (bad) return problem(*bad);
  std::optional<std::string> signedID;
  if (full) {
    signedID = body["blob_signed_id"].get<std::string>();
    auto blob = blobs_.find(*signedID);
    if (blob == blobs_.end() || !blob->second.stored) {
      return problem("import names a blob that was never stored");
    }
  }
  const std::string id = "imp-" + std::to_string(nextID_++);
  // draft is true exactly for the shape without a blob.
  imports[id] = Import{!full, signedID, body};
  return Response{201,
                  QByteArray::fromStdString(
                      nlohmann::json{{"import_id", id}, {"edit_url", editURL(id)}}.dump()),
                  {}};
}

// The body is validated before the import is looked up, so a bad body on an unknown id is a
// problem rather than 404. On success the import takes the new blob and this body in place of its
// earlier one; the reply's ids are fixed.
FakeWebService::Response FakeWebService::attachAudio(const RecordedRequest& r,
                                                     const std::string& id) {
  const auto body = r.json();
  if (auto bad = checkKeys(body, {{"blob_signed_id", true, isString},
                                  {"bpm", false, isInteger},
                                  {"key", false, isString},
                                  {"plugins", false, isAny},
                                  {"metadata_source", false, isString}})) {
    return problem(*bad);
  }
  auto it = imports.find(id);
  if (it == imports.end()) return Response{404, R"({"error":"no such import"})", {}};
  const auto signedID = body["blob_signed_id"].get<std::string>();
  auto blob = blobs_.find(signedID);
  if (blob == blobs_.end() || !blob->second.stored) {
    return problem("attach names a blob that was never stored");
  }
  it->second.blobSignedID = signedID;
  it->second.body = body;
  const auto base = baseURL().toString().toStdString();
  return Response{
      200,
      QByteArray::fromStdString(nlohmann::json{
          {"completed", true},
          {"song_url", base + "/songs/song-7"},
          {"song_id", "song-7"},
          {"version_id", "version-3"},
          {"analytics", {{{"name", "import_created"}, {"properties", {{"source", "desktop"}}}}}}}
                                    .dump()),
      {}};
}

FakeWebService::Response FakeWebService::deleteImport(const std::string& id) {
  // erase returns how many entries went away; 0 means the id was unknown.
  if (imports.erase(id) == 0) return Response{404, R"({"error":"no such import"})", {}};
  return Response{204, {}, {}};
}

// The body is not checked; each note takes its id from the shared counter.
FakeWebService::Response FakeWebService::sessionNote(const RecordedRequest&) {
  const std::string id = "note-" + std::to_string(nextID_++);
  return Response{
      201, QByteArray::fromStdString(nlohmann::json{{"id", id}, {"created", true}}.dump()), {}};
}

}  // namespace trevio::testing
