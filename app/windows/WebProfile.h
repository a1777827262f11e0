#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <functional>

namespace trevio {

// The application's custom scheme, which the web pages use to report back.
inline constexpr const char* kTrevioScheme = "trevio";

// Makes the browser engine pass navigations to "trevio" addresses to the web views' own
// navigation checks instead of the system's URL handlers. Must run before the application
// object is created (the engine reads scheme registrations once, at start).
void registerWebURLSchemes();

// The browser profile the sign-in window and the upload panel share, so the form loads with
// the session the sign-in left. With a storage name, cookies and site data persist on disk
// under the application's data folder (`storagePath` overrides where); without one the profile
// keeps everything in memory. "trevio" addresses that reach the network layer (a page's
// subresource, or a navigation a window let pass) are refused.
QWebEngineProfile* makeWebProfile(const QString& storageName, QObject* parent,
                                  const QString& storagePath = {});

// A page of `profile` whose every navigation is put to `decide` first: true lets it go on.
class DecidingPage : public QWebEnginePage {
 public:
  DecidingPage(QWebEngineProfile& profile, std::function<bool(const QUrl&)> decide,
               QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  std::function<bool(const QUrl&)> decide_;
};

}  // namespace trevio
