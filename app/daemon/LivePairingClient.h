#pragma once

#include <functional>
#include <string>

#include "app/api/APIConfig.h"
#include "app/daemon/PairingSocket.h"
#include "core/clients/PairingClient.h"
#include "core/runtime/SharedSetting.h"

namespace trevio {

class TrevioAPI;

struct LivePairingClientOptions {
  // The web service whose cable endpoint the socket opens, and whose origin it names.
  APIConfig config = APIConfig::current();
  // Where the installation's identifier is kept; required.
  SettingsStoreRef settings;
  // The socket's clock, executor and the web-service client's cookies.
  PairingSocket::Options socket;
};

// The web-service client's cookie storage as the socket's cookie source, so the socket is
// signed in as the API requests are. `api` must outlive every socket that uses it.
std::function<QList<QNetworkCookie>(const QUrl&)> webServiceCookies(TrevioAPI& api);

// The application's pairing client: at most one presence socket, opened by start (with this
// installation's identifier) and closed for good by stop; whether Ableton Live is active is
// kept across both and applied to each new socket; rings go to the running socket or are
// dropped. Every endpoint runs at once on the calling thread, which must be the main thread.
// `reveal` receives the folder path of each accepted "openFolder" command.
PairingClient livePairingClient(std::function<void(std::string path)> reveal,
                                LivePairingClientOptions options);

}  // namespace trevio
