// The software updater and its controller: the feed on a fake host on loopback, the user's
// answers and the application's windows played by the test, telemetry to the fake host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <map>
#include <memory>

#include "app/platform/QtMainExecutor.h"
#include "app/shell/AppUpdaterController.h"
#include "tests/app/shell/TelemetryWorld.h"
#include "tests/support/app/QtPrinting.h"
#include "tests/support/app/RecordingSystemLog.h"

namespace trevio {
namespace {

using nlohmann::json;
using testing::ScriptedReply;

// An item of the feed: the versions as enclosure attributes, or as elements of their own; a
// release page ("link") unless it has none.
struct FeedItem {
  // The machine version, compared with the current build's "57"; shortVersion is what the user
  // sees, and it also builds the download and release-page addresses.
  std::string version;
  std::string shortVersion;
  // False writes both versions as upd: attributes on the enclosure; true writes them as
  // upd:version and upd:shortVersionString elements beside a bare enclosure, the second form the
  // parser must read.
  bool asElements = false;
  // When false the item has no link, so installing falls back to the enclosure's download address,
  // as TheOffersButtonSaysWhatItOpens checks.
  bool withPage = true;
};

// Writes one item per entry in the given order, so tests can put the newest version anywhere. For
// {"58", "2.2.0"} with defaults, the item holds a title, a link to the 2.2.0 release page and an
// enclosure with the zip address, both versions as attributes and length 1.
QByteArray appcast(const std::vector<FeedItem>& items) {
  std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:upd="https://trevio.app/xml/update"><channel><title>TREVIO</title>)";
  for (const auto& item : items) {
    // Every item's enclosure points at a zip named from shortVersion; an item without a release
    // page opens this address when the user installs.
    const std::string download =
        "https://downloads.trevio.app/TREVIO-" + item.shortVersion + ".zip";
    xml += "<item><title>TREVIO " + item.shortVersion + "</title>";
    if (item.withPage) xml += "<link>https://trevio.app/releases/" + item.shortVersion + "</link>";
    if (item.asElements) {
      xml += "<upd:version>" + item.version + "</upd:version><upd:shortVersionString>" +
             item.shortVersion + "</upd:shortVersionString><enclosure url=\"" + download + "\"/>";
    } else {
      xml += "<enclosure url=\"" + download + "\" upd:version=\"" + item.version +
             "\" upd:shortVersionString=\"" + item.shortVersion + "\" length=\"1\"/>";
    }
    xml += "</item>";
  }
  // The document is always closed here; tests that need broken XML write it by hand instead.
  return QByteArray::fromStdString(xml + "</channel></rss>");
}

// Records each piece of UI the updater asks for as one readable line in shown, so tests compare
// whole histories. An offer gets a reply only when answer is set, and onShow runs after recording
// and before that reply, so a test can act at the moment the UI appears.
struct ScriptedUserDriver : UpdateUserDriver {
  void showUpdateFound(const AppcastItem& item, const std::string& current, UpdateCheckState state,
                       std::function<void(UpdateChoice)> reply) override {
    // The state's flag becomes (asked) or (scheduled), which is how tests tell user checks from
    // timer checks.
    shown.push_back("offer " + item.displayVersion + " over " + current +
                    (state.userInitiated ? " (asked)" : " (scheduled)"));
    if (onShow) onShow();
    // The reply comes back inside showUpdateFound itself, so a test can check opened right after
    // userCheck returns.
    if (answer) reply(*answer);
  }
  void showUpToDate(const std::string& current) override {
    shown.push_back("up to date at " + current);
    if (onShow) onShow();
  }
  void showUpdateError(const std::string& message) override {
    shown.push_back("error: " + message);
    if (onShow) onShow();
  }
  void showUpdatesNotConfigured() override {
    shown.push_back("not set up");
    if (onShow) onShow();
  }

  std::vector<std::string> shown;
  std::optional<UpdateChoice> answer;
  std::function<void()> onShow;
};

// visibleWindows returns whatever the test put in visible, and each activation and fronted window
// number is recorded, so fronting is checked without real windows.
struct FakeWindows : UpdateWindows {
  std::vector<UpdateWindow> visibleWindows() const override { return visible; }
  void activateApplication() override { ++activations; }
  void front(std::uintptr_t number) override { fronted.push_back(number); }

  std::vector<UpdateWindow> visible;
  std::vector<std::uintptr_t> fronted;
  int activations = 0;
};

struct UpdaterTest : ::testing::Test {
  void SetUp() override {
    // Telemetry is bootstrapped before any controller exists, so the events and reports of the
    // first check reach the scripted host.
    world.telemetry.bootstrap(world.configured(), false);
    // The default feed offers 2.0.9 (56) and 2.2.0 (58) to a current 57, so a check finds exactly
    // 2.2.0; tests that need another feed script the same path again.
    world.service.script("GET", "/appcast.xml",
                         ScriptedReply::raw(200, appcast({{"56", "2.0.9"}, {"58", "2.2.0"}})), -1);
  }

  // Options for a current 2.1.0 (57) reading the feed from the scripted host. The hour-long first
  // delay keeps the scheduled check away, so only user checks run unless a test shortens it. The
  // collaborators are the fixture's shared objects, so the test sees what the controller does with
  // them.
  UpdaterServices services(std::optional<std::string> token = std::nullopt) {
    UpdaterServices s;
    s.options.feedURL = world.service.baseURL().resolved(QUrl("/appcast.xml"));
    s.options.currentVersion = "57";
    s.options.currentDisplayVersion = "2.1.0";
    s.options.firstCheckDelay = Duration::seconds(3600);
    s.options.timeout = std::chrono::seconds(5);
    // No token by default, so feed requests carry no Authorization header.
    s.token = std::move(token);
    s.userDriver = driver;
    s.windows = windows;
    s.main = executor;
    s.settings = settings;
    s.openURL = recordingOpener();
    // At 5 ms a tick, a fronting run of twenty ticks ends within about a tenth of a second.
    s.frontingInterval = std::chrono::milliseconds(5);
    return s;
  }
  // Every URL the updater opens is recorded, and openSucceeds decides the result; the
  // download-failure test sets it false.
  OpenURL recordingOpener() {
    return [this](const QUrl& url) {
      opened.push_back(url.toString().toStdString());
      return openSucceeds;
    };
  }
  // The previous controller, if any, is destroyed when the new one is assigned, so a test can
  // build several in a row on the same settings, driver and world.
  AppUpdaterController& make(UpdaterServices s) {
    controller = std::make_unique<AppUpdaterController>(eventLog, world.telemetry, std::move(s));
    return *controller;
  }
  // A check the user asks for, once no scheduled check runs, run until the updater can check
  // again. (Scheduled checks start only while the loop spins.)
  void userCheck() {
    // Waiting first lets a check that is already running finish, so the request below is not
    // ignored as a second check.
    ASSERT_TRUE(
        testing::runEventLoopUntil([&] { return controller->updater().canCheckForUpdates(); }));
    controller->checkForUpdates();
    // Waiting again until checks are possible means the whole cycle, the driver's reply included,
    // is over before the test reads results.
    ASSERT_TRUE(
        testing::runEventLoopUntil([&] { return controller->updater().canCheckForUpdates(); }));
  }
  // The updater's message box once it shows; null when none does.
  static QMessageBox* shownMessageBox() {
    // Polls the top-level widgets on the loop; if several boxes are visible, the last one found
    // wins. The wait's result is ignored, so a timeout gives null and callers assert on that.
    QMessageBox* shown = nullptr;
    testing::runEventLoopUntil([&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) shown = box;
      }
      return shown != nullptr;
    });
    return shown;
  }
  // Only the messages, in order, so tests compare them with plain strings.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : eventLog.entries()) lines.push_back(entry.message);
    return lines;
  }
  std::vector<std::string> updaterBreadcrumbs() const {
    std::vector<std::string> crumbs;
    // Keeps only the updater's category, dropping breadcrumbs from the rest of the application.
    for (const auto& crumb : world.crashReporter.breadcrumbs()) {
      if (crumb.category == "updater") crumbs.push_back(crumb.message);
    }
    return crumbs;
  }
  // Waits until at least count update events reached the scripted host, then returns each as just
  // its name and properties. Each retry rebuilds the list, so no event is counted twice. With
  // count 0 it returns at once, and on timeout it returns what it has, so callers compare the
  // size.
  std::vector<json> updateEvents(std::size_t count) {
    std::vector<json> out;
    testing::runEventLoopUntil([&] {
      out.clear();
      for (const auto& event : world.events(0)) {
        // Only names starting with macos_update_ belong to the updater; other telemetry is
        // skipped.
        if (event.at("event").get<std::string>().starts_with("macos_update_")) {
          out.push_back({{"event", event.at("event")}, {"properties", event.at("properties")}});
        }
      }
      return out.size() >= count;
    });
    return out;
  }
  // Adds the platform and environment properties every update event carries, so tests spell out
  // only their own.
  static json updateEvent(const std::string& name, json properties) {
    properties["platform"] = "macos";
    properties["environment"] = "production";
    return {{"event", name}, {"properties", properties}};
  }

  testing::TelemetryWorld world;
  std::shared_ptr<QtMainExecutor> executor = std::make_shared<QtMainExecutor>();
  EventLog eventLog{std::make_shared<testing::RecordingSystemLog>()};
  std::shared_ptr<ScriptedUserDriver> driver = std::make_shared<ScriptedUserDriver>();
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  // Settings live in memory, so a stored skipped version can be read back directly.
  SettingsStoreRef settings = std::make_shared<InMemorySettingsStore>();
  std::vector<std::string> opened;
  bool openSucceeds = true;
  // Null until make; tests reset it to stop a controller's checks and timers before the next one.
  std::unique_ptr<AppUpdaterController> controller;
};

// Each case starts a controller whose scheduled check runs at once and reads its single feed
// request. No token, an empty one and the placeholder send neither header; a real token sends
// Authorization and an Accept of application/octet-stream together.
TEST_F(UpdaterTest, TheFeedTokenIsSentFromTheFirstCheckOnUnlessItIsEmptyOrThePlaceholder) {
  struct Case {
    std::optional<json> token;
    std::optional<QByteArray> authorization;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"__SET_BEFORE_BUILDING__", std::nullopt},
      {"ghp_s3cr3t", QByteArray("token ghp_s3cr3t")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token ? c.token->dump() : "no token");
    // Clearing the records makes the wait below count only this case's request.
    world.service.clearRecords();
    json info = json::object();
    if (c.token) info["TrevioUpdaterToken"] = *c.token;
    // The token is read through updaterToken from an info dictionary, the same path the standard
    // services take.
    auto s = services(updaterToken(InfoDictionary(info)));
    s.options.firstCheckDelay = Duration::zero();  // the scheduled check right after start
    make(std::move(s));
    ASSERT_TRUE(testing::runEventLoopUntil(
        [&] { return world.service.requestsTo("GET", "/appcast.xml").size() == 1; }));
    const auto request = world.service.requestsTo("GET", "/appcast.xml").at(0);
    EXPECT_EQ(request.header("Authorization"), c.authorization);
    EXPECT_EQ(request.header("Accept"), c.authorization
                                            ? std::optional<QByteArray>("application/octet-stream")
                                            : std::nullopt);
    // Destroying the controller stops its scheduled checks from adding requests to the next case's
    // count.
    controller.reset();
  }
}

// The item with the highest version, 60, wins although it sits in the middle and uses element-form
// versions. Installing opens its release page, and the log, breadcrumbs and two events follow in
// that order; fronting starts with one activation.
TEST_F(UpdaterTest, AnOfferedUpdateIsReportedFrontedAndOpensItsPageWhenTheUserInstalls) {
  world.service.script(
      "GET", "/appcast.xml",
      ScriptedReply::raw(200, appcast({{"56", "2.0.9"}, {"60", "2.4.0", true}, {"58", "2.2.0"}})),
      -1);
  driver->answer = UpdateChoice::install;
  make(services());
  userCheck();

  EXPECT_EQ(driver->shown, std::vector<std::string>{"offer 2.4.0 over 2.1.0 (asked)"});
  EXPECT_EQ(opened, std::vector<std::string>{"https://trevio.app/releases/2.4.0"});
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "Check for updates requested (canCheckForUpdates=true)",
                            "Updater showing update 2.4.0 (userInitiated=true)",
                        }));
  EXPECT_EQ(updaterBreadcrumbs(), (std::vector<std::string>{"update available: 2.4.0",
                                                            "user chose 'install' for 2.4.0"}));
  EXPECT_EQ(updateEvents(2),
            (std::vector<json>{updateEvent("macos_update_available", {{"version", "2.4.0"}}),
                               updateEvent("macos_update_choice",
                                           {{"choice", "install"}, {"version", "2.4.0"}})}));
  EXPECT_EQ(windows->activations, 1);
  EXPECT_TRUE(controller->isFronting());
}

// The offer's first button says what it does: an update with a release page opens that page,
// one without it has the browser download the update.
TEST_F(UpdaterTest, TheOffersButtonSaysWhatItOpens) {
  struct Case {
    const char* name;
    bool withPage;
    QString button;
    QString question;
    std::string opened;
  };
  const Case cases[] = {
      {"with a release page", true, "Open release page",
       "TREVIO 2.2.0 is now available—you have 2.1.0. Would you like to see its release page "
       "now?",
       "https://trevio.app/releases/2.2.0"},
      {"without one", false, "Download",
       "TREVIO 2.2.0 is now available—you have 2.1.0. Would you like to download it now?",
       "https://downloads.trevio.app/TREVIO-2.2.0.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    // The short version fills the question, the release page and the download address checked
    // below.
    FeedItem item{"58", "2.2.0"};
    item.withPage = c.withPage;
    world.service.script("GET", "/appcast.xml", ScriptedReply::raw(200, appcast({item})), -1);
    const InfoDictionary info(
        {{"TrevioUpdateFeedURL",
          world.service.baseURL().resolved(QUrl("/appcast.xml")).toString().toStdString()},
         {"CFBundleVersion", "57"},
         {"CFBundleShortVersionString", "2.1.0"}});
    // UpdaterServices::standard uses the real message box instead of the scripted driver, so
    // clicking its default button must open the page or the download.
    make(UpdaterServices::standard(executor, settings, recordingOpener(), info));
    userCheck();
    QMessageBox* offer = shownMessageBox();
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->text(), "A new version of TREVIO is available!");
    EXPECT_EQ(offer->informativeText(), c.question);
    QStringList buttons;
    for (QAbstractButton* button : offer->buttons()) buttons << button->text();
    // Sorting makes the check independent of the order Qt lays the buttons out.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{c.button, "Remind Me Later", "Skip This Version"}));
    ASSERT_NE(offer->defaultButton(), nullptr);
    EXPECT_EQ(offer->defaultButton()->text(), c.button);
    offer->defaultButton()->click();
    EXPECT_EQ(opened, std::vector<std::string>{c.opened});
    controller.reset();
    // Delivering pending deferred deletions now clears objects queued by the reset before the next
    // case looks for a visible message box.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(UpdaterTest, ASkippedVersionIsNotOfferedByScheduledChecksButStillWhenTheUserAsks) {
  driver->answer = UpdateChoice::skip;
  auto s = services();
  // A 10 ms first delay and a 50 ms interval fit several scheduled checks into the wait below.
  s.options.firstCheckDelay = Duration::milliseconds(10);
  s.options.checkInterval = Duration::milliseconds(50);
  make(std::move(s));
  userCheck();
  EXPECT_EQ(settings->value("updaterSkippedVersion"), json("58"));
  EXPECT_TRUE(opened.empty());

  // Scheduled checks run on their own now and again; none of them shows anything.
  ASSERT_TRUE(testing::runEventLoopUntil(
      [&] { return world.service.requestsTo("GET", "/appcast.xml").size() >= 3; }));
  // Waiting for the updater to be free makes sure the last scheduled check is over before its
  // breadcrumb is read.
  ASSERT_TRUE(
      testing::runEventLoopUntil([&] { return controller->updater().canCheckForUpdates(); }));
  EXPECT_EQ(driver->shown, std::vector<std::string>{"offer 2.2.0 over 2.1.0 (asked)"});
  const auto crumbs = updaterBreadcrumbs();
  // The choice comes right after the user check's update-available breadcrumb.
  EXPECT_EQ(crumbs.at(1), "user chose 'skip' for 2.2.0");
  EXPECT_EQ(crumbs.back(), "no update found");

  driver->answer = UpdateChoice::dismiss;
  userCheck();
  EXPECT_EQ(driver->shown.back(), "offer 2.2.0 over 2.1.0 (asked)");
  EXPECT_EQ(updaterBreadcrumbs().back(), "user chose 'dismiss' for 2.2.0");
}

// For each outcome the zero-delay scheduled check runs first and leaves only a breadcrumb; the
// same outcome from a user check is shown once and starts fronting. Messages compare by prefix,
// since the parser's own text follows the fixed words. No case sends an update event.
TEST_F(UpdaterTest, NoUpdateAndAFailedCheckAreShownOnlyWhenTheUserAsked) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string shown;
    std::string breadcrumb;
  };
  const Case cases[] = {
      {"nothing newer", ScriptedReply::raw(200, appcast({{"57", "2.1.0"}, {"12", "1.0"}})),
       "up to date at 2.1.0", "no update found"},
      {"an empty feed", ScriptedReply::raw(200, "<rss><channel/></rss>"), "up to date at 2.1.0",
       "no update found"},
      {"refused", ScriptedReply::raw(404, "Not Found"), "error: HTTP 404: Not Found",
       "update cycle aborted: HTTP 404: Not Found"},
      {"not XML", ScriptedReply::raw(200, "<rss><channel>"),
       "error: ", "update cycle aborted: The update feed is not valid XML: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.service.script("GET", "/appcast.xml", c.reply, -1);
    driver->shown.clear();
    auto s = services();
    s.options.firstCheckDelay = Duration::zero();
    make(std::move(s));
    // The scheduled check first: its outcome is only a breadcrumb.
    ASSERT_TRUE(testing::runEventLoopUntil([&] {
      // A breadcrumb alone can appear before the check ends; waiting for canCheckForUpdates too
      // keeps the user check below from being ignored.
      return !updaterBreadcrumbs().empty() && controller->updater().canCheckForUpdates();
    }));
    EXPECT_TRUE(driver->shown.empty());
    EXPECT_FALSE(controller->isFronting());

    userCheck();
    ASSERT_EQ(driver->shown.size(), 1u);
    EXPECT_TRUE(driver->shown[0].starts_with(c.shown)) << driver->shown[0];
    EXPECT_TRUE(updaterBreadcrumbs().back().starts_with(c.breadcrumb))
        << updaterBreadcrumbs().back();
    EXPECT_TRUE(controller->isFronting());  // the alert is brought to the front
    controller.reset();
  }
  // updateEvents(0) does not wait, so it is called only after world.settle().
  world.settle();
  EXPECT_TRUE(updateEvents(0).empty());
}

// Opening the release page fails, so a third event names the download phase after the available
// and choice events, and one error report follows with the version and the opener's message.
TEST_F(UpdaterTest, ADownloadThatCannotStartIsAnEventThenOneErrorReport) {
  driver->answer = UpdateChoice::install;
  openSucceeds = false;
  make(services());
  userCheck();

  // Events 0 and 1 are the available and choice events seen in the install test.
  const auto events = updateEvents(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2],
            updateEvent("macos_update_failed", {{"phase", "download"}, {"version", "2.2.0"}}));
  const auto reports = world.reports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at("message").at("formatted"), "Update download failed");
  EXPECT_EQ(reports[0].at("level"), "error");
  EXPECT_EQ(reports[0].at("extra"),
            (json{{"version", "2.2.0"},
                  {"error", "No application could open https://trevio.app/releases/2.2.0."}}));
  EXPECT_EQ(reports[0].at("fingerprint"), json{"Update download failed"});
  // The analytics event went out before the report.
  const auto& requests = world.service.requests();
  std::vector<std::string> order;
  // Requests are in the order the host got them; reports and captures are told apart by path, and
  // only the failed event's capture is kept.
  for (const auto& r : requests) {
    if (r.path() == "/api/42/store/") order.push_back("report");
    if (r.path() == "/capture/" && r.json().at("event") == "macos_update_failed") {
      order.push_back("event");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"event", "report"}));
}

TEST_F(UpdaterTest, ACheckRequestedWhileOneRunsIsLoggedAndIgnored) {
  // The feed answers after 200 ms, so the second call lands while the first check runs; it is
  // logged with canCheckForUpdates=false and sends no request.
  ScriptedReply slow = ScriptedReply::raw(200, appcast({{"57", "2.1.0"}}));
  slow.delay = std::chrono::milliseconds(200);
  world.service.script("GET", "/appcast.xml", slow, -1);
  make(services());
  controller->checkForUpdates();
  controller->checkForUpdates();
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return !driver->shown.empty(); }));
  // The extra 100 ms gives a second check, had it started, time to send its request.
  testing::runEventLoopFor(std::chrono::milliseconds(100));
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "Check for updates requested (canCheckForUpdates=true)",
                            "Check for updates requested (canCheckForUpdates=false)",
                        }));
  EXPECT_EQ(world.service.requestsTo("GET", "/appcast.xml").size(), 1u);
  EXPECT_EQ(driver->shown.size(), 1u);
}

// A copy built without a feed says so, rather than reporting an error to retry later; the
// alert is wide enough for its whole window title.
TEST_F(UpdaterTest, WithoutAFeedTheUserIsToldUpdatesAreNotSetUp) {
  // An empty feed URL aborts the check before any request, and the driver hears that updates are
  // not set up.
  auto s = services();
  s.options.feedURL = QUrl();
  make(std::move(s));
  userCheck();
  EXPECT_EQ(driver->shown, std::vector<std::string>{"not set up"});
  EXPECT_EQ(updaterBreadcrumbs().back(), "update cycle aborted: No update feed is configured.");
  EXPECT_TRUE(world.service.requestsTo("GET", "/appcast.xml").empty());

  // An info dictionary without a feed URL gives the standard services no feed, so the real alert
  // shows the no-feed title and text.
  make(UpdaterServices::standard(executor, settings, recordingOpener(), InfoDictionary()));
  userCheck();
  QMessageBox* shown = shownMessageBox();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(), kNoUpdateFeedTitle);
  EXPECT_EQ(shown->informativeText(), kNoUpdateFeedText);
  // The title bar also holds the window manager's buttons.
  EXPECT_EQ(shown->windowTitle(), "TREVIO — Software Update");
  const QString title = shown->windowTitle();
  // The alert must be at least 100 pixels wider than its title's text.
  EXPECT_GE(shown->width(), shown->fontMetrics().horizontalAdvance(title) + 100);
  shown->close();
}

// The token goes with both hops on the feed's own host but not to the other host the last hop
// names, which still gets the octet-stream Accept. A feed that redirects to itself ends as an
// aborted check.
TEST_F(UpdaterTest, TheFeedTokenStaysWithTheFeedsOwnHostAcrossRedirects) {
  // A second scripted host on its own port, so the last hop leaves the feed's host.
  testing::FakeWebService storage;
  storage.start();
  storage.script("GET", "/assets/appcast.xml", ScriptedReply::raw(200, appcast({{"58", "2.2.0"}})),
                 -1);
  // A 302 whose Location is the target in encoded form; a relative target stays on the same host.
  auto redirect = [](const QUrl& to) {
    ScriptedReply r = ScriptedReply::raw(302, "");
    r.headers = {{"Location", to.toEncoded()}};
    return r;
  };
  world.service.script("GET", "/appcast.xml", redirect(QUrl("/releases/appcast.xml")), -1);
  world.service.script("GET", "/releases/appcast.xml",
                       redirect(storage.baseURL().resolved(QUrl("/assets/appcast.xml"))), -1);
  make(services("ghp_s3cr3t"));
  userCheck();

  EXPECT_EQ(driver->shown, std::vector<std::string>{"offer 2.2.0 over 2.1.0 (asked)"});
  for (const char* path : {"/appcast.xml", "/releases/appcast.xml"}) {
    EXPECT_EQ(world.service.requestsTo("GET", path).at(0).header("Authorization"),
              QByteArray("token ghp_s3cr3t"))
        << path;
  }
  const auto asset = storage.requestsTo("GET", "/assets/appcast.xml").at(0);
  EXPECT_EQ(asset.header("Authorization"), std::nullopt);
  EXPECT_EQ(asset.header("Accept"), QByteArray("application/octet-stream"));

  // A feed that keeps redirecting ends as an aborted check.
  world.service.script("GET", "/appcast.xml", redirect(QUrl("/appcast.xml")), -1);
  driver->shown.clear();
  userCheck();
  EXPECT_EQ(driver->shown, std::vector<std::string>{"error: The update feed redirects too often."});
  // The 1 is the request of the first check above; the self-redirecting feed adds six before the
  // check is aborted.
  EXPECT_EQ(world.service.requestsTo("GET", "/appcast.xml").size(), 1u + 6u);
}

// An empty feed makes each user check end up to date, which starts fronting; it ticks every 5 ms
// until windows turn up or twenty ticks pass.
TEST_F(UpdaterTest, FrontingBringsUpNewAndUpdaterWindowsAndGivesUpAfterTwentyTicks) {
  world.service.script("GET", "/appcast.xml", ScriptedReply::raw(200, appcast({})), -1);
  make(services());

  // Nothing ever shows up: the timer stops on its 20th tick.
  userCheck();
  ASSERT_TRUE(controller->isFronting());
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return !controller->isFronting(); }));
  EXPECT_EQ(controller->frontingAttempts(), 20);
  // With no visible windows, no tick fronts anything.
  EXPECT_TRUE(windows->fronted.empty());

  // The updater's window was already up, beside another application window: only it comes to
  // the front, together with the window that appears once the alert shows.
  windows->visible = {{1, false}, {2, true}};
  driver->onShow = [&] {
    // Inside onShow the count reads 0, so it restarts before the UI is shown.
    EXPECT_EQ(controller->frontingAttempts(), 0);
    windows->visible.push_back({3, false});
  };
  userCheck();
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return !controller->isFronting(); }));
  EXPECT_EQ(windows->fronted, (std::vector<std::uintptr_t>{2, 3}));
  // The first tick finds windows, fronts them and stops, logging how many it fronted.
  EXPECT_EQ(controller->frontingAttempts(), 1);
  EXPECT_EQ(logLines().back(), "Updater: fronted update UI (2 window(s))");

  // A new start while one runs starts over.
  windows->visible = {};
  windows->fronted.clear();
  driver->onShow = nullptr;
  userCheck();
  // After at least three ticks of a run that finds nothing, a new check resets the count to 0, as
  // onShow checks, and fronting keeps running.
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return controller->frontingAttempts() >= 3; }));
  driver->onShow = [&] { EXPECT_EQ(controller->frontingAttempts(), 0); };
  userCheck();
  EXPECT_TRUE(controller->isFronting());
}

TEST(UpdateChoiceTest, ChoicesHaveTheirAnalyticsNames) {
  EXPECT_EQ(choiceName(UpdateChoice::skip), "skip");
  EXPECT_EQ(choiceName(UpdateChoice::install), "install");
  EXPECT_EQ(choiceName(UpdateChoice::dismiss), "dismiss");
  // Any value outside the three choices, here 7, is named unknown.
  EXPECT_EQ(choiceName(static_cast<UpdateChoice>(7)), "unknown");
}

// Each case is also checked reversed with the negated result, so the comparison must be
// antisymmetric. Parts compare by value, not text: 1.10 is after 1.9 and 007 equals 7. A missing
// part sorts first, so 1.0 precedes 1.0.0; 1.0b1 precedes 1.0; and a twenty-digit part still beats
// 1.
TEST(AppcastTest, VersionsCompareByTheirNumbersAndPreReleasesComeFirst) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"57", "58", -1},
      {"1.10", "1.9", 1},
      {"1.0", "1.0.0", -1},
      {"1.0.1", "1.0", 1},
      {"1.0b1", "1.0", -1},
      {"1.0b2", "1.0b10", -1},
      {"2.0", "2.0", 0},
      {"007", "7", 0},
      {"1.0", "1.0b1", 1},
      {"1.0.1", "1.0b1", 1},
      {"99999999999999999999", "1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

// Items without a version are dropped, leaving three in feed order. The title is trimmed, and a
// missing short version falls back to the version. newestUpdate returns the highest version above
// the current one, or nullopt.
TEST(AppcastTest, ItemsNeedAVersionAndTheNewestNewerOneIsOffered) {
  const QByteArray xml = R"(<rss xmlns:u="urn:x"><channel>
    <item><title> Old </title><enclosure url="https://d.example/1.zip" u:version="10"/></item>
    <item><title>No version</title><enclosure url="https://d.example/x.zip"/></item>
    <item><u:version>30</u:version><u:shortVersionString>3.0</u:shortVersionString>
      <link>javascript:alert(1)</link><enclosure url="file:///etc/passwd"/></item>
    <item><enclosure url="https://d.example/2.zip" u:version="20" u:shortVersionString="2.0"/>
      <link>https://trevio.app/releases/2.0</link></item>
  </channel></rss>)";
  const auto items = parseAppcast(xml);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0],
            (AppcastItem{"Old", "10", "10", QUrl("https://d.example/1.zip"), std::nullopt}));
  // Only web addresses are kept: nothing else is ever handed to the desktop to open.
  EXPECT_EQ(items[1], (AppcastItem{"", "30", "3.0", std::nullopt, std::nullopt}));
  // Both the enclosure and the link come through as https addresses.
  EXPECT_EQ(items[2], (AppcastItem{"", "20", "2.0", QUrl("https://d.example/2.zip"),
                                   QUrl("https://trevio.app/releases/2.0")}));
  EXPECT_EQ(newestUpdate(items, "20")->version, "30");
  // Equal to the newest is not newer, so nothing is offered.
  EXPECT_EQ(newestUpdate(items, "30"), std::nullopt);
  EXPECT_EQ(newestUpdate(items, "5")->version, "30");
}

}  // namespace
}  // namespace trevio
