#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "app/api/TrevioAPI.h"
#include "app/daemon/LocalHTTPRequest.h"
#include "core/runtime/Task.h"

namespace trevio {

// The two routes through which a local caller uses the signed-in web-service client:
// GET "/ableton-notes/picker" (projects with their songs) and POST "/ableton-notes" (a session
// note from the caller's JSON). Replies carry no CORS headers. Built afresh for each request.
struct AbletonNotesRouter {
  // Requests waiting on the web service at once; more are answered 503. Any local process may
  // call these routes: without a bound its requests would hold the server's connections and
  // queue in the web-service client in front of the user's own.
  static constexpr std::size_t kMaxForwarded = 4;

  AbletonNotesBackend& backend;
  std::function<bool()> isAuthenticated;
  // A browser names the page that sent a request in "origin"; a page outside these may not
  // use the signed-in session (a form post from any site would otherwise create notes).
  std::set<QString> allowedOrigins;
  // How many requests wait on the web service now, across the routers of one server.
  std::shared_ptr<std::size_t> forwarded;

  // The reply, or nothing when the request is not one of the two routes.
  Task<std::optional<QByteArray>> route(LocalHTTPRequest request) const;
};

// "HTTP/1.1 <status> <reason>" with a JSON body; the reason is "Created" for 201, else "OK".
QByteArray httpJSONResponse(int status, const QByteArray& body);
// "HTTP/1.1 <status> <reason>" with no body.
QByteArray httpEmptyResponse(int status);

}  // namespace trevio
