#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/api/EventLog.h"
#include "app/windows/WindowStores.h"
#include "core/clients/AnalyticsClient.h"
#include "core/runtime/Dependencies.h"

class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

namespace trevio {

class UploadPanelChrome;
class WebViewHeightBridge;
struct PostedHeight;

// The floating window of the upload panel: a slim title bar (wordmark, close button; dragging
// it moves the window) over the panel's content. It floats above other windows and appears
// without taking the keyboard from the application in front.
class UploadPanel : public QWidget {
 public:
  static constexpr int kTitleBarHeight = 28;

  explicit UploadPanel(std::function<void()> onClose);

  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  QWidget* closeButton() const { return closeButton_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> onClose_;
  QWidget* content_ = nullptr;
  QWidget* closeButton_ = nullptr;
};

// Shows the web form of the open upload in a floating panel under the application's tray icon,
// follows the form's height and outcomes, and hides the panel when the upload ends. It decides
// nothing about the upload: it reads the upload's state and sends what the form and the user
// did.
class UploadPanelController : public QObject {
 public:
  // The tray icon's rectangle on screen, when the shell knows it. Many trays never tell (or
  // answer an empty rectangle); the panel then hangs from the last rectangle it was told, else
  // from the top-right corner of the screen under the pointer.
  using Anchor = std::function<std::optional<QRect>()>;

  struct Options {
    // Limit of each form load: a form still loading after it has failed, unless the user has
    // answered it meanwhile (its page may still wait for a picture).
    std::chrono::milliseconds loadTimeout = std::chrono::seconds(60);
    // Named in the load-failure message as where else the user can upload.
    QString publicHost;
  };

  // `profile` (the web views' shared browser profile) must outlive the controller.
  UploadPanelController(EventLog& eventLog, UploadStore store, QWebEngineProfile& profile,
                        Options options);
  UploadPanelController(EventLog& eventLog, UploadStore store, QWebEngineProfile& profile);
  ~UploadPanelController() override;

  // Starts following the store, placing the panel under `anchor`. Called once.
  void attach(Anchor anchor);

  // The form address of an edit address: its query items followed by "panel_cancel=1".
  static QUrl formURL(const QUrl& editURL);

  // For tests and the shell: what exists and what is loaded.
  UploadPanel* panel() const { return panel_; }
  QWebEngineView* webView() const { return webView_; }
  UploadPanelChrome* chrome() const { return chrome_; }
  const std::optional<QUrl>& loadedURL() const { return loadedURL_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using Phase = UploadFeature::State::Phase;

  void syncFromStore();
  void show();
  void hide();
  void buildPanel();
  void paintPageBackgroundAsCanvas();
  void loadForm(const QUrl& editURL);
  void applyCompactHeight(const Phase& phase);
  void fitToFormHeight(double height);
  void positionPanel();
  void checkLayout();
  std::optional<QRect> anchorRect();
  std::optional<QRect> visibleFrame(const std::optional<QRect>& anchor) const;

  void sendWebEvent(WebEvent event);
  void onDismiss();
  void onFormHeight(PostedHeight posted);
  bool decidePolicy(const QUrl& url);
  void handleImportURL(const QUrl& url);
  void loadingChanged(const QWebEngineLoadingInfo& info);
  void measureFormHeight();
  void logCancelledLoad();
  void handleNavigationFailure(const QString& description);
  void windowWillClose();

  EventLog& eventLog_;
  UploadStore store_;
  QWebEngineProfile& profile_;
  Options options_;
  Dependency<AnalyticsClient> analytics_;
  Anchor anchor_;
  std::optional<QRect> lastIconRect_;
  // Stands in for the icon for one appearance of the panel, so it stays on one screen.
  std::optional<QRect> substituteAnchor_;
  UploadPanel* panel_ = nullptr;
  QWebEngineView* webView_ = nullptr;
  UploadPanelChrome* chrome_ = nullptr;
  WebViewHeightBridge* heightBridge_ = nullptr;
  std::optional<QUrl> loadedURL_;
  // Numbers each load of a form; only heights from pages of the current one are the form's.
  int formLoad_ = 0;
  QTimer loadTimeout_;
  UploadStore::Observation observation_;
};

}  // namespace trevio
