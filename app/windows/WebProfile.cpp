/*
 * Registers the custom scheme with the web engine, builds browser profiles that fail every request
 * for that scheme, and provides a page type that hands each navigation to a caller's predicate.
 * registerWebURLSchemes has to run first; makeWebProfile checks for the registration and reports
 * an issue when it is missing, but it still builds the profile.
 */
#include "app/windows/WebProfile.h"

#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <utility>

#include "core/runtime/IssueReporter.h"

namespace trevio {
namespace {

// Answers every request job for the custom scheme by failing it with RequestDenied, so no content
// is ever served for those addresses.
class RefusingSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
  }
};

}  // namespace

void registerWebURLSchemes() {
  // An unknown scheme looks up with an empty name, so a non-empty name means the scheme is already
  // registered and nothing is done.
  if (!QWebEngineUrlScheme::schemeByName(kTrevioScheme).name().isEmpty()) return;
  QWebEngineUrlScheme scheme(kTrevioScheme);
  // Path syntax: the engine hands the addresses over as written ("trevio://signed-in", no "/"
  // added after the host).
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QWebEngineProfile* makeWebProfile(const QString& storageName, QObject* parent,
                                  const QString& storagePath) {
  // The same empty-name lookup detects a missing registration. It is only reported, and the
  // profile is still built.
  if (QWebEngineUrlScheme::schemeByName(kTrevioScheme).name().isEmpty()) {
    reportIssue("registerWebURLSchemes() must run before the application object is created");
  }
  // An empty storage name selects the constructor without a name, which keeps data in memory.
  auto* profile = storageName.isEmpty() ? new QWebEngineProfile(parent)
                                        : new QWebEngineProfile(storageName, parent);
  // A custom path applies only to named profiles. The cache goes to a subfolder, so /data/p gives
  // /data/p/cache.
  if (!storageName.isEmpty() && !storagePath.isEmpty()) {
    profile->setPersistentStoragePath(storagePath);
    profile->setCachePath(storagePath + QStringLiteral("/cache"));
  }
  profile->installUrlSchemeHandler(kTrevioScheme, new RefusingSchemeHandler(profile));
  return profile;
}

DecidingPage::DecidingPage(QWebEngineProfile& profile, std::function<bool(const QUrl&)> decide,
                           QObject* parent)
    : QWebEnginePage(&profile, parent), decide_(std::move(decide)) {}

// The navigation type and frame are ignored, so the predicate sees only the URL, for main frames
// and subframes alike.
bool DecidingPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return decide_(url);
}

}  // namespace trevio
