// The upload panel against the upload flow's state machine in a real store on the Qt loop,
// with the browser engine loading the form from a fake web service on loopback: what the panel
// shows, where and how tall, which form it loads, and what the form and the user send back.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTcpServer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/platform/QtMainExecutor.h"
#include "app/windows/Palette.h"
#include "app/windows/UploadPanelChrome.h"
#include "app/windows/UploadPanelController.h"
#include "app/windows/WebProfile.h"
#include "core/runtime/Store.h"
#include "tests/core/features/upload/UploadParent.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/FakeWebService.h"
#include "tests/support/app/ManualClock.h"
#include "tests/support/app/WebPageInput.h"
#include "tests/support/app/Widgets.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopFor;
using testing::runEventLoopUntil;
using uploadtest::UploadParent;
using Phase = UploadFeature::State::Phase;
using Mode = UploadFeature::State::Mode;
using UA = UploadFeature::Action;
using Overlay = UploadPanelChrome::Overlay;

QByteArray formPage(int height) {
  return "<!doctype html><html><body style=\"margin:0\"><div id=\"box\" style=\"height:" +
         QByteArray::number(height) + "px\"></div></body></html>";
}

// A form whose body keeps the browser's margins around its fields and its Save row.
QByteArray formWithMargins() {
  return "<!doctype html><html><body style=\"margin:24px\"><div style=\"height:300px\"></div>"
         "<div id=\"actions\" style=\"height:40px\"><button>Cancel</button><button>Save</button>"
         "</div></body></html>";
}

// A form whose outcomes are links, as the web service writes them, and whose second Cancel
// leaves by script.
QByteArray formWithOutcomes() {
  return "<!doctype html><html><body style=\"margin:0\"><div style=\"height:400px\">"
         "<a id=\"cancel\" href=\"trevio://import/cancel\">Cancel</a> "
         "<a id=\"save\" href=\"trevio://import/saved\">Save</a> "
         "<a id=\"done\" href=\"trevio://import/done\">Done</a> "
         "<button id=\"scripted-cancel\" onclick=\"location.href = 'trevio://import/cancel'\">"
         "Cancel</button></div></body></html>";
}

// The tray icon near the right end of the offscreen screen's top edge.
const QRect kAnchor(700, 4, 24, 22);

struct UploadPanelTest : ::testing::Test {
  testing::FakeWebService service;
  std::shared_ptr<QtMainExecutor> executor = std::make_shared<QtMainExecutor>();
  EventLog eventLog{nullptr, DateGenerator::constant(Date{})};
  QWebEngineProfile* profile = makeWebProfile({}, nullptr);
  std::vector<UA> panelActions;  // what reached the panel, in order
  std::vector<std::string> failures;
  std::vector<std::string> deleted;
  // Sleeps end only when the test moves it: a completed panel stays until then.
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  std::unique_ptr<Store<UploadParent>> store;
  std::unique_ptr<UploadPanelController> controller;
  // The tray icon's rectangle as the shell reports it; empty on trays that do not tell.
  std::optional<QRect> trayIcon = kAnchor;

  void SetUp() override {
    service.start();
    service.script("GET", "/imports/7/edit", htmlReply(formPage(400)), -1);
  }

  void TearDown() override {
    controller.reset();
    store.reset();
    delete profile;
    executor->drain();
  }

  static testing::ScriptedReply htmlReply(QByteArray body) {
    auto reply = testing::ScriptedReply::raw(200, std::move(body));
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return reply;
  }

  QUrl editURL() const { return service.baseURL().resolved(QUrl("/imports/7/edit")); }

  // A store holding one early panel whose draft exists, and a panel controller on it.
  void open(Phase phase, std::optional<QUrl> edit, bool windowHidden = false,
            UploadPanelController::Options options = {}) {
    UploadParent::State state;
    UploadFeature::State upload(BounceDraft{"/home/mia/Bounces/mix.wav", std::nullopt,
                                            SessionInfo{}, DAWProfile::ID::abletonLive},
                                std::move(phase), Mode::early);
    upload.importID = "7";
    if (edit) upload.editURL = URL::parse(edit->toString().toStdString());
    upload.windowHidden = windowHidden;
    state.upload.present(std::move(upload));
    store = std::make_unique<Store<UploadParent>>(std::move(state), executor, registry());
    store->setProcessedHook([this](const UploadParent::Action& a, const UploadParent::State&) {
      const auto* u = caseOf<UploadParent::Action::Upload>(a);
      if (const UA* child = u ? u->action.presentedAction() : nullptr)
        panelActions.push_back(*child);
    });
    withDependencies(registry(), [&] {
      controller = std::make_unique<UploadPanelController>(eventLog, panelStore(), *profile,
                                                           std::move(options));
    });
    controller->attach([this] { return trayIcon; });
  }

  DependencyRegistry registry() {
    DependencyRegistry r;
    HistoryClient history;
    history.setUploadState = [](UUID, UploadState) -> Task<> { co_return; };
    history.record = [](HistoryRecord) -> Task<UUID> { co_return UUID::random(); };
    r.set(history);
    TrevioAPIClient api;
    // A draft the test makes itself, at the moment it chooses.
    api.createDraft = [](DraftRequest) -> Task<DraftResult> {
      co_await suspendForever();
      throw std::logic_error("a draft that never comes came");
    };
    api.deleteImport = [this](std::string id) -> Task<> {
      deleted.push_back(id);
      co_return;
    };
    r.set(api);
    r.set(URLOpenerClient{[](URL) {}});
    r.set(ClockRef(clock));
    AnalyticsClient analytics = AnalyticsClient::noop();
    analytics.captureFailure = [this](std::string name, std::optional<std::string> message,
                                      AnalyticsProperties) {
      failures.push_back(name + ": " + message.value_or(""));
    };
    r.set(analytics);
    return r;
  }

  UploadStore panelStore() {
    return viewOf(*store).scope<UploadFeature::State, UploadFeature::Action>(
        [](const UploadParent::State& s) { return s.upload ? &*s.upload : nullptr; },
        [](UA a) { return UploadParent::toPanel(std::move(a)); });
  }

  const UploadFeature::State* upload() const {
    return store->state().upload ? &*store->state().upload : nullptr;
  }
  UploadPanel* panel() const { return controller->panel(); }
  bool reached(const UA& action) const {
    return std::find(panelActions.begin(), panelActions.end(), action) != panelActions.end();
  }
  // Web events other than heights, which the form reports whenever it likes.
  std::size_t outcomes() const {
    return std::count_if(panelActions.begin(), panelActions.end(), [](const UA& a) {
      const auto* web = std::get_if<UA::Web>(&a.value);
      return web && !std::holds_alternative<WebEvent::HeightChanged>(web->event.value);
    });
  }
  // What `script` evaluates to in the form's page.
  QVariant evaluate(const QString& script) {
    const auto result = testing::evaluate(*controller->webView(), script);
    EXPECT_TRUE(result.has_value()) << "no answer to " << script.toStdString();
    return result.value_or(QVariant());
  }
  static QRect availableGeometry() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  std::size_t formRequests() const { return service.requestsTo("GET", "/imports/7/edit").size(); }
  void runScript(const QString& script) { controller->webView()->page()->runJavaScript(script); }
  void waitForFormReady() {
    ASSERT_TRUE(runEventLoopUntil([&] { return upload()->phase == Phase::formReady(); }));
    ASSERT_TRUE(runEventLoopUntil([&] { return panel()->height() == 428; }));
  }
  // Loads a page to its end in a view of the panel's profile: the engine's first navigation
  // in a process sets up its network side, which on a busy machine takes longer than a short
  // load time limit. Later navigations leave at once.
  void warmUpBrowser() {
    QWebEngineView view;
    view.setPage(new QWebEnginePage(profile, &view));
    bool finished = false;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&] { finished = true; });
    view.load(service.baseURL().resolved(QUrl("/warm-up")));
    ASSERT_TRUE(runEventLoopUntil([&] { return finished; }));
  }
  bool logged(const std::string& prefix) const { return loggedSince(0, prefix) > 0; }
  // Lines from the `first` on that begin with `prefix`.
  std::size_t loggedSince(std::size_t first, const std::string& prefix) const {
    const auto& entries = eventLog.entries();
    return std::count_if(entries.begin() + std::ptrdiff_t(std::min(first, entries.size())),
                         entries.end(),
                         [&](const auto& entry) { return entry.message.rfind(prefix, 0) == 0; });
  }
  std::size_t navigationFailures() const {
    return std::count_if(panelActions.begin(), panelActions.end(), [](const UA& a) {
      const auto* web = std::get_if<UA::Web>(&a.value);
      return web && std::holds_alternative<WebEvent::NavigationFailed>(web->event.value);
    });
  }
  // Clicks the element `id` of the form as the pointer would, so the browser's own process
  // decides what the click does.
  void clickInForm(const QString& id) {
    ASSERT_TRUE(testing::clickElement(*controller->webView(), id)) << id.toStdString();
  }
  // Whether a load of `url` in the panel's page has ended, one way or another, since watchLoads().
  bool loadEnded(const QUrl& url) const {
    return std::any_of(loads.begin(), loads.end(), [&](const QWebEngineLoadingInfo& info) {
      return info.url() == url && info.status() != QWebEngineLoadingInfo::LoadStartedStatus;
    });
  }
  // Notes how the panel's loads go from here on; the controller hears of each one first.
  void watchLoads() {
    loads.clear();
    QObject::connect(controller->webView()->page(), &QWebEnginePage::loadingChanged,
                     controller.get(),
                     [this](const QWebEngineLoadingInfo& info) { loads.push_back(info); });
  }
  // Nothing from the log's line `logBefore` on, nor any report or event, says the form failed.
  void expectNoFormFailureSince(std::size_t logBefore) const {
    EXPECT_EQ(loggedSince(logBefore, "UploadPanel: web view navigation failed"), 0u);
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(navigationFailures(), 0u);
  }
  // Ends the panel and forgets what it sent, for the next case of a table.
  void endCase() {
    controller.reset();
    store.reset();
    panelActions.clear();
    deleted.clear();
    failures.clear();
  }
  std::vector<QWebEngineLoadingInfo> loads;
  static QUrl blankPage() { return QUrl(QStringLiteral("about:blank")); }
};

TEST_F(UploadPanelTest, NothingIsBuiltWithoutAnUploadOnScreen) {
  open(Phase::loadingForm(), editURL(), /*windowHidden=*/true);
  EXPECT_EQ(panel(), nullptr);
  store->send({UploadParent::Action::Upload{PresentationAction<UA>::dismiss()}});
  EXPECT_EQ(panel(), nullptr);
}

TEST_F(UploadPanelTest, OpensUnderTheIconLoadsTheFormOnceAndGrowsToIt) {
  open(Phase::loadingForm(), editURL());
  ASSERT_NE(panel(), nullptr);
  EXPECT_TRUE(panel()->isVisible());
  // 150 high while the form loads, centred under the icon but 8 inside the screen's right edge.
  EXPECT_EQ(panel()->geometry(), QRect(800 - 480 - 8, 4 + 22 + 6, 480, 150));
  EXPECT_EQ(controller->chrome()->shownOverlay(), Overlay::progress);
  EXPECT_EQ(controller->chrome()->progressOverlay()->label(), "Opening…");

  // The form reports its height while loading: the flow makes the form ready on it and the
  // panel grows to the form plus its title bar, its top edge still under the icon.
  waitForFormReady();
  EXPECT_TRUE(reached({UA::Web{{WebEvent::HeightChanged{400}}}}));
  EXPECT_EQ(panel()->geometry(), QRect(312, 32, 480, 428));
  EXPECT_TRUE(controller->chrome()->formVisible());
  ASSERT_EQ(formRequests(), 1u);
  EXPECT_EQ(service.requestsTo("GET", "/imports/7/edit")[0].target,
            "/imports/7/edit?panel_cancel=1");
  EXPECT_EQ(controller->loadedURL(), editURL());

  // Further changes of the state leave the loaded form alone.
  store->send(UploadParent::toPanel({UA::Web{{WebEvent::HeightChanged{400}}}}));
  runEventLoopFor(200ms);
  EXPECT_EQ(formRequests(), 1u);
}

// Where the form paints no background of its own the panel's canvas shows, in the appearance
// the panel is drawn in, also when that changes while the form is on screen.
TEST_F(UploadPanelTest, WhereTheFormPaintsNoBackgroundThePanelsCanvasShows) {
  open(Phase::loadingForm(), editURL());
  waitForFormReady();
  const auto middleOfTheForm = [&] {
    QWebEngineView* view = controller->webView();
    const QPoint middle = view->mapTo(panel(), view->rect().center());
    return panel()->grab().toImage().pixelColor(middle);
  };
  for (const Appearance appearance : {Appearance::light, Appearance::dark, Appearance::light}) {
    SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
    QPalette palette = panel()->palette();
    palette.setColor(QPalette::Window,
                     appearance == Appearance::dark ? QColor(40, 40, 40) : QColor(236, 236, 236));
    panel()->setPalette(palette);
    EXPECT_TRUE(runEventLoopUntil([&] { return middleOfTheForm() == trevioCanvas(appearance); }))
        << middleOfTheForm().name().toStdString();
  }
}

// Most trays do not tell where their icons are (or there is no tray): the panel hangs from the
// last place the icon was seen, else from the top-right corner of the screen under the pointer,
// and follows the form's height there as it would under the icon.
TEST_F(UploadPanelTest, WithoutTheIconsPositionThePanelStillFitsTheForm) {
  const QRect screen = availableGeometry();
  struct Case {
    const char* name;
    std::optional<QRect> whenShown;
    std::optional<QRect> whenFitted;
    QRect expected;
  };
  const QRect corner(screen.x() + screen.width() - 480 - 8, screen.y() + 8, 480, 428);
  const Case cases[] = {
      {"no tray", std::nullopt, std::nullopt, corner},
      {"a tray that reports an empty rectangle", QRect(), QRect(), corner},
      {"the icon's position lost after showing", kAnchor, QRect(), QRect(312, 32, 480, 428)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trayIcon = c.whenShown;
    open(Phase::loadingForm(), editURL());
    EXPECT_EQ(panel()->geometry(), QRect(c.expected.topLeft(), QSize(480, 150)));
    trayIcon = c.whenFitted;
    waitForFormReady();
    EXPECT_EQ(panel()->geometry(), c.expected);
    controller.reset();
    store.reset();
  }
}

// The body's margins belong to the form: without them its last row would sit under the panel's
// bottom edge.
TEST_F(UploadPanelTest, AFormWithBodyMarginsKeepsItsLastRowInView) {
  service.script("GET", "/imports/7/edit", htmlReply(formWithMargins()), -1);
  open(Phase::loadingForm(), editURL());
  ASSERT_TRUE(runEventLoopUntil([&] { return upload()->phase == Phase::formReady(); }));
  ASSERT_TRUE(runEventLoopUntil([&] { return upload()->formHeight == 24 + 300 + 40 + 24.0; }));
  ASSERT_TRUE(runEventLoopUntil([&] { return panel()->height() == 388 + 28; }));
  // The page hears of its new size from the browser's own process.
  EXPECT_TRUE(runEventLoopUntil([&] { return evaluate("window.innerHeight").toInt() == 388; }));
  EXPECT_LE(evaluate("Math.ceil(document.getElementById('actions').getBoundingClientRect()"
                     ".bottom) + 24")
                .toInt(),
            evaluate("window.innerHeight").toInt());
}

TEST_F(UploadPanelTest, FollowsTheFormsHeightFromTwoPointsOn) {
  open(Phase::loadingForm(), editURL());
  waitForFormReady();
  runScript("document.getElementById('box').style.height = '600px'");
  ASSERT_TRUE(runEventLoopUntil([&] { return panel()->height() == 628; }));
  runScript("document.getElementById('box').style.height = '601px'");
  ASSERT_TRUE(runEventLoopUntil([&] { return upload()->formHeight == 601.0; }));
  EXPECT_EQ(panel()->height(), 628);
  runScript("document.getElementById('box').style.height = '2000px'");
  // Capped at the visible height less 80 (the offscreen screen is 800 high).
  ASSERT_TRUE(runEventLoopUntil([&] { return panel()->height() == 720; }));
  // Behind the progress overlay after saving, the panel is compact again.
  runScript("location.href = 'trevio://import/saved'");
  ASSERT_TRUE(runEventLoopUntil([&] { return upload()->phase == Phase::waitingForRender(); }));
  EXPECT_EQ(panel()->height(), 150);
  EXPECT_EQ(controller->chrome()->progressOverlay()->label(),
            "Waiting for Ableton Live to finish exporting…");
}

// Each upload's form is followed as the first one was, whatever forms the view held before.
TEST_F(UploadPanelTest, TheFormsOfLaterUploadsAreFollowedAsTheFirst) {
  open(Phase::loadingForm(), editURL());
  waitForFormReady();
  for (const char* id : {"8", "9"}) {
    SCOPED_TRACE(std::string("the form of import ") + id);
    const QByteArray path = "/imports/" + QByteArray(id) + "/edit";
    service.script("GET", path, htmlReply(formPage(400)), -1);
    runScript("location.href = 'trevio://import/cancel'");
    ASSERT_TRUE(runEventLoopUntil([&] { return upload() == nullptr; }));
    store->send(
        {UploadParent::Action::OpenPanel{BounceDraft{"/home/mia/Bounces/mix 2.wav", std::nullopt,
                                                     SessionInfo{}, DAWProfile::ID::abletonLive},
                                         Mode::early}});
    const QUrl form = service.baseURL().resolved(QUrl(QString::fromLatin1(path)));
    store->send(UploadParent::toPanel(
        {UA::DraftCreated{DraftResult{id, *URL::parse(form.toString().toStdString())}}}));
    waitForFormReady();
    runScript("document.getElementById('box').style.height = '600px'");
    ASSERT_TRUE(runEventLoopUntil([&] { return panel()->height() == 628; }));
    runScript("document.getElementById('box').style.height = '500px'");
    ASSERT_TRUE(runEventLoopUntil([&] { return panel()->height() == 528; }));
  }
}

TEST_F(UploadPanelTest, FormOutcomesBecomeWebEventsAndStopTheNavigation) {
  open(Phase::loadingForm(), editURL());
  waitForFormReady();
  const QUrl form = controller->webView()->url();
  struct Case {
    const char* address;
    std::optional<WebEvent> event;
  };
  const Case cases[] = {
      {"trevio://auth/whatever", std::nullopt},
      {"trevio://import/saved", WebEvent{WebEvent::ImportSaved{}}},
      {"trevio://import/done?song_url=https%3A%2F%2Ftrevio.kestan.co%2Fsongs%2F9",
       WebEvent{WebEvent::ImportDone{URL::parse("https://trevio.kestan.co/songs/9")}}},
      {"trevio://import/done", WebEvent{WebEvent::ImportDone{}}},
      {"trevio://import/cancel", WebEvent{WebEvent::ImportCancelled{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::size_t before = outcomes();
    runScript(QStringLiteral("location.href = '%1'").arg(QString::fromUtf8(c.address)));
    if (c.event) {
      ASSERT_TRUE(runEventLoopUntil([&] { return reached({UA::Web{*c.event}}); }));
    } else {
      runEventLoopFor(300ms);
      EXPECT_EQ(outcomes(), before);
    }
    EXPECT_EQ(controller->webView()->url(), form);
  }
  // The cancelled form dismisses the upload: the panel goes and its page is blanked.
  ASSERT_TRUE(runEventLoopUntil([&] { return upload() == nullptr; }));
  EXPECT_FALSE(panel()->isVisible());
  EXPECT_EQ(controller->loadedURL(), std::nullopt);
  ASSERT_TRUE(runEventLoopUntil(
      [&] { return controller->webView()->url() == QUrl(QStringLiteral("about:blank")); }));
}

// Leaving the form is no failure of it, whether Cancel is a link or a script: the refused
// address ends as a stopped load, and the blank page the panel leaves behind as it hides must
// not count as the form's either.
TEST_F(UploadPanelTest, CancellingTheFormDismissesTheUploadAndReportsNoFailure) {
  service.script("GET", "/imports/7/edit", htmlReply(formWithOutcomes()), -1);
  for (const char* cancel : {"cancel", "scripted-cancel"}) {
    SCOPED_TRACE(cancel);
    open(Phase::loadingForm(), editURL());
    waitForFormReady();
    watchLoads();
    const std::size_t logBefore = eventLog.entries().size();
    clickInForm(QString::fromUtf8(cancel));
    ASSERT_TRUE(runEventLoopUntil([&] { return upload() == nullptr; }));
    ASSERT_TRUE(runEventLoopUntil([&] { return loadEnded(blankPage()); }));
    EXPECT_TRUE(reached({UA::Web{{WebEvent::ImportCancelled{}}}}));
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_EQ(deleted, std::vector<std::string>{"7"});
    EXPECT_GE(loggedSince(logBefore, "UploadPanel: form navigation cancelled — ignored"), 1u);
    expectNoFormFailureSince(logBefore);
    endCase();
  }
}

// Saving keeps the panel and its form; Done dismisses it once the flow's pause is over; the
// panel's own close button hides it. None of that is a failure of the form.
TEST_F(UploadPanelTest, SavingFinishingAndClosingTheFormReportNoFailure) {
  service.script("GET", "/imports/7/edit", htmlReply(formWithOutcomes()), -1);
  struct Case {
    const char* name;
    const char* element;  // none: the panel's close button
    std::optional<WebEvent> event;
  };
  const Case cases[] = {
      {"Save", "save", WebEvent{WebEvent::ImportSaved{}}},
      {"Done", "done", WebEvent{WebEvent::ImportDone{}}},
      {"the close button", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(Phase::loadingForm(), editURL());
    waitForFormReady();
    watchLoads();
    const std::size_t logBefore = eventLog.entries().size();
    if (c.element) {
      clickInForm(QString::fromUtf8(c.element));
      ASSERT_TRUE(runEventLoopUntil([&] { return reached({UA::Web{*c.event}}); }));
      // The refused address's own end.
      ASSERT_TRUE(runEventLoopUntil([&] {
        return std::any_of(loads.begin(), loads.end(), [](const QWebEngineLoadingInfo& info) {
          return info.status() != QWebEngineLoadingInfo::LoadStartedStatus;
        });
      }));
    } else {
      static_cast<QAbstractButton*>(panel()->closeButton())->click();
      ASSERT_TRUE(runEventLoopUntil([&] { return reached({UA::WindowCloseRequested{}}); }));
      EXPECT_FALSE(panel()->isVisible());
    }
    if (upload() && upload()->phase == Phase::completed()) {
      ASSERT_TRUE(runEventLoopUntil([&] { return clock->sleeperCount() == 1; }));
      clock->advance(Duration::seconds(1));
      ASSERT_TRUE(runEventLoopUntil([&] { return upload() == nullptr; }));
      ASSERT_TRUE(runEventLoopUntil([&] { return loadEnded(blankPage()); }));
      EXPECT_FALSE(panel()->isVisible());
    } else if (c.element) {
      EXPECT_TRUE(panel()->isVisible());
      EXPECT_EQ(controller->webView()->url().path(), "/imports/7/edit");
    }
    expectNoFormFailureSince(logBefore);
    endCase();
  }
}

// A form the user saved while its page still waited for a picture has come: the time limit
// that passes after is no failure of it, which would fail an upload the user has filed.
TEST_F(UploadPanelTest, AFormSavedWhileItsPageStillLoadsHasNotFailedAtTheTimeLimit) {
  testing::ScriptedReply silent;
  silent.neverReply = true;
  service.script("GET", "/picture", silent, -1);
  QByteArray page = formWithOutcomes();
  page.replace("</body>", "<img src=\"/picture\" style=\"position:absolute; top:0\"></body>");
  service.script("GET", "/imports/7/edit", htmlReply(page), -1);
  service.script("GET", "/warm-up", htmlReply(formPage(10)));
  warmUpBrowser();
  UploadPanelController::Options options;
  options.loadTimeout = 5s;
  open(Phase::loadingForm(), editURL(), false, options);
  waitForFormReady();
  ASSERT_TRUE(runEventLoopUntil([&] { return service.requestsTo("GET", "/picture").size() == 1; }));
  const std::size_t logBefore = eventLog.entries().size();
  clickInForm(QStringLiteral("save"));
  ASSERT_TRUE(runEventLoopUntil([&] { return upload()->formSaved; }));
  runEventLoopFor(options.loadTimeout + 1s);
  expectNoFormFailureSince(logBefore);
  EXPECT_FALSE(upload()->phase.is<Phase::Failed>());
}

// The next bounce comes to a panel whose page the Cancel left: neither the blank page nor the
// cancelled form is the new upload's form. The cancelled form stays in the view until another
// page replaces it, and tells its height after each of its renders, as pages of Turbo do. The
// panel says "Opening…" until the form itself comes or its time limit is up, also where the
// next bounce comes as the Cancel lands, before the blank page has replaced the form.
TEST_F(UploadPanelTest, AnUploadRightAfterACancelWaitsForItsOwnForm) {
  QByteArray rendering = formWithOutcomes();
  rendering.replace("</body>",
                    "<script>setInterval(() => document.dispatchEvent(new Event('turbo:render')),"
                    " 50);</script></body>");
  service.script("GET", "/imports/7/edit", htmlReply(rendering), -1);
  testing::ScriptedReply silent;
  silent.neverReply = true;
  service.script("GET", "/imports/8/edit", silent, -1);
  service.script("GET", "/warm-up", htmlReply(formPage(10)));
  warmUpBrowser();
  const QUrl second = service.baseURL().resolved(QUrl("/imports/8/edit"));
  const auto nextBounce = [&] {
    store->send(
        {UploadParent::Action::OpenPanel{BounceDraft{"/home/mia/Bounces/mix 2.wav", std::nullopt,
                                                     SessionInfo{}, DAWProfile::ID::abletonLive},
                                         Mode::early}});
    store->send(UploadParent::toPanel(
        {UA::DraftCreated{DraftResult{"8", *URL::parse(second.toString().toStdString())}}}));
  };
  for (const bool asTheCancelLands : {false, true}) {
    SCOPED_TRACE(asTheCancelLands ? "as the Cancel lands" : "once the blank page has loaded");
    UploadPanelController::Options options;
    options.loadTimeout = 5s;  // the first form comes well within it, also on a loaded machine
    open(Phase::loadingForm(), editURL(), false, options);
    waitForFormReady();
    watchLoads();
    std::optional<std::size_t> actionsBefore;
    if (asTheCancelLands) {
      // Right after the panel has heard of the Cancel, in the same turn of the loop.
      store->observe([&](const UploadParent::State& state) {
        if (state.upload || actionsBefore) return;
        actionsBefore = panelActions.size();
        nextBounce();
      });
    }
    const std::size_t logBefore = eventLog.entries().size();
    clickInForm(QStringLiteral("cancel"));
    if (!asTheCancelLands) {
      ASSERT_TRUE(runEventLoopUntil([&] { return upload() == nullptr; }));
      ASSERT_TRUE(runEventLoopUntil([&] { return loadEnded(blankPage()); }));
      actionsBefore = panelActions.size();
      nextBounce();
    }
    ASSERT_TRUE(runEventLoopUntil([&] { return actionsBefore.has_value(); }));
    EXPECT_EQ(deleted, std::vector<std::string>{"7"});
    EXPECT_TRUE(panel()->isVisible());
    ASSERT_TRUE(runEventLoopUntil([&] { return upload()->phase.is<Phase::Failed>(); }));
    EXPECT_EQ(failures,
              std::vector<std::string>{"Bounce form failed to load: The request timed out."});
    EXPECT_EQ(loggedSince(logBefore, "UploadPanel: web view navigation failed"), 1u);
    EXPECT_EQ(navigationFailures(), 1u);
    // No page told the new upload a height, so it never took one for its form.
    EXPECT_TRUE(std::none_of(
        panelActions.begin() + std::ptrdiff_t(*actionsBefore), panelActions.end(), [](const UA& a) {
          const auto* web = std::get_if<UA::Web>(&a.value);
          return web && std::holds_alternative<WebEvent::HeightChanged>(web->event.value);
        }));
    endCase();
  }
  EXPECT_EQ(service.requestsTo("GET", "/imports/8/edit").size(), 2u);
}

// A form that does not come is one failure: one line, one report, one event for the flow, and
// closing what is left says nothing more.
TEST_F(UploadPanelTest, AFormThatCannotLoadFailsTheUploadWithoutRetry) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1/imports/7/edit").arg(closed.serverPort()));
  closed.close();
  auto broken = htmlReply("<!doctype html><html><body>Internal Server Error</body></html>");
  broken.status = 500;
  service.script("GET", "/imports/7/edit", broken, -1);
  struct Case {
    const char* name;
    QUrl form;
  };
  const Case cases[] = {
      {"refused", nowhere},
      {"an error status", editURL()},
  };
  const std::string text =
      "Couldn't load the upload form. Please try again, or upload your bounce at "
      "trevio.kestan.co.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t logBefore = eventLog.entries().size();
    open(Phase::loadingForm(), c.form);
    watchLoads();
    ASSERT_TRUE(runEventLoopUntil([&] { return upload()->phase == Phase::failed(text, false); }));
    EXPECT_TRUE(reached({UA::Web{{WebEvent::NavigationFailed{text}}}}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("Bounce form failed to load: ", 0), 0u);
    EXPECT_GT(failures[0].size(), std::string("Bounce form failed to load: ").size());
    EXPECT_EQ(panel()->height(), 248);
    ErrorOverlay* error = controller->chrome()->errorOverlay();
    EXPECT_EQ(controller->chrome()->shownOverlay(), Overlay::error);
    EXPECT_EQ(error->title(), "Something went wrong");
    EXPECT_EQ(error->message().toStdString(), text);
    EXPECT_FALSE(error->retryButton()->isVisible());

    // "Close" dismisses the upload; its draft is deleted and the panel goes.
    testing::click(panel(), "Close");
    EXPECT_TRUE(reached({UA::DismissTapped{}}));
    ASSERT_TRUE(runEventLoopUntil([&] { return upload() == nullptr; }));
    EXPECT_EQ(deleted, std::vector<std::string>{"7"});
    EXPECT_FALSE(panel()->isVisible());
    ASSERT_TRUE(runEventLoopUntil([&] { return loadEnded(blankPage()); }));
    EXPECT_EQ(loggedSince(logBefore, "UploadPanel: web view navigation failed — "), 1u);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(navigationFailures(), 1u);
    endCase();
  }
}

TEST_F(UploadPanelTest, AFormStillLoadingAtTheTimeLimitHasFailed) {
  testing::ScriptedReply silent;
  silent.neverReply = true;
  service.script("GET", "/imports/7/edit", silent, -1);
  UploadPanelController::Options options;
  options.loadTimeout = 300ms;
  options.publicHost = "trevio.example";
  open(Phase::loadingForm(), editURL(), false, options);
  ASSERT_TRUE(runEventLoopUntil([&] { return upload()->phase.is<Phase::Failed>(); }));
  EXPECT_EQ(upload()->phase,
            Phase::failed("Couldn't load the upload form. Please try again, or upload your "
                          "bounce at trevio.example.",
                          false));
  EXPECT_EQ(failures,
            std::vector<std::string>{"Bounce form failed to load: The request timed out."});
}

TEST_F(UploadPanelTest, ANewFormAddressIsLoadedAtOnceAndKeepsItsOwnTimeLimit) {
  testing::ScriptedReply silent;
  silent.neverReply = true;
  service.script("GET", "/imports/7/edit", silent, -1);
  service.script("GET", "/imports/8/edit", silent, -1);
  service.script("GET", "/warm-up", htmlReply(formPage(10)));
  warmUpBrowser();
  // Each load must reach the service well within the limit, or it fails before the swap.
  UploadPanelController::Options options;
  options.loadTimeout = 6s;
  open(Phase::loadingForm(), editURL(), false, options);
  ASSERT_TRUE(runEventLoopUntil([&] { return formRequests() == 1; }));

  // The flow swaps the form while the first one is still loading.
  const QUrl second = service.baseURL().resolved(QUrl("/imports/8/edit"));
  store->send(UploadParent::toPanel(
      {UA::DraftCreated{DraftResult{"8", *URL::parse(second.toString().toStdString())}}}));
  EXPECT_EQ(controller->loadedURL(), second);
  ASSERT_TRUE(
      runEventLoopUntil([&] { return service.requestsTo("GET", "/imports/8/edit").size() == 1; }));
  EXPECT_EQ(service.requestsTo("GET", "/imports/8/edit")[0].target,
            "/imports/8/edit?panel_cancel=1");

  // The abandoned first load does not take the second one's time limit with it.
  ASSERT_TRUE(runEventLoopUntil([&] { return upload()->phase.is<Phase::Failed>(); }));
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(UploadPanelTest, ClosedAfterSavingItHidesAndComesBackWithTheFormLoadedAgain) {
  open(Phase::loadingForm(), editURL());
  waitForFormReady();
  runScript("location.href = 'trevio://import/saved'");
  ASSERT_TRUE(runEventLoopUntil([&] { return upload()->formSaved; }));

  // The user closes the panel: the flow finishes in the background, the panel stays hidden.
  panel()->close();
  ASSERT_TRUE(runEventLoopUntil([&] { return reached({UA::WindowCloseRequested{}}); }));
  EXPECT_TRUE(upload()->windowHidden);
  EXPECT_FALSE(panel()->isVisible());

  // A failure brings it back, and the form is requested again.
  store->send({UploadParent::Action::ExportAbandoned{}});
  ASSERT_TRUE(panel()->isVisible());
  EXPECT_EQ(panel()->height(), 248);
  EXPECT_EQ(controller->chrome()->shownOverlay(), Overlay::error);
  ASSERT_TRUE(runEventLoopUntil([&] { return formRequests() == 2; }));
}

}  // namespace
}  // namespace trevio
