// The sign-in window: shown and hidden with `auth.signInPresented`, free or attached to the
// wizard's window, and the end of sign-in recognised from the page's navigations, with the
// pages served by a fake web service on loopback.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <memory>

#include "app/api/LiveClients.h"
#include "app/api/TrevioAPI.h"
#include "app/platform/QtMainExecutor.h"
#include "app/platform/WebEngineCookieStore.h"
#include "app/windows/SignInWindowController.h"
#include "app/windows/WebProfile.h"
#include "core/runtime/Store.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/FakeWebService.h"
#include "tests/support/app/HeldStore.h"
#include "tests/support/app/Widgets.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopFor;
using testing::runEventLoopUntil;
using Action = AuthFeature::Action;
using State = AuthFeature::State;

testing::ScriptedReply page(const QByteArray& title) {
  auto reply = testing::ScriptedReply::raw(200, "<!doctype html><title>" + title + "</title>");
  reply.headers = {{"Content-Type", "text/html"}};
  return reply;
}

struct SignInWindowTest : ::testing::Test {
  testing::FakeWebService service;
  EventLog eventLog{nullptr, DateGenerator::constant(Date{})};
  QWebEngineProfile* profile = makeWebProfile({}, nullptr);
  testing::HeldStore<State, Action> store{State{}};
  std::unique_ptr<QWidget> wizard;
  std::unique_ptr<SignInWindowController> controller;

  void SetUp() override {
    service.start();
    for (const char* path : {"/login", "/login/*", "/users/sign_in*", "/", "/projects*"}) {
      service.script("GET", path, page(path), -1);
    }
  }
  void TearDown() override {
    controller.reset();
    delete profile;
  }

  QUrl signInURL() const {
    return service.baseURL().resolved(QUrl("/login?return_to=trevio%3A%2F%2Fsigned-in"));
  }
  void build() {
    controller = std::make_unique<SignInWindowController>(
        eventLog, signInURL(), store.view(), *profile,
        [this]() -> QWidget* { return wizard && wizard->isVisible() ? wizard.get() : nullptr; });
  }
  void present(bool presented) {
    store.change([presented](State& s) { s.signInPresented = presented; });
  }
  std::size_t signInRequests() const { return service.requestsTo("GET", "/login").size(); }
  // Until the window has seen `page` finish loading.
  void waitForPage(const QUrl& page) {
    const std::string line =
        "SignIn: navigation finished at " + page.toString(QUrl::FullyEncoded).toStdString();
    ASSERT_TRUE(runEventLoopUntil([&] { return logged(line); }));
  }
  bool logged(const std::string& line) const {
    for (const auto& entry : eventLog.entries()) {
      if (entry.message == line) return true;
    }
    return false;
  }
};

TEST_F(SignInWindowTest, ShowsTheSignInPageAsItsOwnWindowOnceAndHidesWithTheState) {
  build();
  EXPECT_EQ(controller->window(), nullptr);
  present(true);
  ASSERT_NE(controller->window(), nullptr);
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_EQ(controller->window()->windowTitle(), "Sign in to TREVIO");
  EXPECT_EQ(controller->sheetParent(), nullptr);
  waitForPage(signInURL());
  ASSERT_EQ(signInRequests(), 1u);
  EXPECT_EQ(service.requestsTo("GET", "/login")[0].target,
            "/login?return_to=trevio%3A%2F%2Fsigned-in");
  EXPECT_TRUE(store.sent().empty());  // still on the sign-in page

  store.change([](State& s) { s.isChecking = true; });  // other changes leave it alone
  EXPECT_EQ(signInRequests(), 1u);

  present(false);
  EXPECT_FALSE(controller->window()->isVisible());
  present(true);  // shown again: the page is loaded afresh
  ASSERT_TRUE(runEventLoopUntil([&] { return signInRequests() == 2; }));
}

TEST_F(SignInWindowTest, AttachesToTheWizardWhileItIsOnScreen) {
  wizard = std::make_unique<QWidget>();
  wizard->resize(480, 440);
  wizard->show();
  build();
  present(true);
  QWidget* window = controller->window();
  EXPECT_EQ(controller->sheetParent(), wizard.get());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowModality(), Qt::WindowModal);
  EXPECT_EQ(window->windowHandle()->transientParent(), wizard->windowHandle());

  present(false);
  EXPECT_EQ(controller->sheetParent(), nullptr);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->windowHandle()->transientParent(), nullptr);

  wizard->hide();
  present(true);
  EXPECT_EQ(controller->sheetParent(), nullptr);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(SignInWindowTest, AnyTrevioAddressEndsSignIn) {
  build();
  present(true);
  waitForPage(signInURL());
  for (const char* address : {"trevio://signed-in", "trevio://auth/done?x=1"}) {
    SCOPED_TRACE(address);
    store.clearSent();
    controller->webView()->page()->runJavaScript(
        QStringLiteral("location.href = '%1'").arg(QString::fromUtf8(address)));
    ASSERT_TRUE(runEventLoopUntil([&] { return !store.sent().empty(); }));
    EXPECT_EQ(store.sent(), std::vector<Action>{{Action::SignInRedirected{}}});
    EXPECT_TRUE(logged(std::string("SignIn: intercepted ") + address));
    EXPECT_EQ(controller->webView()->url().path(), "/login");
  }
}

TEST_F(SignInWindowTest, AFinishedPageOutsideTheSignInPagesEndsSignIn) {
  build();
  present(true);
  waitForPage(signInURL());
  struct Case {
    const char* path;
    bool ends;
  };
  for (const Case c :
       {Case{"/users/sign_in", false}, Case{"/login/two_factor", false},
        Case{"/users/sign_in/new", false}, Case{"/projects", true}, Case{"/", true}}) {
    SCOPED_TRACE(c.path);
    store.clearSent();
    const QUrl page = service.baseURL().resolved(QUrl(c.path));
    controller->webView()->load(page);
    waitForPage(page);
    EXPECT_EQ(store.sent().size(), c.ends ? 1u : 0u);
  }
}

TEST_F(SignInWindowTest, CancelEscapeAndTheCloseButtonCloseThroughTheStore) {
  build();
  present(true);
  testing::click(controller->window(), "Cancel");
  testing::pressKey(controller->window(), Qt::Key_Escape);
  controller->window()->close();
  EXPECT_EQ(store.sent(), std::vector<Action>(3, {Action::SignInPresented{false}}));
}

// Whatever the wizard's place on screen, the sign-in opens above it (the wizard floats above
// other windows) and wholly inside the wizard's screen; with nothing floating, it is an
// ordinary window.
TEST_F(SignInWindowTest, OpensAboveTheFloatingWindowsAndWhollyOnScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    bool wizardShown;
    bool panelShown;
    QPoint wizardAt;
  };
  const Case cases[] = {
      {"as the wizard's sheet, wizard in the middle", true, false,
       area.center() - QPoint(240, 220)},
      {"as the wizard's sheet, wizard at the bottom right", true, false,
       area.bottomRight() - QPoint(480, 440)},
      {"free, over the upload panel", false, true, {}},
      {"free, nothing floating", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wizard = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    wizard->setGeometry(QRect(c.wizardAt, QSize(480, 440)));
    if (c.wizardShown) wizard->show();
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel.setGeometry(area.right() - 488, area.top() + 8, 480, 400);
    if (c.panelShown) panel.show();
    build();
    present(true);
    QWidget* window = controller->window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
              c.wizardShown || c.panelShown);
    EXPECT_EQ(window->windowHandle()->transientParent(),
              c.wizardShown ? wizard->windowHandle() : nullptr);
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "×" << window->frameGeometry().height();
    if (c.wizardShown) {
      EXPECT_NEAR(window->geometry().center().x(), wizard->geometry().center().x(), 1);
    }
    present(false);
    controller.reset();
  }
}

// A sign-in page that cannot be had is said in the window's own words, in its bar with Retry,
// and logged with its address but not the query; the engine's error page is never shown.
TEST_F(SignInWindowTest, APageThatDoesNotLoadSaysWhyAndRetries) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 closedPort = closed.serverPort();
  closed.close();
  QUrl tls = service.baseURL();
  tls.setScheme("https");
  struct Case {
    const char* name;
    QUrl origin;
    QString notice;
  };
  const Case cases[] = {
      {"refused", QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)),
       "Couldn't load the sign-in page: 127.0.0.1 refused the connection."},
      {"not a secure server", tls,
       "Couldn't load the sign-in page: the secure connection to 127.0.0.1 failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QUrl address = c.origin.resolved(QUrl("/login?return_to=trevio%3A%2F%2Fsigned-in"));
    controller = std::make_unique<SignInWindowController>(eventLog, address, store.view(), *profile,
                                                          [] { return nullptr; });
    present(true);
    ASSERT_TRUE(runEventLoopUntil([&] { return !controller->notice().isEmpty(); }));
    EXPECT_EQ(controller->notice(), c.notice);
    EXPECT_TRUE(controller->retryButton()->isVisible());
    EXPECT_FALSE(controller->webView()->isVisible());
    const std::string logged =
        "SignIn: page failed to load at " + c.origin.toString().toStdString() + "/login — ";
    EXPECT_TRUE(std::any_of(eventLog.entries().begin(), eventLog.entries().end(),
                            [&](const auto& e) { return e.message.rfind(logged, 0) == 0; }))
        << logged;
    EXPECT_TRUE(store.sent().empty());
    present(false);
    controller.reset();
  }

  // Retry loads the page again; once it comes, the notice goes.
  auto dropped = testing::ScriptedReply::raw(200, "<!doctype html><title>login</title>");
  dropped.dropAfterBodyBytes = 0;
  service.script("GET", "/login", dropped, 1);
  build();
  present(true);
  ASSERT_TRUE(runEventLoopUntil([&] { return !controller->notice().isEmpty(); }));
  EXPECT_TRUE(controller->notice().startsWith("Couldn't load the sign-in page: "))
      << controller->notice().toStdString();
  controller->retryButton()->click();
  waitForPage(signInURL());
  EXPECT_EQ(signInRequests(), 2u);
  EXPECT_TRUE(controller->notice().isEmpty());
  EXPECT_FALSE(controller->retryButton()->isVisible());
  EXPECT_TRUE(controller->webView()->isVisible());
}

// While the sign-in page is on its way the bar says so; a page that never comes is given up
// after the time-out, said with Retry, and Retry tries again.
TEST_F(SignInWindowTest, ThePageOnItsWayIsSaidAndGivenUpAfterTheTimeOut) {
  // The page after Retry must come within it on a loaded machine under the sanitizers, where a
  // load was seen to take over 2 s.
  constexpr auto kLoadTimeout = 8s;
  auto silent = page("/login");
  silent.neverReply = true;
  service.script("GET", "/login", silent, 1);
  controller = std::make_unique<SignInWindowController>(
      eventLog, signInURL(), store.view(), *profile, [] { return nullptr; }, kLoadTimeout);
  present(true);
  EXPECT_EQ(controller->progress(), "Loading the sign-in page…");
  EXPECT_TRUE(controller->notice().isEmpty());
  ASSERT_TRUE(runEventLoopUntil([&] { return !controller->notice().isEmpty(); }));
  EXPECT_EQ(controller->notice(),
            "Couldn't load the sign-in page: 127.0.0.1 didn't answer in time.");
  EXPECT_TRUE(controller->progress().isEmpty());
  EXPECT_TRUE(controller->retryButton()->isVisible());
  EXPECT_TRUE(logged("SignIn: page failed to load at " +
                     service.baseURL().toString().toStdString() + "/login — no answer in time"));

  controller->retryButton()->click();
  EXPECT_EQ(controller->progress(), "Loading the sign-in page…");
  waitForPage(signInURL());
  EXPECT_TRUE(controller->progress().isEmpty());
  EXPECT_TRUE(controller->notice().isEmpty());
  runEventLoopFor(kLoadTimeout + 200ms);  // the loaded page's time-out would have passed
  EXPECT_TRUE(controller->notice().isEmpty());
}

// The engine's errors in the window's words: offline, refused, insecure, slow, an HTTP error
// status; anything else with the engine's own description.
TEST(SignInNoticeTest, LoadFailuresInTheWindowsWords) {
  using Domain = QWebEngineLoadingInfo::ErrorDomain;
  const QUrl url("https://trevio.kestan.co/login?return_to=trevio%3A%2F%2Fsigned-in");
  struct Case {
    Domain domain;
    int code;
    const char* notice;
  };
  const Case cases[] = {
      {Domain::ConnectionErrorDomain, -106,
       "this computer seems to be offline. Check the connection."},
      {Domain::ConnectionErrorDomain, -105,
       "this computer seems to be offline. Check the connection."},
      {Domain::DnsErrorDomain, -800, "this computer seems to be offline. Check the connection."},
      {Domain::ConnectionErrorDomain, -102, "trevio.kestan.co refused the connection."},
      {Domain::ConnectionErrorDomain, -101, "the connection to trevio.kestan.co was lost."},
      {Domain::ConnectionErrorDomain, -107, "the secure connection to trevio.kestan.co failed."},
      {Domain::CertificateErrorDomain, -202, "the secure connection to trevio.kestan.co failed."},
      {Domain::ConnectionErrorDomain, -118, "trevio.kestan.co didn't answer in time."},
      {Domain::HttpStatusCodeDomain, 503, "trevio.kestan.co answered with an error (HTTP 503)."},
      {Domain::HttpErrorDomain, -312, "net::ERR_UNSAFE_PORT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        SignInWindowController::loadFailureNotice(url, c.domain, c.code, "net::ERR_UNSAFE_PORT"),
        QStringLiteral("Couldn't load the sign-in page: ") + QString::fromUtf8(c.notice))
        << c.code;
  }
}

// A sign-in the account check did not confirm brings the window back saying why; Retry signs
// in again. After the service refused the sign-in, the page waits while the web session is
// cleared, the bar saying it is on its way.
TEST_F(SignInWindowTest, AFailedSignInSaysWhyAndRetryLoadsTheSignInPage) {
  build();
  struct Case {
    AuthFeature::SignInFailure failure;
    QString notice;
    std::string logged;
    bool clearsSession = false;
  };
  // The reason in plain words; the technical one in the event log only.
  const Case cases[] = {
      {{Error(Error::URLLoading{-1009, "The Internet connection appears to be offline."})},
       "TREVIO couldn't reach the web service to check your account. Check the connection, then "
       "try again.",
       "SignIn: account check failed after sign-in — The Internet connection appears to be "
       "offline."},
      {{Error(APIError{502, "<html>\n<body>Bad gateway</body></html>"})},
       "The web service couldn't check your account just now. Try again in a moment.",
       "SignIn: account check failed after sign-in — HTTP 502: <html>\n<body>Bad "
       "gateway</body></html>"},
      {{Error::decoding("No value associated with key \"slug\"")},
       "TREVIO couldn't read the web service's answer about your account. Try again; if it keeps "
       "happening, TREVIO may need an update.",
       "SignIn: account check failed after sign-in — No value associated with key \"slug\""},
      {{Error(APIError{404, "not found"})},
       "TREVIO couldn't check your account after signing in. Try again.",
       "SignIn: account check failed after sign-in — HTTP 404: not found"},
      {{std::nullopt},
       "The web service didn't accept the sign-in. Please sign in again.",
       "SignIn: account check failed after sign-in — the web service answered that nobody is "
       "signed in",
       true},
  };
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    store.change([&](State& s) {
      s.signInPresented = true;
      s.signInFailure = c.failure;
    });
    ASSERT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(signInRequests(), requests);
    EXPECT_EQ(controller->notice(), c.notice);
    EXPECT_FALSE(controller->webView()->isVisible());
    EXPECT_TRUE(logged(c.logged));
    store.clearSent();
    controller->retryButton()->click();
    EXPECT_EQ(store.sent(), std::vector<Action>{{Action::SignInTapped{}}});
    store.change([&](State& s) {
      s.signInFailure.reset();
      s.clearingSession = c.clearsSession;
    });
    EXPECT_TRUE(controller->notice().isEmpty());
    EXPECT_TRUE(controller->webView()->isVisible());
    if (c.clearsSession) {
      EXPECT_EQ(controller->progress(), "Loading the sign-in page…");
      runEventLoopFor(300ms);
      EXPECT_EQ(signInRequests(), requests);
      store.change([](State& s) { s.clearingSession = false; });
    }
    // Only the retry asks for the sign-in page; the failure itself did not.
    ASSERT_TRUE(runEventLoopUntil([&] { return signInRequests() == requests + 1; }));
    ++requests;
    present(false);
  }
}

// Against the sign-in state machine: a page whose link returns to "trevio://signed-in", and
// the user clicking it.
struct SignInRunTest : ::testing::Test {
  testing::FakeWebService service;
  std::shared_ptr<QtMainExecutor> executor = std::make_shared<QtMainExecutor>();
  EventLog eventLog{nullptr, DateGenerator::constant(Date{})};
  QWebEngineProfile* profile = makeWebProfile({}, nullptr);
  std::unique_ptr<Store<AuthFeature>> store;
  std::unique_ptr<SignInWindowController> controller;

  void SetUp() override {
    service.start();
    auto login = testing::ScriptedReply::raw(
        200, "<!doctype html><a id=done href=\"trevio://signed-in\">done</a>");
    login.headers = {{"Content-Type", "text/html"}};
    service.script("GET", "/login", login, -1);
  }
  void TearDown() override {
    controller.reset();
    delete profile;
    executor->drain();
    store.reset();
  }

  // An account check that finds the user, counted in `checks`.
  static AuthClient countingChecks(int& checks) {
    AuthClient auth;
    auth.check = [&checks]() -> Task<std::optional<SignedInUser>> {
      ++checks;
      co_return SignedInUser{"user-1", "Ada Lovelace", "ada@example.com"};
    };
    return auth;
  }
  // Opens the sign-in with `auth` answering the account check, and signs in on the page.
  void signInOnThePage(AuthClient auth) {
    DependencyRegistry registry;
    registry.set(std::move(auth));
    store = std::make_unique<Store<AuthFeature>>(State{}, executor, registry);
    controller = std::make_unique<SignInWindowController>(
        eventLog, service.baseURL().resolved(QUrl("/login")), viewOf(*store), *profile,
        [] { return nullptr; });
    const std::size_t logged = eventLog.entries().size();
    store->send({Action::SignInPresented{true}});
    ASSERT_TRUE(controller->window()->isVisible());
    ASSERT_TRUE(runEventLoopUntil([&] { return eventLog.entries().size() > logged; }));  // loaded
    controller->webView()->page()->runJavaScript("document.getElementById('done').click()");
  }
};

// The return address hides the window and checks the user.
TEST_F(SignInRunTest, TheReturnAddressHidesTheWindowAndChecksTheUser) {
  int checks = 0;
  signInOnThePage(countingChecks(checks));
  ASSERT_TRUE(runEventLoopUntil([&] { return store->state().user.has_value(); }));
  EXPECT_FALSE(store->state().signInPresented);
  EXPECT_FALSE(controller->window()->isVisible());
  EXPECT_EQ(checks, 1);
}

// Signed in on the page, but the account cannot be checked: the window closes, then comes back
// to say why, instead of leaving the user signed out without a word.
TEST_F(SignInRunTest, AnAccountCheckThatFailsBringsTheWindowBackSayingWhy) {
  AuthClient auth;
  auth.check = []() -> Task<std::optional<SignedInUser>> {
    throw Error(Error::URLLoading{-1004, "Could not connect to the server."});
    co_return std::nullopt;
  };
  signInOnThePage(auth);
  ASSERT_TRUE(runEventLoopUntil([&] { return store->state().signInFailure.has_value(); }));
  EXPECT_TRUE(store->state().signInPresented);
  EXPECT_FALSE(store->state().user);
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_EQ(controller->notice(),
            "TREVIO couldn't reach the web service to check your account. Check the connection, "
            "then try again.");
}

// The user cancels while the end of sign-in waits for the session cookie: nothing is checked,
// and the user stays signed out with the window closed.
TEST_F(SignInRunTest, ACancelWhileTheCookieIsAwaitedEndsNothing) {
  int checks = 0;
  signInOnThePage(countingChecks(checks));
  ASSERT_TRUE(runEventLoopUntil([&] {
    const auto& entries = eventLog.entries();
    return std::any_of(entries.begin(), entries.end(), [](const EventLog::Entry& entry) {
      return entry.message == "SignIn: intercepted trevio://signed-in";
    });
  }));
  store->send({Action::SignInPresented{false}});
  runEventLoopFor(1500ms);
  EXPECT_EQ(checks, 0);
  EXPECT_FALSE(store->state().user);
  EXPECT_FALSE(controller->window()->isVisible());
}

// The service signs in by answering the page's form with its session cookie and a redirect to
// "trevio://signed-in". The engine announces the cookie on its own schedule, apart from the
// redirect; the account check must still send it, on every sign-in.
TEST_F(SignInRunTest, TheSessionCookieOfTheSignInReachesTheAccountCheck) {
  WebEngineCookieStore cookies(*profile, {});
  service.script("GET", "/login", testing::ScriptedReply::signInForm(), -1);
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(round);
    const QByteArray session = "_trevio_session=round" + QByteArray::number(round);
    auto signedIn = testing::ScriptedReply::raw(302, {});
    signedIn.headers = {{"Set-Cookie", session + "; Path=/; HttpOnly"},
                        {"Location", "trevio://signed-in"}};
    service.script("POST", "/login", signedIn);
    AuthClient auth;
    auth.check = [&cookies, session]() -> Task<std::optional<SignedInUser>> {
      for (const auto& c : co_await cookies.allCookies()) {
        if (c.name() + "=" + c.value() == session) {
          co_return SignedInUser{"user-1", "Ada Lovelace", "ada@example.com"};
        }
      }
      co_return std::nullopt;
    };
    ASSERT_NO_FATAL_FAILURE(signInOnThePage(std::move(auth)));
    ASSERT_TRUE(
        runEventLoopUntil([&] { return store->state().user || store->state().signInFailure; }));
    EXPECT_TRUE(store->state().user.has_value());
    controller.reset();
    executor->drain();
    store.reset();
  }
}

// The web views hold a session the application never heard of, as when the engine loads one
// the application could not read: the sign-in page sees it and returns at once, and the account
// check, sent without it, is refused. Retry clears the session first, so the sign-in page shows
// its form, and signing in there ends signed in.
TEST_F(SignInRunTest, RetryAfterTheServiceRefusedTheSignInShowsTheForm) {
  const QByteArray session = "_trevio_session=s3cr3t";
  service.sessionCookie = session;
  service.script("GET", "/login", testing::ScriptedReply::signInPage(), -1);
  auto signedIn = testing::ScriptedReply::raw(302, {});
  signedIn.headers = {{"Set-Cookie", session + "; Path=/; HttpOnly"},
                      {"Location", "trevio://signed-in"}};
  service.script("POST", "/login", signedIn);
  {
    QWebEnginePage page(profile);  // the engine applies changes only while a page exists
    page.load(QUrl(QStringLiteral("about:blank")));
    bool added = false;
    QObject::connect(profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, &page,
                     [&added] { added = true; });
    QNetworkCookie cookie("_trevio_session", "s3cr3t");
    cookie.setPath(QStringLiteral("/"));
    cookie.setHttpOnly(true);
    profile->cookieStore()->setCookie(cookie, service.baseURL());
    ASSERT_TRUE(runEventLoopUntil([&] { return added; }));
  }
  TrevioAPI::Options options;
  options.webDataStore = std::make_shared<WebEngineCookieStore>(*profile, StoredWebCookies{});
  TrevioAPI api(eventLog, APIConfig{service.baseURL()}, options);
  DependencyRegistry registry;
  registry.set(liveAuthClient(api, executor));
  store = std::make_unique<Store<AuthFeature>>(State{}, executor, registry);
  const QUrl signInURL = api.config().signInURL();
  controller = std::make_unique<SignInWindowController>(eventLog, signInURL, viewOf(*store),
                                                        *profile, [] { return nullptr; });

  store->send({Action::SignInTapped{}});
  ASSERT_TRUE(runEventLoopUntil([&] { return !controller->notice().isEmpty(); }, 60s));
  EXPECT_EQ(controller->notice(),
            "The web service didn't accept the sign-in. Please sign in again.");

  controller->retryButton()->click();
  const std::string formShown =
      "SignIn: navigation finished at " + signInURL.toString(QUrl::FullyEncoded).toStdString();
  ASSERT_TRUE(runEventLoopUntil(
      [&] {
        const auto& entries = eventLog.entries();
        return std::any_of(entries.begin(), entries.end(), [&](const EventLog::Entry& entry) {
          return entry.message == formShown;
        });
      },
      60s))
      << "notice: " << controller->notice().toStdString();
  const auto pages = service.requestsTo("GET", "/login");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[0].header("Cookie").value_or("").contains(session));
  EXPECT_FALSE(pages[1].header("Cookie").value_or("").contains(session));
  EXPECT_TRUE(controller->notice().isEmpty());
  EXPECT_TRUE(controller->webView()->isVisible());

  controller->webView()->page()->runJavaScript("document.getElementById('done').click()");
  ASSERT_TRUE(runEventLoopUntil([&] { return store->state().user.has_value(); }, 60s));
  EXPECT_FALSE(controller->window()->isVisible());
  const auto checks = service.requestsTo("GET", "/api/v1/me");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_TRUE(checks[1].header("Cookie").value_or("").contains(session));
  controller.reset();
  executor->drain();
  store.reset();
}

}  // namespace
}  // namespace trevio
