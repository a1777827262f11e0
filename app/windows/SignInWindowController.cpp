/*
 * Drives the sign-in window from the auth store. syncFromStore receives only the presented,
 * failure and clearing fields through observeValue; it builds the window on first use, shows it
 * standalone or window-modal over the parent, and switches the stacked body between the web view
 * and a notice with Retry. Page loads are watched by a single-shot timeout and by loadingChanged,
 * which turns engine errors into plain text through loadFailureNotice. Sign-in is reported over
 * from two places: didFinish, for a loaded page off the sign-in paths, and the cookieWait_ timer,
 * which decidePolicy starts and cookieAdded shortens. hide stops both timers, so nothing is sent
 * once the window is gone.
 */
#include "app/windows/SignInWindowController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>
#include <utility>

#include "app/windows/KeyActions.h"
#include "app/windows/Palette.h"
#include "app/windows/StoreObservation.h"
#include "app/windows/WebProfile.h"
#include "app/windows/WindowStacking.h"

namespace trevio {
namespace {

using Action = AuthFeature::Action;

// Minimum height of the top bar that holds Cancel and the progress text; the bar's vertical size
// policy is Fixed.
constexpr int kBarHeight = 40;
// How long the end of sign-in waits for cookies when the last answer set none (a session that
// was still there), and how long it waits after a cookie for the others of the same answer.
constexpr auto kCookieWait = std::chrono::seconds(1);
constexpr auto kCookieQuiet = std::chrono::milliseconds(50);

// Treats the window's close button as Cancel: closed by it, the window would stay "presented"
// and the wizard's "Sign in…" could not bring it back.
class CloseAsCancel : public QObject {
 public:
  // Parented to the window, so the filter is destroyed with it; onClose runs for every Close event
  // the window receives, the title bar's close button included.
  CloseAsCancel(QWidget* window, std::function<void()> onClose)
      : QObject(window), onClose_(std::move(onClose)) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) onClose_();
    // Returning false lets the close go through; the filter only adds the cancel and never blocks
    // closing.
    return false;
  }

 private:
  std::function<void()> onClose_;
};

// The first line of an error's text, short enough for the bar.
QString shortReason(const std::string& text) {
  // Keeps only the first line, trimmed. Example: a 200-character single line is cut to its first
  // 159 characters, trimmed again and given an ellipsis, so at most 160 characters remain.
  QString reason = QString::fromStdString(text).section(QLatin1Char('\n'), 0, 0).trimmed();
  constexpr int kLimit = 160;
  if (reason.size() > kLimit) reason = reason.left(kLimit - 1).trimmed() + QStringLiteral("…");
  return reason;
}

QString loadingProgress() {
  return QStringLiteral("Loading the sign-in page…");
}

// Where the page was, without its query (which carries the return address and may carry
// more) and without any credentials.
std::string loggedAddress(const QUrl& url) {
  // User info, query and fragment are dropped; scheme, host and path stay.
  return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

}  // namespace

SignInWindowController::SignInWindowController(EventLog& eventLog, QUrl signInURL, AuthStore store,
                                               QWebEngineProfile& profile,
                                               ParentWindow parentWindow,
                                               std::chrono::milliseconds loadTimeout)
    : eventLog_(eventLog),
      signInURL_(std::move(signInURL)),
      store_(std::move(store)),
      profile_(profile),
      parentWindow_(std::move(parentWindow)) {
  // Single-shot, so each load gets one deadline: loadSignInPage restarts it, and success, a shown
  // notice or hide stops it.
  loadTimeout_.setSingleShot(true);
  loadTimeout_.setInterval(loadTimeout);
  connect(&loadTimeout_, &QTimer::timeout, this, [this] { loadTimedOut(); });
  // Its interval is given at each start: kCookieWait from decidePolicy, kCookieQuiet from
  // cookieAdded. Each new cookie therefore pushes the end to 50 ms after the latest one.
  cookieWait_.setSingleShot(true);
  connect(&cookieWait_, &QTimer::timeout, this, [this] { endSignIn(); });
  // Listens on the shared profile's cookie store, so cookies set by any page of that profile reach
  // cookieAdded; they only matter while cookieWait_ runs.
  connect(profile_.cookieStore(), &QWebEngineCookieStore::cookieAdded, this,
          [this] { cookieAdded(); });
  // observeValue runs syncFromStore once right away with the current projection, then only when
  // one of the three fields changes, so unrelated store changes never reload the page.
  observation_ = observeValue(
      store_,
      [](const AuthFeature::State* s) {
        // A null state, with the auth part absent, reads as not presented, which hides the window.
        return s ? Presentation{s->signInPresented, s->signInFailure, s->clearingSession}
                 : Presentation{};
      },
      [this](const Presentation& presentation) { syncFromStore(presentation); });
}

SignInWindowController::~SignInWindowController() {
  // Ends the observation first, so no store change reaches syncFromStore while the widgets are
  // torn down.
  observation_.reset();
  // window_ is created without a Qt parent, so the controller owns it; deleting null, before
  // buildWindow ever ran, does nothing.
  delete window_;  // the page goes with it, before the profile
}

QString SignInWindowController::notice() const {
  // message_ is visible only while it is the body's current page and the window is on screen;
  // before buildWindow both pointers are null and an empty string is returned.
  return message_ && message_->isVisible() ? notice_->text() : QString();
}

QString SignInWindowController::progress() const {
  return progress_ && progress_->isVisible() ? progress_->text() : QString();
}

QString SignInWindowController::failureNotice(const AuthFeature::SignInFailure& failure) {
  // No error object means the service answered but did not confirm a signed-in user.
  if (!failure.error) {
    return QStringLiteral("The web service didn't accept the sign-in. Please sign in again.");
  }
  // The technical reason is in the event log; the user is told what happened and what to do.
  const Error& error = *failure.error;
  if (error.as<Error::URLLoading>()) {
    return QStringLiteral(
        "TREVIO couldn't reach the web service to check your account. Check the connection, "
        "then try again.");
  }
  // Only statuses of 500 and up get the try-later text; an APIError with a lower status goes on to
  // the decoding test and then to the generic text.
  if (const auto* refused = error.as<APIError>(); refused && refused->status >= 500) {
    return QStringLiteral(
        "The web service couldn't check your account just now. Try again in a moment.");
  }
  if (error.isDecoding()) {
    return QStringLiteral(
        "TREVIO couldn't read the web service's answer about your account. Try again; if it "
        "keeps happening, TREVIO may need an update.");
  }
  return QStringLiteral("TREVIO couldn't check your account after signing in. Try again.");
}

QString SignInWindowController::loadFailureNotice(const QUrl& url,
                                                  QWebEngineLoadingInfo::ErrorDomain domain,
                                                  int code, const QString& description) {
  using Domain = QWebEngineLoadingInfo::ErrorDomain;
  // Falls back to a generic subject when the address has no host.
  const QString host = url.host().isEmpty() ? QStringLiteral("The server") : url.host();
  const QString prefix = QStringLiteral("Couldn't load the sign-in page: ");
  // The browser engine's network error codes.
  const bool secure = domain == Domain::CertificateErrorDomain || (code <= -200 && code > -300) ||
                      code == -107 || code == -113 || code == -110 || code == -117;
  if (secure) return prefix + QStringLiteral("the secure connection to %1 failed.").arg(host);
  if (domain == Domain::DnsErrorDomain || code == -105 || code == -106 || code == -109 ||
      code == -21 || code == -137) {
    return prefix + QStringLiteral("this computer seems to be offline. Check the connection.");
  }
  // Any positive code is reported as an HTTP answer, even outside that domain; e.g. 503 gives "…
  // answered with an error (HTTP 503)."
  if (domain == Domain::HttpStatusCodeDomain || code > 0) {
    return prefix + QStringLiteral("%1 answered with an error (HTTP %2).").arg(host).arg(code);
  }
  switch (code) {
    case -102:
      return prefix + QStringLiteral("%1 refused the connection.").arg(host);
    case -100:
    case -101:
    case -103:
      return prefix + QStringLiteral("the connection to %1 was lost.").arg(host);
    // loadTimedOut passes -7 in the connection domain. It matches none of the earlier tests, so it
    // lands here and reads as no answer in time.
    case -7:
    case -118:
      return prefix + QStringLiteral("%1 didn't answer in time.").arg(host);
    default:
      break;
  }
  // Unlisted codes fall back to the engine's description cut to one short line, or to the bare
  // code when the description is empty.
  const QString reason = shortReason(description.toStdString());
  return prefix + (reason.isEmpty() ? QStringLiteral("error %1.").arg(code) : reason);
}

void SignInWindowController::syncFromStore(const Presentation& presentation) {
  // The store decides everything, checked in this order: not presented hides, a failed account
  // check shows Retry, a session being cleared shows progress, and anything else shows or reloads
  // the page.
  if (!presentation.presented) {
    hide();
    return;
  }
  if (presentation.failure) {
    const auto& error = presentation.failure->error;
    eventLog_.log(EventLog::Category::app,
                  "SignIn: account check failed after sign-in — " +
                      (error ? error->localizedDescription()
                             : "the web service answered that nobody is signed in"));
    // false: the failure notice takes the body, so no page load starts behind it.
    show(false);
    // Retrying is signing in again: the page comes back (and may return at once when the web
    // session is still there).
    setNotice(failureNotice(*presentation.failure),
              [store = store_] { store.send({Action::SignInTapped{}}); });
    return;
  }
  if (presentation.clearingSession) {
    show(false);
    setNotice({}, nullptr);
    setProgress(loadingProgress());
    // Marks that the next plain presented state must load the page even though the window is
    // already visible.
    pageAwaitsClearing_ = true;
    return;
  }
  // Cleared on every non-clearing presented state, so a stale mark cannot force a second reload
  // later.
  const bool awaited = std::exchange(pageAwaitsClearing_, false);
  // A window already on screen is left alone unless it waited for the clearing or shows a notice.
  // In those cases show would return early, so the page is loaded here instead.
  if (window_ && window_->isVisible() && (awaited || message_->isVisible())) {
    loadSignInPage();  // retried while shown
    return;
  }
  show(true);
}

void SignInWindowController::buildWindow() {
  // No Qt parent: show attaches the window to the wizard only as a transient, window-modal child,
  // and the destructor deletes it.
  window_ = new QWidget;
  window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
  window_->setWindowTitle(QStringLiteral("Sign in to TREVIO"));
  window_->resize(480, 720);
  auto* layout = new QVBoxLayout(window_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The bar: Cancel at the left, then what is on its way.
  auto* bar = new QWidget(window_);
  bar->setMinimumHeight(kBarHeight);
  bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 4, 12, 4);
  row->setSpacing(12);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), bar);
  cancel->setFlat(true);
  cancel->setAutoDefault(false);
  cancel->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; }"));
  cancel->setFont(systemFont(13, QFont::Medium));
  QPalette secondary = cancel->palette();
  secondary.setColor(QPalette::ButtonText, secondaryTextColor(secondary));
  cancel->setPalette(secondary);
  connect(cancel, &QPushButton::clicked, this, [this] { this->cancel(); });
  (new KeyActions(window_))->addCancel(cancel);
  row->addWidget(cancel, 0, Qt::AlignVCenter);
  progress_ = new QLabel(bar);
  progress_->setFont(systemFont(13));
  QPalette quiet = progress_->palette();
  quiet.setColor(QPalette::WindowText, secondaryTextColor(quiet));
  progress_->setPalette(quiet);
  progress_->hide();
  row->addWidget(progress_, 1, Qt::AlignVCenter);
  row->addStretch(0);
  layout->addWidget(bar);

  // The body: the page, or in its place what went wrong with Retry, in the middle.
  body_ = new QStackedWidget(window_);
  webView_ = new QWebEngineView(body_);
  // decidePolicy rules on each navigation: true lets it load, false refuses it, which is how
  // trevio addresses are caught.
  auto* page = new DecidingPage(
      profile_, [this](const QUrl& url) { return decidePolicy(url); }, webView_);
  // The window says itself what went wrong; the engine's page would speak of a browser.
  page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
  webView_->setPage(page);
  // loadingChanged sees every load's start, success and failure, including the refused trevio
  // navigation, which it must ignore.
  connect(page, &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
  body_->addWidget(webView_);

  message_ = new QWidget(body_);
  auto* column = new QVBoxLayout(message_);
  column->setContentsMargins(40, 24, 40, 24);
  column->setSpacing(16);
  // Stretch 1 above and 2 below puts the notice and Retry about a third of the way down rather
  // than centred.
  column->addStretch(1);
  notice_ = new QLabel(message_);
  notice_->setWordWrap(true);
  notice_->setAlignment(Qt::AlignHCenter);
  notice_->setFont(systemFont(14));
  notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(notice_);
  retry_ = new QPushButton(QStringLiteral("Retry"), message_);
  retry_->setAutoDefault(false);
  connect(retry_, &QPushButton::clicked, this, [this] {
    // onRetry_ is replaced by each setNotice, so the button always runs the action of the notice
    // on show.
    if (onRetry_) onRetry_();
  });
  column->addWidget(retry_, 0, Qt::AlignHCenter);
  column->addStretch(2);
  body_->addWidget(message_);
  layout->addWidget(body_, 1);

  // Closing from the title bar goes through the same store action as Cancel.
  new CloseAsCancel(window_, [this] { this->cancel(); });
}

void SignInWindowController::show(bool loadPage) {
  if (!window_) buildWindow();
  // Visible, or still attached to a parent, means it is already presented; sheetParent_ is a
  // QPointer and clears itself if the parent is destroyed.
  if (window_->isVisible() || sheetParent_) return;
  // The load starts before presenting, so the progress text is already set when the window
  // appears.
  if (loadPage) loadSignInPage();
  // parentWindow_ may be empty or may return null; the window is then presented standalone.
  if (QWidget* parent = parentWindow_ ? parentWindow_() : nullptr) {
    // Attached to the wizard: over its middle, modal to it alone.
    sheetParent_ = parent;
    // WindowModal blocks input to the parent window only, not to the application's other windows.
    window_->setWindowModality(Qt::WindowModal);
    presentWindow(*window_, parent, true);
    return;
  }
  presentWindow(*window_);
}

void SignInWindowController::hide() {
  if (!window_) return;
  // A later presentation must not inherit a reload forced by a clearing that was cancelled.
  pageAwaitsClearing_ = false;
  loadTimeout_.stop();
  cookieWait_.stop();  // a cancelled sign-in is not ended by a cookie that comes late
  window_->hide();
  if (sheetParent_) {
    // Removing the transient parent and the modality lets the next show present standalone if no
    // parent is offered then.
    window_->windowHandle()->setTransientParent(nullptr);
    window_->setWindowModality(Qt::NonModal);
    sheetParent_.clear();
  }
}

void SignInWindowController::loadSignInPage() {
  // Clearing the notice switches the body back to the web view and drops the previous Retry
  // action.
  setNotice({}, nullptr);
  setProgress(loadingProgress());
  // Started before the load, so even a load that never reports back is given up after loadTimeout.
  loadTimeout_.start();
  webView_->load(signInURL_);
}

void SignInWindowController::setProgress(const QString& text) {
  progress_->setText(text);
  progress_->setVisible(!text.isEmpty());
}

void SignInWindowController::loadTimedOut() {
  eventLog_.log(EventLog::Category::app, "SignIn: page failed to load at " +
                                             loggedAddress(signInURL_) + " — no answer in time");
  // Stops the engine so that a late answer does not bring the page back over the notice.
  webView_->stop();
  setProgress({});
  // Reuses loadFailureNotice with the engine's timeout code, so both failure paths word it the
  // same way; Retry loads the page again.
  setNotice(loadFailureNotice(signInURL_, QWebEngineLoadingInfo::ConnectionErrorDomain, -7, {}),
            [this] { loadSignInPage(); });
}

void SignInWindowController::setNotice(const QString& text, std::function<void()> retry) {
  // Only a real notice ends the load: the deadline stops and the progress text goes. An empty text
  // keeps both, so loadSignInPage can set progress right after clearing the notice.
  if (!text.isEmpty()) {
    loadTimeout_.stop();
    setProgress({});
  }
  notice_->setText(text);
  // A null action hides Retry.
  retry_->setVisible(bool(retry));
  onRetry_ = std::move(retry);
  // An empty text shows the page; any other text shows the message in its place.
  body_->setCurrentWidget(text.isEmpty() ? static_cast<QWidget*>(webView_) : message_);
}

void SignInWindowController::cancel() {
  // Only tells the store; the window hides when syncFromStore then reads presented as false.
  store_.send({Action::SignInPresented{false}});
}

bool SignInWindowController::decidePolicy(const QUrl& url) {
  // Empty addresses and every scheme but trevio are allowed to load.
  if (url.isEmpty() || url.scheme() != QLatin1String(kTrevioScheme)) return true;
  eventLog_.log(EventLog::Category::app,
                "SignIn: intercepted " + url.toString(QUrl::FullyEncoded).toStdString());
  // Also once the engine is done deciding, since the store hides this window.
  if (!cookieWait_.isActive()) cookieWait_.start(kCookieWait);
  // false refuses the navigation, so the engine never tries to open the trevio address.
  return false;
}

void SignInWindowController::cookieAdded() {
  // A cookie outside the wait is ignored. During the wait each cookie restarts the timer at 50 ms,
  // so the end comes 50 ms after the last cookie of a burst instead of after the full second.
  if (cookieWait_.isActive()) cookieWait_.start(kCookieQuiet);
}

void SignInWindowController::endSignIn() {
  // Runs only from cookieWait_, which hide stops, so a cancelled sign-in sends nothing here.
  store_.send({Action::SignInRedirected{}});
}

void SignInWindowController::loadingChanged(const QWebEngineLoadingInfo& info) {
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      loadTimeout_.stop();
      setProgress({});
      // Deferred to a later event-loop turn instead of running inside the engine's signal.
      QTimer::singleShot(0, this, [this] { didFinish(); });
      return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
      break;
    default:
      return;
  }
  // A "trevio" address was refused on purpose; an aborted load gave way to a newer one.
  constexpr int kAborted = -3;
  // Refusing a trevio address reports as a failed load, and so does a load cut short by a newer
  // one; neither is shown as a failure.
  if (info.url().scheme() == QLatin1String(kTrevioScheme) || info.errorCode() == kAborted) return;
  eventLog_.log(EventLog::Category::app, "SignIn: page failed to load at " +
                                             loggedAddress(info.url()) + " — " +
                                             info.errorString().toStdString() + " (error " +
                                             std::to_string(info.errorCode()) + ")");
  // The body switches to the notice, and Retry loads the sign-in address again, not the address
  // that failed.
  setNotice(loadFailureNotice(info.url(), info.errorDomain(), info.errorCode(), info.errorString()),
            [this] { loadSignInPage(); });
}

void SignInWindowController::didFinish() {
  const QUrl url = webView_->url();
  // An empty address, with nothing loaded, ends nothing.
  if (url.isEmpty()) return;
  eventLog_.log(EventLog::Category::app,
                "SignIn: navigation finished at " + url.toString(QUrl::FullyEncoded).toStdString());
  const QString path = url.path(QUrl::FullyEncoded);
  // Paths under /login or /users/sign_in are still the sign-in flow; e.g. /users/sign_in/anything
  // keeps the window, while any other path, e.g. /home, ends sign-in at once without waiting for
  // cookies.
  if (path.startsWith(QLatin1String("/login")) ||
      path.startsWith(QLatin1String("/users/sign_in"))) {
    return;
  }
  store_.send({Action::SignInRedirected{}});
}

}  // namespace trevio
