/*
 * Answers the two notes routes for local callers and leaves every other request to the caller by
 * answering nothing. A matching request passes four checks in order (origin, sign-in, body shape,
 * the shared bound on forwarded requests) before it reaches the backend, and each refusal is an
 * empty reply with its own status. The backend's answer goes back as JSON, and its failure goes
 * back as 401 or 502. The last two functions write the raw HTTP/1.1 text the server sends.
 */
#include "app/daemon/AbletonNotesRouter.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/daemon/CompactJSON.h"
#include "core/models/Error.h"
#include "core/models/JSONParse.h"

namespace trevio {
namespace {

// Drops the query, so "/ableton-notes/picker?x=1" gives "/ableton-notes/picker"; empty pieces are
// skipped, so "?a" gives "a", and an empty path stays empty.
QString routePath(const QString& path) {
  const QStringList pieces = path.split(u'?', Qt::SkipEmptyParts);
  return pieces.isEmpty() ? path : pieces.front();
}

// 401 when the web service refused the session, 502 for every other failure.
int failureStatus(std::exception_ptr error) {
  // Cancellation is thrown on rather than mapped, so the awaiting task ends cancelled instead of
  // writing a 502.
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    throw;
  } catch (const Error& e) {
    const auto* api = e.as<APIError>();
    return api && api->status == 401 ? 401 : 502;
  } catch (...) {
    return 502;
  }
}

QByteArray pickerJSON(const std::vector<TrevioAPI::PickerProject>& projects) {
  return QByteArray::fromStdString(jsonString(TrevioAPI::PickerResponse{projects}.encode()));
}

// A body that does not parse, or parses to a scalar such as "3" or "\"x\"", is refused with 400.
bool isObjectOrArray(const QByteArray& body) {
  const auto parsed = parseJSONOrDiscarded(body.begin(), body.end());
  return parsed.is_object() || parsed.is_array();
}

// One request's place among those waiting on the web service, given back when its answer is
// in or its task ends otherwise.
class ForwardingPlace {
 public:
  explicit ForwardingPlace(std::shared_ptr<std::size_t> count) : count_(std::move(count)) {
    ++*count_;
  }
  ~ForwardingPlace() { --*count_; }
  ForwardingPlace(const ForwardingPlace&) = delete;
  ForwardingPlace& operator=(const ForwardingPlace&) = delete;

 private:
  std::shared_ptr<std::size_t> count_;
};

}  // namespace

Task<std::optional<QByteArray>> AbletonNotesRouter::route(LocalHTTPRequest request) const {
  const QString path = routePath(request.path);
  const bool picker =
      request.method == QStringLiteral("GET") && path == QStringLiteral("/ableton-notes/picker");
  const bool note =
      request.method == QStringLiteral("POST") && path == QStringLiteral("/ableton-notes");
  if (!picker && !note) co_return std::nullopt;

  // A caller outside a browser names no page; one that names a page must name an allowed one.
  if (request.header(QStringLiteral("origin")) && !request.hasAllowedOrigin(allowedOrigins)) {
    co_return httpEmptyResponse(403);
  }
  if (!isAuthenticated()) co_return httpEmptyResponse(401);
  if (note && (request.body.isEmpty() || !isObjectOrArray(request.body))) {
    co_return httpEmptyResponse(400);
  }
  // Checked before a place is taken: with 4 requests already forwarded, a fifth gets 503 without
  // reaching the backend.
  if (*forwarded >= kMaxForwarded) co_return httpEmptyResponse(503);

  // Increments the count shared by every router of the server and gives it back when the
  // coroutine's frame ends, whether it replies, fails or is cancelled.
  const ForwardingPlace place(forwarded);
  std::exception_ptr failure;
  try {
    if (picker) co_return httpJSONResponse(200, pickerJSON(co_await backend.fetchPicker()));
    const auto created = co_await backend.createSessionNote(request.body);
    co_return httpJSONResponse(201, QByteArray::fromStdString(jsonString(created.encode())));
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is kept in the handler and turned into a status only here, after it.
  co_return httpEmptyResponse(failureStatus(failure));
}

QByteArray httpJSONResponse(int status, const QByteArray& body) {
  // Only 201 gets "Created"; every other status, 200 or not, is written with "OK".
  const QByteArray reason = status == 201 ? "Created" : "OK";
  return "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray httpEmptyResponse(int status) {
  // A status missing from the switch keeps "Error", so 500 is written as "HTTP/1.1 500 Error".
  QByteArray reason = "Error";
  switch (status) {
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    default:
      break;
  }
  return "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace trevio
