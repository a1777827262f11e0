// The sign-in window: shown and hidden with `auth.signInPresented`, free or attached to the
// wizard's window, and the end of sign-in recognised from the page's navigations, with the
// pages served by a fake web service on loopback.
#include <gtest/gtest.h>

#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>
#include <memory>

#include "app/platform/QtMainExecutor.h"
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
  EXPECT_EQ(controller->window()->windowTitle(), "Sign in to trevio");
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

// Against the sign-in state machine: the return address hides the window and checks the user.
TEST(SignInRunTest, TheReturnAddressHidesTheWindowAndChecksTheUser) {
  testing::FakeWebService service;
  service.start();
  auto login = testing::ScriptedReply::raw(
      200, "<!doctype html><a id=done href=\"trevio://signed-in\">done</a>");
  login.headers = {{"Content-Type", "text/html"}};
  service.script("GET", "/login", login, -1);
  auto executor = std::make_shared<QtMainExecutor>();
  int checks = 0;
  DependencyRegistry registry;
  AuthClient auth;
  auth.check = [&]() -> Task<std::optional<SignedInUser>> {
    ++checks;
    co_return SignedInUser{"user-1", "Ada Lovelace", "ada@example.com"};
  };
  registry.set(auth);
  Store<AuthFeature> store(State{}, executor, registry);
  EventLog eventLog{nullptr, DateGenerator::constant(Date{})};
  QWebEngineProfile* profile = makeWebProfile({}, nullptr);
  {
    SignInWindowController controller(eventLog, service.baseURL().resolved(QUrl("/login")),
                                      viewOf(store), *profile, [] { return nullptr; });
    store.send({Action::SignInPresented{true}});
    ASSERT_TRUE(controller.window()->isVisible());
    ASSERT_TRUE(runEventLoopUntil([&] { return !eventLog.entries().empty(); }));  // loaded
    controller.webView()->page()->runJavaScript("document.getElementById('done').click()");
    ASSERT_TRUE(runEventLoopUntil([&] { return store.state().user.has_value(); }));
    EXPECT_FALSE(store.state().signInPresented);
    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_EQ(checks, 1);
  }
  delete profile;
  executor->drain();
}

}  // namespace
}  // namespace trevio
