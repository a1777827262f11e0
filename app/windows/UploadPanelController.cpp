#include "app/windows/UploadPanelController.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>
#include <cmath>
#include <string>
#include <utility>

#include "app/api/APIConfig.h"
#include "app/windows/HeightSync.h"
#include "app/windows/ImportURL.h"
#include "app/windows/Palette.h"
#include "app/windows/UploadPanelChrome.h"
#include "app/windows/UploadPanelGeometry.h"
#include "app/windows/WebProfile.h"

namespace trevio {
namespace {

using namespace panelgeometry;

// The title bar: the wordmark in the middle, the close button at the right edge; dragging it
// moves the panel.
class TitleBar : public QWidget {
 public:
  explicit TitleBar(QWidget* window) : QWidget(window) {
    setFixedHeight(UploadPanel::kTitleBarHeight);
    wordmark_ = new TitlebarWordmark(this);
    close_ = new QToolButton(this);
    close_->setText(QStringLiteral("✕"));
    close_->setAutoRaise(true);
    close_->setFixedSize(20, 20);
    close_->setToolTip(QStringLiteral("Close"));
    connect(close_, &QToolButton::clicked, window, &QWidget::close);
  }

  QWidget* closeButton() const { return close_; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    wordmark_->move((width() - wordmark_->width()) / 2, (height() - wordmark_->height()) / 2);
    close_->move(width() - close_->width() - 6, (height() - close_->height()) / 2);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && window()->windowHandle()) {
      window()->windowHandle()->startSystemMove();
    }
  }

 private:
  TitlebarWordmark* wordmark_;
  QToolButton* close_;
};

QUrl toQUrl(const URL& url) {
  return QUrl(QString::fromStdString(url.string()));
}

QUrl blankPage() {
  return QUrl(QStringLiteral("about:blank"));
}

}  // namespace

UploadPanel::UploadPanel(std::function<void()> onClose) : onClose_(std::move(onClose)) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowTitle(QStringLiteral("TREVIO"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* titleBar = new TitleBar(this);
  closeButton_ = titleBar->closeButton();
  layout->addWidget(titleBar);
  resize(kWidth, kInitialHeight);
}

void UploadPanel::setContent(QWidget* content) {
  if (content_) {
    layout()->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = content;
  static_cast<QVBoxLayout*>(layout())->addWidget(content_, 1);
}

void UploadPanel::closeEvent(QCloseEvent* event) {
  event->accept();
  onClose_();
}

void UploadPanel::paintEvent(QPaintEvent*) {
  paintCanvasBackground(*this);
}

UploadPanelController::UploadPanelController(EventLog& eventLog, UploadStore store,
                                             QWebEngineProfile& profile, Options options)
    : eventLog_(eventLog),
      store_(std::move(store)),
      profile_(profile),
      options_(std::move(options)) {
  if (options_.publicHost.isEmpty()) options_.publicHost = APIConfig::current().baseURL.host();
  loadTimeout_.setSingleShot(true);
  connect(&loadTimeout_, &QTimer::timeout, this, [this] {
    if (!webView_) return;
    webView_->stop();
    handleNavigationFailure(QStringLiteral("The request timed out."));
  });
}

UploadPanelController::UploadPanelController(EventLog& eventLog, UploadStore store,
                                             QWebEngineProfile& profile)
    : UploadPanelController(eventLog, std::move(store), profile, Options{}) {}

UploadPanelController::~UploadPanelController() {
  observation_.reset();
  if (panel_) panel_->removeEventFilter(this);
  delete panel_;  // the web view's page goes with it, before the profile
}

void UploadPanelController::attach(Anchor anchor) {
  anchor_ = std::move(anchor);
  observation_ = store_.observe([this](const UploadFeature::State*) { syncFromStore(); });
  syncFromStore();
}

QUrl UploadPanelController::formURL(const QUrl& editURL) {
  if (!editURL.isValid()) return editURL;
  QUrl url = editURL;
  const QString query = url.query(QUrl::FullyEncoded);
  const QString item = QStringLiteral("panel_cancel=1");
  url.setQuery(query.isEmpty() ? item : query + QLatin1Char('&') + item, QUrl::StrictMode);
  return url.isValid() ? url : editURL;
}

// Observation

void UploadPanelController::syncFromStore() {
  const UploadFeature::State* upload = store_.state();
  if (upload == nullptr) {
    hide();
    return;
  }
  if (upload->windowHidden) {
    if (panel_) panel_->hide();
    return;
  }
  show();
  if (upload->editURL) {
    const QUrl edit = toQUrl(*upload->editURL);
    if (loadedURL_ != edit) {
      loadedURL_ = edit;
      loadForm(edit);
    }
  }
  applyCompactHeight(upload->phase);
  if ((upload->phase.is<Phase::FormReady>() || upload->phase.is<Phase::Completed>()) &&
      upload->formHeight) {
    fitToFormHeight(*upload->formHeight);
  }
}

void UploadPanelController::show() {
  buildPanel();
  if (panel_->isVisible()) return;
  if (store_.state() == nullptr) return;
  loadedURL_.reset();         // every appearance loads the form again
  substituteAnchor_.reset();  // from the screen the pointer is on now
  applyCompactHeight(Phase::preparingBounce());
  positionPanel();
  panel_->show();
  panel_->raise();
  QTimer::singleShot(0, this, [this] { checkLayout(); });
}

void UploadPanelController::hide() {
  if (!panel_ || !panel_->isVisible()) return;
  loadTimeout_.stop();
  webView_->stop();
  webView_->load(blankPage());
  loadedURL_.reset();
  ++formLoad_;  // the form's page may stay until another replaces it; its heights are past
  panel_->hide();
}

void UploadPanelController::buildPanel() {
  if (panel_) return;
  panel_ = new UploadPanel([this] { windowWillClose(); });
  webView_ = new QWebEngineView;
  auto* page = new DecidingPage(
      profile_, [this](const QUrl& url) { return decidePolicy(url); }, webView_);
  heightBridge_ = new WebViewHeightBridge([this](PostedHeight h) { onFormHeight(h); }, page);
  installHeightSync(*page, *heightBridge_);
  webView_->setPage(page);
  connect(page, &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
  chrome_ = new UploadPanelChrome(store_, webView_, [this] { onDismiss(); });
  panel_->setContent(chrome_);
  paintPageBackgroundAsCanvas();
  panel_->installEventFilter(this);
}

// The page's own background is the panel's canvas, opaque, so the canvas shows until the form
// paints, as it would through a transparent page. The engine's view of a translucent page lies
// over the panel's other widgets; once the page turns opaque it lies under them, seen through a
// hole the panel paints, and Qt 6.4 does not repaint the panel at that switch. A form whose
// background came just after the panel last painted stayed hidden under the canvas for good.
void UploadPanelController::paintPageBackgroundAsCanvas() {
  webView_->page()->setBackgroundColor(trevioCanvasColor(*panel_));
}

bool UploadPanelController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == panel_ && event->type() == QEvent::PaletteChange) paintPageBackgroundAsCanvas();
  return QObject::eventFilter(watched, event);
}

void UploadPanelController::loadForm(const QUrl& editURL) {
  if (!webView_) return;
  numberHeightSync(*webView_->page(), ++formLoad_);
  webView_->load(formURL(editURL));
  loadTimeout_.start(options_.loadTimeout);
}

// Size and place

std::optional<QRect> UploadPanelController::anchorRect() {
  if (const auto icon = anchor_ ? anchor_() : std::nullopt; icon && !icon->isEmpty()) {
    lastIconRect_ = *icon;
    return icon;
  }
  if (lastIconRect_) return lastIconRect_;
  if (!substituteAnchor_) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) substituteAnchor_ = substituteAnchor(screen->availableGeometry());
  }
  return substituteAnchor_;
}

std::optional<QRect> UploadPanelController::visibleFrame(const std::optional<QRect>& anchor) const {
  QScreen* screen = anchor ? QGuiApplication::screenAt(anchor->center()) : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return screen->availableGeometry();
}

void UploadPanelController::applyCompactHeight(const Phase& phase) {
  if (!panel_) return;
  const auto target = compactHeight(phase);
  if (!target || panel_->height() == *target) return;
  const auto anchor = anchorRect();
  const QRect frame = panel_->geometry();
  const int top = topFor(*target, frame.y(), anchor, std::nullopt, false);
  panel_->setGeometry(frame.x(), top, frame.width(), *target);
}

void UploadPanelController::fitToFormHeight(double height) {
  const UploadFeature::State* upload = store_.state();
  if (!upload || !(upload->phase.is<Phase::FormReady>() || upload->phase.is<Phase::Completed>())) {
    return;
  }
  if (!panel_) return;
  const auto anchor = anchorRect();
  if (!anchor) return;
  const auto visible = visibleFrame(anchor);
  const double target = fittedHeight(height, UploadPanel::kTitleBarHeight, visible);
  if (std::abs(target - panel_->height()) < 2) return;
  const int rounded = int(std::lround(target));
  const QRect frame = panel_->geometry();
  panel_->setGeometry(frame.x(), topFor(rounded, frame.y(), anchor, visible, true), frame.width(),
                      rounded);
}

void UploadPanelController::positionPanel() {
  const auto anchor = anchorRect();
  const auto visible = visibleFrame(anchor);
  if (!anchor || !visible) {
    if (visible)
      panel_->move(visible->center() - QPoint(panel_->width() / 2, panel_->height() / 2));
    return;
  }
  panel_->move(originUnder(*anchor, panel_->size(), *visible));
}

void UploadPanelController::checkLayout() {
  if (!panel_ || !panel_->isVisible() || !panel_->content()) return;
  const int content = panel_->content()->width();
  const int window = panel_->width();
  if (std::abs(content - window) <= 2) return;
  eventLog_.log(EventLog::Category::app, "UploadPanel: layout desync — content " +
                                             std::to_string(content) + "pt vs panel " +
                                             std::to_string(window) + "pt");
  analytics_->capture("macos_panel_layout_desynced",
                      {{"content_width", content}, {"panel_width", window}});
}

// What the form and the user did

void UploadPanelController::sendWebEvent(WebEvent event) {
  if (store_.state() == nullptr) return;
  store_.send({UploadFeature::Action::Web{std::move(event)}});
}

void UploadPanelController::onDismiss() {
  store_.send({UploadFeature::Action::DismissTapped{}});
}

void UploadPanelController::onFormHeight(PostedHeight posted) {
  // The page an upload left behind stays in the view until the next form replaces it, and still
  // tells its height; that is not the next form, however ready it looks.
  if (posted.load != formLoad_) return;
  sendWebEvent({WebEvent::HeightChanged{posted.height}});
  fitToFormHeight(posted.height);
}

bool UploadPanelController::decidePolicy(const QUrl& url) {
  if (url.isEmpty()) return true;
  // Other "trevio" addresses are not the form's to report; let through, the engine would
  // replace the form with an error page, so they end here without a word.
  if (url.scheme() == QLatin1String(kTrevioScheme) && !isImportURL(url)) return false;
  if (!isImportURL(url)) return true;
  // The form has come, and the user answered it, whatever of its page is still on its way.
  loadTimeout_.stop();
  // Reported once the engine is done deciding: the store may hide the panel and stop its page.
  QTimer::singleShot(0, this, [this, url] { handleImportURL(url); });
  return false;
}

void UploadPanelController::handleImportURL(const QUrl& url) {
  sendWebEvent(importOutcome(url));
}

void UploadPanelController::loadingChanged(const QWebEngineLoadingInfo& info) {
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
  // The blank page the panel leaves as it hides is not the form, and its end must not take a
  // later form's time limit with it. The engine reports it as failed, without a cause, when the
  // panel hides right after refusing an address (the form's Cancel).
  if (info.url() == blankPage()) {
    if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) logCancelledLoad();
    return;
  }
  // An address the panel refused on purpose.
  if (info.url().scheme() == QLatin1String(kTrevioScheme)) return logCancelledLoad();
  loadTimeout_.stop();
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      measureFormHeight();
      break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
      logCancelledLoad();
      break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
      handleNavigationFailure(QTextDocumentFragment::fromHtml(info.errorString()).toPlainText());
      break;
    case QWebEngineLoadingInfo::LoadStartedStatus:
      break;
  }
}

void UploadPanelController::logCancelledLoad() {
  eventLog_.log(EventLog::Category::app, "UploadPanel: form navigation cancelled — ignored");
}

void UploadPanelController::measureFormHeight() {
  QPointer<UploadPanelController> self(this);
  webView_->page()->runJavaScript(
      QString::fromUtf8(kFormHeightExpression), [self, load = formLoad_](const QVariant& result) {
        const auto height = WebViewHeightBridge::heightOf(result);
        if (!self || !height) return;
        QTimer::singleShot(
            0, self, [self, posted = PostedHeight{*height, load}] { self->onFormHeight(posted); });
      });
}

void UploadPanelController::handleNavigationFailure(const QString& description) {
  eventLog_.log(EventLog::Category::app,
                "UploadPanel: web view navigation failed — " + description.toStdString());
  analytics_->captureFailure("Bounce form failed to load", description.toStdString(), {});
  const QString text =
      QStringLiteral("Couldn't load the upload form. Please try again, or upload your bounce at ") +
      options_.publicHost + QLatin1Char('.');
  sendWebEvent({WebEvent::NavigationFailed{text.toStdString()}});
  applyCompactHeight(Phase::failed(text.toStdString(), false));
}

void UploadPanelController::windowWillClose() {
  QTimer::singleShot(
      0, this, [store = store_] { store.send({UploadFeature::Action::WindowCloseRequested{}}); });
}

}  // namespace trevio
