#include "app/windows/SignInWindowController.h"

#include <QPushButton>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>
#include <utility>

#include "app/windows/KeyActions.h"
#include "app/windows/Palette.h"
#include "app/windows/StoreObservation.h"
#include "app/windows/WebProfile.h"

namespace trevio {
namespace {

using Action = AuthFeature::Action;

// Keeps the Cancel bar at the top and the page below it as the window resizes, and treats
// the window's close button as Cancel.
class SignInWindowFrame : public QObject {
 public:
  SignInWindowFrame(QWidget* window, QWidget* bar, QWidget* page, std::function<void()> onClose)
      : QObject(window), bar_(bar), page_(page), onClose_(std::move(onClose)) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Resize) {
      bar_->setGeometry(0, 0, window->width(), 40);
      page_->setGeometry(0, 40, window->width(), window->height() - 40);
    } else if (event->type() == QEvent::Close) {
      onClose_();
    }
    return false;
  }

 private:
  QWidget* bar_;
  QWidget* page_;
  std::function<void()> onClose_;
};

}  // namespace

SignInWindowController::SignInWindowController(EventLog& eventLog, QUrl signInURL, AuthStore store,
                                               QWebEngineProfile& profile,
                                               ParentWindow parentWindow)
    : eventLog_(eventLog),
      signInURL_(std::move(signInURL)),
      store_(std::move(store)),
      profile_(profile),
      parentWindow_(std::move(parentWindow)) {
  observation_ = observeValue(
      store_, [](const AuthFeature::State* s) { return s && s->signInPresented; },
      [this](bool presented) { syncFromStore(presented); });
}

SignInWindowController::~SignInWindowController() {
  observation_.reset();
  delete window_;  // the page goes with it, before the profile
}

void SignInWindowController::syncFromStore(bool presented) {
  if (presented) {
    show();
  } else {
    hide();
  }
}

void SignInWindowController::buildWindow() {
  window_ = new QWidget;
  window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
  window_->setWindowTitle(QStringLiteral("Sign in to trevio"));
  window_->resize(480, 720);

  auto* bar = new QWidget(window_);
  bar->setGeometry(0, 0, 480, 40);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), bar);
  cancel->setFlat(true);
  cancel->setAutoDefault(false);
  cancel->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; }"));
  cancel->setFont(systemFont(13, QFont::Medium));
  QPalette secondary = cancel->palette();
  secondary.setColor(QPalette::ButtonText, secondaryTextColor(secondary));
  cancel->setPalette(secondary);
  cancel->adjustSize();
  cancel->move(16, (40 - cancel->height()) / 2);
  connect(cancel, &QPushButton::clicked, this, [this] { this->cancel(); });
  (new KeyActions(window_))->addCancel(cancel);

  webView_ = new QWebEngineView(window_);
  auto* page = new DecidingPage(
      profile_, [this](const QUrl& url) { return decidePolicy(url); }, webView_);
  webView_->setPage(page);
  webView_->setGeometry(0, 40, 480, 680);
  connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus) return;
    QTimer::singleShot(0, this, [this] { didFinish(); });
  });

  // Closed by its close button, the window would stay "presented" and the wizard's "Sign in…"
  // could not bring it back: closing counts as Cancel.
  new SignInWindowFrame(window_, bar, webView_, [this] { this->cancel(); });
}

void SignInWindowController::show() {
  if (!window_) buildWindow();
  if (!window_) return;
  if (window_->isVisible() || sheetParent_) return;
  webView_->load(signInURL_);
  if (QWidget* parent = parentWindow_ ? parentWindow_() : nullptr) {
    // Attached to the wizard: over its middle, modal to it alone.
    sheetParent_ = parent;
    window_->setWindowModality(Qt::WindowModal);
    window_->winId();
    window_->windowHandle()->setTransientParent(parent->windowHandle());
    window_->move(parent->geometry().center() - window_->rect().center());
    window_->show();
    return;
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void SignInWindowController::hide() {
  if (sheetParent_) {
    if (window_) {
      window_->hide();
      window_->windowHandle()->setTransientParent(nullptr);
      window_->setWindowModality(Qt::NonModal);
    }
    sheetParent_.clear();
    return;
  }
  if (window_) window_->hide();
}

void SignInWindowController::cancel() {
  store_.send({Action::SignInPresented{false}});
}

bool SignInWindowController::decidePolicy(const QUrl& url) {
  if (url.isEmpty() || url.scheme() != QLatin1String(kTrevioScheme)) return true;
  eventLog_.log(EventLog::Category::app,
                "SignIn: intercepted " + url.toString(QUrl::FullyEncoded).toStdString());
  // Sent once the engine is done deciding, since the store hides this window.
  QTimer::singleShot(0, this, [store = store_] { store.send({Action::SignInRedirected{}}); });
  return false;
}

void SignInWindowController::didFinish() {
  const QUrl url = webView_->url();
  if (url.isEmpty()) return;
  eventLog_.log(EventLog::Category::app,
                "SignIn: navigation finished at " + url.toString(QUrl::FullyEncoded).toStdString());
  const QString path = url.path(QUrl::FullyEncoded);
  if (path.startsWith(QLatin1String("/login")) ||
      path.startsWith(QLatin1String("/users/sign_in"))) {
    return;
  }
  store_.send({Action::SignInRedirected{}});
}

}  // namespace trevio
