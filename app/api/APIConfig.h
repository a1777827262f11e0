#pragma once

#include <QUrl>

namespace trevio {

// Which web service the application talks to, and the addresses derived from its origin.
struct APIConfig {
  QUrl baseURL;  // an origin: scheme, host and port, no path and no trailing slash

  // The web service on the developer's own machine.
  static const APIConfig& development();
  // The compiled-in production origin.
  static const APIConfig& production();
  // What the application uses: a copy of production, never changed at run time.
  static const APIConfig& current();

  // Where the web sign-in page returns when sign-in is complete: "trevio://signed-in".
  static const QUrl& callbackURL();

  // The presence socket: "wss" for an https origin and "ws" otherwise, path "/cable".
  QUrl cableURL() const;
  // The sign-in page: "/login" with the single query item return_to = callbackURL().
  QUrl signInURL() const;

  // The origin followed by `path` (which begins with "/"); the path is taken as encoded.
  QUrl endpoint(const QString& path) const;

  bool operator==(const APIConfig&) const = default;
};

}  // namespace trevio
