#include "app/api/LiveClients.h"

#include <utility>

#include "app/api/OnMain.h"

namespace trevio {
namespace {

// A refused session is an answer (nobody is signed in); any other failure is thrown, so a
// sign-in can say why it did not end signed in. The request frame has logged a refused reply.
Task<std::optional<SignedInUser>> signedInUser(TrevioAPI* api) {
  try {
    // The web views hold the session cookie; the API requests send their own copy.
    co_await api->syncCookies();
    const auto me = co_await api->getJSON<TrevioAPI::MeResponse>(api->apiURL("/api/v1/me"));
    co_return SignedInUser{me.user.id, me.user.name, me.user.email,
                           static_cast<std::int64_t>(me.projects.size())};
  } catch (const Error& error) {
    const auto* refused = error.as<APIError>();
    if (!refused || (refused->status != 401 && refused->status != 403)) throw;
  }
  co_return std::nullopt;
}

Task<> checkForUpdates(UpdaterController* updater) {
  updater->checkForUpdates();
  co_return;
}

}  // namespace

AuthClient liveAuthClient(TrevioAPI& api, ExecutorRef main) {
  AuthClient client;
  client.check = [api = &api, main] {
    return onMain<std::optional<SignedInUser>>(main, [api] { return signedInUser(api); });
  };
  client.signOut = [api = &api, main] {
    return onMain<void>(main, [api] { return api->clearSession(); });
  };
  return client;
}

UpdaterClient liveUpdaterClient(UpdaterController& updater, ExecutorRef main) {
  return UpdaterClient{[updater = &updater, main] {
    return onMain<void>(main, [updater] { return checkForUpdates(updater); });
  }};
}

CaptureLog liveCaptureLog(EventLog& eventLog, ExecutorRef main) {
  return CaptureLog{[eventLog = &eventLog, main](std::string message) {
    main->post([eventLog, line = "[capture] " + message]() mutable {
      eventLog->log(EventLog::Category::ableton, std::move(line));
    });
  }};
}

LiveClients LiveClients::make(TrevioAPI& api, ExportHistory& history, BounceDiagnosticsProbe& probe,
                              UpdaterController& updater, ExecutorRef main, DateGenerator now) {
  return LiveClients{
      liveAuthClient(api, main),
      liveTrevioAPIClient(api, probe, main),
      liveHistoryClient(history, main, std::move(now)),
      liveCaptureLog(api.eventLog(), main),
      liveUpdaterClient(updater, main),
  };
}

void LiveClients::writeInto(DependencyRegistry& registry) const {
  registry.set(authClient);
  registry.set(trevioAPIClient);
  registry.set(historyClient);
  registry.set(captureLog);
  registry.set(updaterClient);
}

}  // namespace trevio
