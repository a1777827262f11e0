#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "app/api/EventLog.h"
#include "app/windows/WindowStores.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QWebEngineProfile;
class QWebEngineView;

namespace trevio {

// The web service's sign-in page in a window of its own, or attached to the wizard's window
// while that is on screen; either way above the application's floating windows and wholly on
// screen. It follows `auth.signInPresented` and tells the store when sign-in is over: on any
// navigation to a "trevio" address (the page returns to "trevio://signed-in"), or when a page
// outside the sign-in pages has finished loading. The session cookie stays in the shared
// browser profile, where the web-service client copies it from.
//
// The end of sign-in is told once the engine has announced the session cookie the service set
// on its way back (the engine announces cookies apart from the navigation), or a moment later
// when it set none because the stored session was still good. A window hidden meanwhile (the
// user cancelled) ends nothing.
//
// The bar says when the sign-in page is on its way, also while the web session is cleared before
// it loads (`auth.clearingSession`). What went wrong takes the page's place, in plain words with
// Retry: a sign-in page that cannot load or does not come in time (the engine's own error page is
// never shown), and a sign-in the account check did not confirm.
class SignInWindowController : public QObject {
 public:
  // The window to attach the sign-in to, when there is one.
  using ParentWindow = std::function<QWidget*()>;

  // `profile` must outlive the controller. A sign-in page that has not loaded after
  // `loadTimeout` is given up.
  SignInWindowController(EventLog& eventLog, QUrl signInURL, AuthStore store,
                         QWebEngineProfile& profile, ParentWindow parentWindow,
                         std::chrono::milliseconds loadTimeout = std::chrono::seconds(60));
  ~SignInWindowController() override;

  QWidget* window() const { return window_; }
  QWebEngineView* webView() const { return webView_; }
  // The window the sign-in is attached to while it is.
  QWidget* sheetParent() const { return sheetParent_; }
  // What the bar says went wrong; empty while nothing did.
  QString notice() const;
  // What the bar says while the sign-in page is on its way; empty otherwise.
  QString progress() const;
  QPushButton* retryButton() const { return retry_; }

  // The bar's text for a failed sign-in.
  static QString failureNotice(const AuthFeature::SignInFailure& failure);
  // The bar's text for a sign-in page at `url` that did not load, from the engine's error.
  static QString loadFailureNotice(const QUrl& url, QWebEngineLoadingInfo::ErrorDomain domain,
                                   int code, const QString& description);

 private:
  struct Presentation {
    bool presented = false;
    std::optional<AuthFeature::SignInFailure> failure;
    bool clearingSession = false;
    bool operator==(const Presentation&) const = default;
  };

  void syncFromStore(const Presentation& presentation);
  void show(bool loadPage);
  void hide();
  void buildWindow();
  void loadSignInPage();
  void setNotice(const QString& text, std::function<void()> retry);
  void setProgress(const QString& text);
  void loadTimedOut();
  void cancel();
  bool decidePolicy(const QUrl& url);
  void cookieAdded();
  void endSignIn();
  void loadingChanged(const QWebEngineLoadingInfo& info);
  void didFinish();

  EventLog& eventLog_;
  QUrl signInURL_;
  AuthStore store_;
  QWebEngineProfile& profile_;
  ParentWindow parentWindow_;
  QWidget* window_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWebEngineView* webView_ = nullptr;
  // In the body in place of the page while something went wrong.
  QWidget* message_ = nullptr;
  QLabel* notice_ = nullptr;
  QLabel* progress_ = nullptr;
  QPushButton* retry_ = nullptr;
  std::function<void()> onRetry_;
  QPointer<QWidget> sheetParent_;
  // Shown while the web session is cleared, the page not loaded yet.
  bool pageAwaitsClearing_ = false;
  // Runs from the return to a "trevio" address until the engine has announced the cookies the
  // last answer set (or surely set none).
  QTimer cookieWait_;
  QTimer loadTimeout_;
  AuthStore::Observation observation_;
};

}  // namespace trevio
