#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "app/api/EventLog.h"
#include "app/windows/WindowStores.h"

class QWebEngineProfile;
class QWebEngineView;

namespace trevio {

// The web service's sign-in page in a window of its own, or attached to the wizard's window
// while that is on screen. It follows `auth.signInPresented` and tells the store when sign-in
// is over: on any navigation to a "trevio" address (the page returns to "trevio://signed-in"),
// or when a page outside the sign-in pages has finished loading. The session cookie stays in
// the shared browser profile, where the web-service client copies it from.
class SignInWindowController : public QObject {
 public:
  // The window to attach the sign-in to, when there is one.
  using ParentWindow = std::function<QWidget*()>;

  // `profile` must outlive the controller.
  SignInWindowController(EventLog& eventLog, QUrl signInURL, AuthStore store,
                         QWebEngineProfile& profile, ParentWindow parentWindow);
  ~SignInWindowController() override;

  QWidget* window() const { return window_; }
  QWebEngineView* webView() const { return webView_; }
  // The window the sign-in is attached to while it is.
  QWidget* sheetParent() const { return sheetParent_; }

 private:
  void syncFromStore(bool presented);
  void show();
  void hide();
  void buildWindow();
  void cancel();
  bool decidePolicy(const QUrl& url);
  void didFinish();

  EventLog& eventLog_;
  QUrl signInURL_;
  AuthStore store_;
  QWebEngineProfile& profile_;
  ParentWindow parentWindow_;
  QWidget* window_ = nullptr;
  QWebEngineView* webView_ = nullptr;
  QPointer<QWidget> sheetParent_;
  AuthStore::Observation observation_;
};

}  // namespace trevio
