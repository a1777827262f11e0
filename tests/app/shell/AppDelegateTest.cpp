// The composition root: the real delegate with every live client of the application, built on
// in-memory desktop services, a home folder of the test's own and a fake web service on
// loopback; the presence socket, the local server, the updater, telemetry and the user's
// dialogs are recording stand-ins, except in the smoke test, which runs the real ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/daemon/DaemonServer.h"
#include "app/observation/LiveObservationClients.h"
#include "app/platform/LoginItem.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/LiveShellClients.h"
#include "app/shell/MenuBarIcon.h"
#include "app/shell/Telemetry.h"
#include "app/windows/SignInWindowController.h"
#include "core/models/Error.h"
#include "core/models/HomeDirectory.h"
#include "core/runtime/ThreadPool.h"
#include "tests/app/shell/AppDelegateFixture.h"
#include "tests/app/shell/ShellTesting.h"
#include "tests/support/app/DesktopWithoutBrowser.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/FakeWebService.h"
#include "tests/support/app/InMemoryAccessibility.h"
#include "tests/support/app/InterruptedWrite.h"
#include "tests/support/app/LockedFolder.h"
#include "tests/support/app/ManualClock.h"
#include "tests/support/app/PlatformKeyboard.h"
#include "tests/support/app/RecordingSystemLog.h"
#include "tests/support/app/StoredCookies.h"
#include "tests/support/app/TestAgain.h"

namespace trevio {
namespace {

using namespace std::chrono_literals;
using testing::runEventLoopFor;
using testing::runEventLoopUntil;
using Action = AppFeature::Action;
using State = AppFeature::State;
using Lines = std::vector<std::string>;
using testing::AppDelegateTest;

TEST_F(AppDelegateTest, BuildsInOrderLaunchesOnceAndFollowsTheSignInWithThePresenceSocket) {
  installScript(5, 4);
  launch();
  ASSERT_GE(calls.size(), 8u);
  EXPECT_EQ(Lines(calls.begin(), calls.begin() + 8),
            (Lines{"updater.make", "pairing.make", "daemon.make", "telemetry.bootstrap",
                   "breadcrumb applicationDidFinishLaunching", "store: onLaunch", "pairing.stop",
                   "daemon.start"}));
  EXPECT_EQ(logLines().front(), "applicationDidFinishLaunching");
  EXPECT_TRUE(logged("Resynced TREVIO remote script to v5"));
  QFile marker(tree.path("User Library/Remote Scripts/TREVIO/.trevio-version"));
  ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
  EXPECT_EQ(marker.readAll().trimmed(), "5");
  EXPECT_FALSE(signedInQuery());

  // The tray icon carries the red badge until the first answers come in.
  ASSERT_NE(delegate->statusItem(), nullptr);
  EXPECT_FALSE(delegate->statusItem()->icon().isNull());
  EXPECT_EQ(delegate->shownBadge(), kBadgeRed);
  EXPECT_EQ(menuTitles().front(), "Finish setting up TREVIO…");

  // The session check finds the fake service's user: the socket opens, the server is told.
  calls.clear();
  ASSERT_TRUE(waitForSignIn());
  const auto started = std::find(calls.begin(), calls.end(), "pairing.start");
  ASSERT_NE(started, calls.end());
  ASSERT_NE(started + 1, calls.end());
  EXPECT_EQ(started[1], "pairing.setAbletonActive false");
  EXPECT_EQ(std::find(started, calls.end(), "pairing.stop"), calls.end());
  EXPECT_TRUE(signedInQuery());
  EXPECT_EQ(menuTitles().at(2), "Logged in as Ada Lovelace");
  EXPECT_EQ(delegate->shownBadge(), kBadgeYellow);  // accessibility still missing
  ring("ring-1");
  EXPECT_EQ(calls.back(), "pairing.ring ring-1");

  calls.clear();
  choose("Sign out");
  ASSERT_TRUE(waitForSignIn(false));
  EXPECT_TRUE(wasProcessed(Action::auth({AuthFeature::Action::SignOutTapped{}})));
  EXPECT_EQ(calls.back(), "pairing.stop");
  EXPECT_EQ(processedCount<Action::OnLaunch>(), 1u);
}

TEST_F(AppDelegateTest, TheStatusMenuSendsItsCommands) {
  launch();
  ASSERT_TRUE(waitForSignIn());
  processed.clear();

  choose("Automatically upload new bounces");
  EXPECT_TRUE(wasProcessed(Action::autoUploadToggled()));
  EXPECT_FALSE(menuItem("Automatically upload new bounces")->isChecked());

  choose("Check for updates…");
  ASSERT_TRUE(runEventLoopUntil(
      [&] { return std::count(calls.begin(), calls.end(), "updater.checkForUpdates") == 1; }));

  choose("Finish setting up TREVIO…");
  EXPECT_TRUE(wasProcessed(
      Action::onboarding({OnboardingFeature::Action::Show{OnboardingFeature::Step::ready}})));

  const Lines withoutAlt = menuTitles();
  EXPECT_EQ(std::find(withoutAlt.begin(), withoutAlt.end(), "Show debug log…"), withoutAlt.end());
  optionHeld = true;
  choose("Show debug log…");
  QWidget* debug = delegate->debugWindow();
  ASSERT_NE(debug, nullptr);
  EXPECT_TRUE(debug->isVisible());
  EXPECT_EQ(debug->windowTitle(), "TREVIO — Debug log");
  EXPECT_EQ(debug->size(), QSize(720, 540));
  debug->close();
  choose("Show debug log…");
  EXPECT_EQ(delegate->debugWindow(), debug);
  EXPECT_TRUE(debug->isVisible());

  // A cancelled choice sends nothing; a chosen file becomes a manual upload.
  choose("Upload a bounce…");
  EXPECT_EQ(processedCount<Action::PresentUpload>(), 0u);
  chosenBounce = tree.write("Bounces/Night Drive.wav", "RIFF");
  choose("Upload a bounce…");
  EXPECT_TRUE(
      wasProcessed(Action::presentUpload(BounceDraft{chosenBounce->toStdString(), "Night Drive.wav",
                                                     SessionInfo{}, DAWProfile::ID::abletonLive})));
  EXPECT_TRUE(logged("Manual upload chosen: Night Drive.wav"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "macos_manual_upload_started");
  EXPECT_TRUE(events.back().second.empty());
  ASSERT_TRUE(state().upload.isPresented());

  // Signing out closes the panel.
  choose("Sign out");
  ASSERT_TRUE(waitForSignIn(false));
  ASSERT_TRUE(runEventLoopUntil([&] { return !state().upload.isPresented(); }));
  EXPECT_TRUE(wasProcessed(Action::upload(PresentationAction<UploadFeature::Action>::dismiss())));

  choose("Quit TREVIO");
  EXPECT_EQ(calls.back(), "terminate");
}

// The Option items come and go with Alt while the menu is open, as they do where the menu comes
// from: window managers take Alt with a click on the tray. The shortcuts the menu shows work
// while it is open. Keys come from the window system to the menu, which holds the keyboard.
TEST_F(AppDelegateTest, AltWhileTheMenuIsOpenShowsTheDebugLogItem) {
  launch();
  ASSERT_TRUE(waitForSignIn());
  QMenu* menu = delegate->statusMenu();
  menu->popup(QPoint(200, 200));
  ASSERT_TRUE(runEventLoopUntil([&] { return menu->isVisible(); }));
  const auto hasDebugItem = [&] {
    const Lines titles = menuTitles();
    return std::find(titles.begin(), titles.end(), "Show debug log…") != titles.end();
  };
  EXPECT_FALSE(hasDebugItem());

  testing::PlatformKeyboard keyboard(menu->windowHandle());
  keyboard.press(Qt::Key_Alt);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(hasDebugItem());
  keyboard.release(Qt::Key_Alt);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_FALSE(hasDebugItem());

  keyboard.press(Qt::Key_Alt);
  keyboard.type(Qt::CTRL | Qt::Key_D);
  keyboard.release(Qt::Key_Alt);
  ASSERT_TRUE(runEventLoopUntil([&] { return delegate->debugWindow() != nullptr; }));
  EXPECT_TRUE(delegate->debugWindow()->isVisible());
  EXPECT_FALSE(menu->isVisible());

  menu->popup(QPoint(200, 200));
  ASSERT_TRUE(runEventLoopUntil([&] { return menu->isVisible(); }));
  keyboard.type(Qt::CTRL | Qt::Key_Q);
  EXPECT_TRUE(runEventLoopUntil([&] { return calls.back() == "terminate"; }));
}

TEST_F(AppDelegateTest, ObservationsReportTheBridgeAndLiveVersionAndFeedTheDiagnostics) {
  launch();
  ASSERT_TRUE(waitForSignIn());
  ASSERT_TRUE(waitForFirstPoll());
  events.clear();
  registered.clear();

  environment({poll(true, true)});
  environment({EnvironmentFeature::Action::VersionProbed{3}});
  environment({poll(true, true)});  // still healthy: no second event
  environment({poll(true, false)});
  environment({poll(true, true)});
  environment({poll(true, true, std::nullopt)});
  environment({poll(true, true)});

  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "macos_bridge_connected");
  EXPECT_EQ(events[0].second, (PlainProperties{{"live_version", "12.1"}}));
  EXPECT_EQ(events[1].second,
            (PlainProperties{{"live_version", "12.1"}, {"loaded_script_version", 3}}));
  EXPECT_EQ(registered,
            (std::vector<PlainProperties>{{{"live_version", "12.1"}}, {{"live_version", "12.1"}}}));

  const BounceDiagnostics diagnostics = delegate->diagnosticsProbe().diagnostics(ImportRequest{});
  EXPECT_TRUE(diagnostics.liveRunning);
  EXPECT_EQ(diagnostics.liveVersion, "12.1");
  EXPECT_EQ(diagnostics.loadedScriptVersion, 3);
}

// A resync the system refuses says, in this desktop's words, what to check.
TEST_F(AppDelegateTest, AResyncTheSystemRefusesSaysWhatToCheck) {
  installScript(5, 4);
  const testing::LockedFolder scripts(tree.path("User Library/Remote Scripts").toStdString());
  if (!scripts.locked()) GTEST_SKIP() << "this file system cannot lock a folder";
  launch();
  EXPECT_TRUE(
      logged("TREVIO remote script resync blocked: TREVIO isn't allowed to write to "
             "Ableton's User Library — check that folder's permissions to update the "
             "bridge"))
      << ::testing::PrintToString(logLines());
  EXPECT_FALSE(logged("Resynced TREVIO remote script to v5"));
}

TEST_F(AppDelegateTest, ARestartNeedIsConfirmedOnTheSecondObservationAndAlertedOncePerVersion) {
  installScript(5, 5);
  launch();
  ASSERT_TRUE(waitForSignIn());
  ASSERT_TRUE(waitForFirstPoll());
  environment({EnvironmentFeature::Action::TrustChanged{true}});
  calls.clear();

  environment({poll(true, true)});  // Live runs the old script (version unknown: 0)
  EXPECT_EQ(menuTitles().front(), "Restart Ableton Live to update TREVIO");
  EXPECT_FALSE(delegate->restartConfirmed());
  EXPECT_EQ(delegate->shownBadge(), std::nullopt);
  EXPECT_TRUE(calls.end() == std::find(calls.begin(), calls.end(), "alert"));

  environment({EnvironmentFeature::Action::VersionProbed{3}});
  EXPECT_TRUE(delegate->restartConfirmed());
  EXPECT_EQ(delegate->shownBadge(), kBadgeYellow);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "alert"), 1);
  EXPECT_EQ(settings->value(std::string(kRestartAlertShownKey)), nlohmann::json(5));

  environment({poll(true, true)});
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "alert"), 1);
  choose("Restart Ableton Live to update TREVIO");  // the menu item reminds every time
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "alert"), 2);

  environment({EnvironmentFeature::Action::VersionProbed{5}});
  EXPECT_FALSE(delegate->restartConfirmed());
  EXPECT_EQ(delegate->shownBadge(), std::nullopt);
  EXPECT_NE(menuTitles().front(), "Restart Ableton Live to update TREVIO");
  EXPECT_FALSE(logged("Resynced TREVIO remote script to v5"));
}

TEST_F(AppDelegateTest, NoticeClicksAddressesAndOpenFolderCommandsReachTheStore) {
  tree.makeFolder("Dropbox/Album");
  tree.write(".dropbox/info.json",
             R"({"personal": {"path": ")" + tree.path("Dropbox").toUtf8() + R"("}})");
  launch();
  processed.clear();

  notifications->respond("some.other.notice");
  notifications->respond(std::string(kAXMissingNoticeID));
  const Action show =
      Action::onboarding({OnboardingFeature::Action::Show{OnboardingFeature::Step::ready}});
  EXPECT_EQ(std::count(processed.begin(), processed.end(), show), 1);

  delegate->application({"trevio://auth", "trevio://open?dropbox_path=Album"});
  EXPECT_TRUE(wasProcessed(Action::auth({AuthFeature::Action::SignInRedirected{}})));
  revealFolder("/Album");
  EXPECT_EQ(files->shown, (std::vector<QString>{"folder " + tree.path("Dropbox/Album"),
                                                "folder " + tree.path("Dropbox/Album")}));
}

// Without a tray the menu is reached by starting the application again; the user is told so
// at launch, on standard error too. With a tray, such a start leaves the menu to the tray.
TEST_F(AppDelegateTest, WithoutATraySecondStartOpensTheMenuAtThePointer) {
  trayShown = false;
  launch();
  EXPECT_EQ(errors, Lines{std::string("[trevio] ") + kNoTrayText});
  const Lines lines = logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoTrayText), 1);
  ASSERT_TRUE(waitForSignIn());
  EXPECT_FALSE(delegate->statusMenu()->isVisible());

  delegate->startedAgain({});
  ASSERT_TRUE(delegate->statusMenu()->isVisible());
  const Lines titles = menuTitles();
  for (const char* title : {"Sign out", "Upload a bounce…", "Quit TREVIO"}) {
    EXPECT_NE(std::find(titles.begin(), titles.end(), title), titles.end()) << title;
  }
  delegate->statusMenu()->hide();

  // A start with an address hands it over without opening anything.
  delegate->startedAgain({"trevio://open"});
  EXPECT_FALSE(delegate->statusMenu()->isVisible());
  EXPECT_EQ(printed.back(), "[trevio] No 'path' query parameter found");

  trayShown = true;
  delegate->startedAgain({});
  EXPECT_FALSE(delegate->statusMenu()->isVisible());
}

// The case of scheme and host counts, also for what a second start hands over.
TEST_F(AppDelegateTest, AddressesAreComparedAsReceived) {
  launch();
  processed.clear();
  printed.clear();
  delegate->startedAgain({"trevio://AUTH", "TREVIO://auth"});
  delegate->application({"Trevio://auth"});
  EXPECT_EQ(
      printed,
      (Lines{"[trevio] Received URL: trevio://AUTH", "[trevio] Rejected: scheme=trevio, host=AUTH",
             "[trevio] Received URL: TREVIO://auth", "[trevio] Rejected: scheme=TREVIO, host=auth",
             "[trevio] Received URL: Trevio://auth",
             "[trevio] Rejected: scheme=Trevio, host=auth"}));
  EXPECT_FALSE(wasProcessed(Action::auth({AuthFeature::Action::SignInRedirected{}})));
}

// Where no workstation can be observed the log says once how bounces get uploaded, and the
// switch for automatic uploads, which would change nothing, is greyed out with the reason.
TEST_F(AppDelegateTest, WithoutObservableWorkstationsBouncesAreUploadedByHand) {
  registerObservation(makeUngatedAccessibility());
  AppServices s = services();
  s.bouncesDetected = false;
  launch(std::move(s));
  ASSERT_TRUE(waitForSignIn());
  // Nothing to grant: signed in, set-up is complete (no Ableton Live in the test's folders).
  ASSERT_TRUE(runEventLoopUntil([&] { return state().environment.accessibilityTrusted; }));
  EXPECT_EQ(delegate->setupState(), SetupState::ready);
  EXPECT_EQ(delegate->shownBadge(), std::nullopt);
  const Lines lines = logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoBounceDetectionText), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[capture] no workstation can be observed on this system: audio and "
                       "render files are not watched"),
            1);

  emit delegate->statusMenu()->aboutToShow();
  EXPECT_EQ(menuTitles().front(), "Logged in as Ada Lovelace");
  QAction* autoUpload = menuItem("Automatically upload new bounces");
  ASSERT_NE(autoUpload, nullptr);
  EXPECT_FALSE(autoUpload->isEnabled());
  EXPECT_EQ(autoUpload->toolTip(), QString::fromUtf8(kNoBounceDetectionTip));
  EXPECT_TRUE(delegate->statusMenu()->toolTipsVisible());
  EXPECT_TRUE(menuItem("Upload a bounce…")->isEnabled());
}

// The chooser opens where the user last took a bounce from, else in the music folder, else at
// home; never in the working folder.
TEST_F(AppDelegateTest, TheBounceChooserStartsInTheLastFolderUsed) {
  launch();
  ASSERT_TRUE(waitForSignIn());
  choose("Upload a bounce…");
  tree.makeFolder("Music");
  choose("Upload a bounce…");
  chosenBounce = tree.write("Bounces/Night Drive.wav", "RIFF");
  choose("Upload a bounce…");
  // The panel goes, and the wait for its file with it, before the file's folder does.
  ASSERT_TRUE(state().upload.isPresented());
  send(Action::upload(PresentationAction<UploadFeature::Action>::dismiss()));
  runEventLoopFor(200ms);
  chosenBounce.reset();
  choose("Upload a bounce…");
  QDir(tree.path("Bounces")).removeRecursively();
  choose("Upload a bounce…");
  EXPECT_EQ(startFolders, (std::vector<QString>{tree.path(), tree.path("Music"), tree.path("Music"),
                                                tree.path("Bounces"), tree.path("Music")}));
}

// Offline (no file manager, nothing that opens folders), showing a folder is logged and
// noticed; where the desktop shows no notifications, an alert says it.
TEST_F(AppDelegateTest, AFolderNothingCanShowIsLoggedAndNoticed) {
  tree.makeFolder("Music/Album");
  launch();
  files->offline = true;
  delegate->application({"trevio://open?path=~/Music/Album"});
  const std::string place = tree.path("Music/Album").toStdString();
  EXPECT_TRUE(logged("Cannot show " + place +
                     ": no file manager answered and no application opens folders"));
  ASSERT_TRUE(runEventLoopUntil([&] { return !notifications->added.empty(); }));
  EXPECT_EQ(notifications->added.back(),
            (NotificationRequest{std::string(kRevealFailedNoticeID), "TREVIO can't show a folder",
                                 place + "\n" + kRevealFailedText, false}));
  EXPECT_TRUE(alerts.empty());

  notifications->refuse = true;
  delegate->application({"trevio://open?path=~/Music/Album"});
  ASSERT_TRUE(runEventLoopUntil([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts, Lines{"TREVIO can't show a folder | " + place + "\n" + kRevealFailedText});
  EXPECT_EQ(notifications->added.size(), 1u);
}

// Without a web browser, a page the user is sent to is logged and noticed, as a folder is;
// where the desktop shows no notifications, an alert says it.
TEST_F(AppDelegateTest, APageNothingCanOpenIsLoggedAndNoticed) {
  const auto saved = [](const QString& song) {
    return "trevio://import/done?song_url=" + QUrl::toPercentEncoding(song);
  };
  struct Case {
    const char* name;
    QString page;
    std::function<void(const QString& page)> open;
  };
  const Case cases[] = {
      {"the song page after Save in the upload panel", "https://trevio.kestan.co/songs/7",
       [&](const QString& page) {
         chosenBounce = tree.write("Bounces/Night Drive.wav", "RIFF");
         choose("Upload a bounce…");
         ASSERT_TRUE(state().upload.isPresented());
         delegate->application({saved(page)});
       }},
      {"the song page with no upload panel", "https://trevio.kestan.co/songs/8",
       [&](const QString& page) { delegate->application({saved(page)}); }},
      // The user chose to see an update.
      {"a release page", "https://trevio.kestan.co/releases/2.2.0",
       [&](const QString& page) { updater->openPage(QUrl(page)); }},
  };
  launch();
  ASSERT_TRUE(waitForSignIn());
  pagesOpen = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notifications->added.clear();
    opened.clear();
    c.open(c.page);
    ASSERT_TRUE(runEventLoopUntil([&] { return !notifications->added.empty(); }));
    const std::string page = c.page.toStdString();
    EXPECT_EQ(opened, Lines{page});
    EXPECT_EQ(notifications->added,
              (std::vector<NotificationRequest>{{std::string(kPageFailedNoticeID), kPageFailedTitle,
                                                 page + "\n" + kPageFailedText, false}}));
    const Lines lines = logLines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "Cannot open " + page + ": " + kPageFailedReason),
        1);
    if (state().upload.isPresented()) {
      send(Action::upload(PresentationAction<UploadFeature::Action>::dismiss()));
      runEventLoopFor(200ms);
    }
  }
  EXPECT_TRUE(alerts.empty());

  notifications->refuse = true;
  delegate->application({saved("https://trevio.kestan.co/songs/9")});
  ASSERT_TRUE(runEventLoopUntil([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts, Lines{std::string(kPageFailedTitle) + " | https://trevio.kestan.co/songs/9\n" +
                          kPageFailedText});
}

// Through the desktop's own opener: the system's xdg-open takes the page, finds no browser and
// gives up after the opening has returned; the user hears of it all the same.
TEST_F(AppDelegateTest, APageTheSystemsXdgOpenGivesUpOnIsLoggedAndNoticed) {
  testing::DesktopWithoutBrowser desktop;
  if (const auto browser = desktop.installedBrowser()) {
    GTEST_SKIP() << browser->toStdString() << " is installed: xdg-open would open the page";
  }
  ASSERT_FALSE(QStandardPaths::findExecutable("xdg-open").isEmpty()) << "xdg-utils is missing";
  pages = std::make_shared<WebPageOpener>();
  launch();
  const std::string page = "https://trevio.kestan.co/releases/2.2.0";
  EXPECT_TRUE(updater->openPage(QUrl(QString::fromStdString(page))));  // xdg-open took it
  EXPECT_TRUE(notifications->added.empty());
  ASSERT_TRUE(runEventLoopUntil([&] { return !notifications->added.empty(); }));
  EXPECT_EQ(notifications->added,
            (std::vector<NotificationRequest>{{std::string(kPageFailedNoticeID), kPageFailedTitle,
                                               page + "\n" + kPageFailedText, false}}));
  EXPECT_TRUE(logged("Cannot open " + page + ": " + kPageFailedReason));
}

// The application as main() builds it, on temporary folders and the fake web service: a
// moment of running, then a clean end.
TEST_F(AppDelegateTest, TheRealDelegateLaunchesRunsAndShutsDownCleanly) {
  installScript(5, std::nullopt);
  AppServices s = AppServices::standard(executor, shellServices(), Telemetry::shared());
  s.systemLog = nullptr;
  s.config = APIConfig{service.baseURL()};
  s.apiOptions.certificateOrigin = s.config;
  s.historyFolder = tree.path("data").toStdString();
  s.webStorageName.clear();
  s.folders = folders();
  s.fileManager = files;
  s.info = InfoDictionary();
  s.makeDaemon = [this](TrevioAPI& api, std::function<bool()> isAuthenticated,
                        std::function<void(std::string)> onRing) {
    DaemonServerOptions options;
    options.port = 0;
    options.certStore.directory = tree.path("certs");
    options.settings = settings;
    options.executor = executor;
    options.print = [this](const std::string& line) { printed.push_back(line); };
    return liveDaemonClient(api, std::move(isAuthenticated), std::move(onRing), options);
  };
  s.terminate = [this] { calls.push_back("terminate"); };
  launch(std::move(s));

  ASSERT_TRUE(waitForSignIn());
  EXPECT_TRUE(runEventLoopUntil([&] {
    return std::find(printed.begin(), printed.end(), "[trevio] Local TLS server listening on 0") !=
           printed.end();
  }));
  EXPECT_FALSE(delegate->statusItem()->icon().isNull());
  EXPECT_EQ(menuTitles().back(), "Quit TREVIO");
  EXPECT_FALSE(service.requestsTo("GET", "/api/v1/me").empty());
  choose("Quit TREVIO");
  EXPECT_EQ(calls.back(), "terminate");
  delegate.reset();
}

// ---- A session that outlives the process ----

// The service's session, as its sign-in sets it: lasting one day.
constexpr char kSession[] = "_trevio_session=s3cr3t";

struct StoredSessionTest : AppDelegateTest {
  // The browser profile on disk, shared by the runs of one test.
  QString profileFolder() const {
    const QString given = qEnvironmentVariable("TREVIO_TEST_PROFILE");
    return given.isEmpty() ? tree.path(profileName) : given;
  }
  AppServices onDisk() {
    AppServices s = services();
    s.webStorageName = QStringLiteral("trevio");
    s.webStoragePath = profileFolder();
    return s;
  }
  // The sign-in page, whose form the service answers with `answer`.
  void scriptSignIn(testing::ScriptedReply answer) {
    service.script("GET", "/login", testing::ScriptedReply::signInForm(), -1);
    service.script("POST", "/login", std::move(answer));
    service.script("GET", "/favicon.ico", testing::ScriptedReply::raw(404, {}), -1);
  }
  static testing::ScriptedReply signedInWith(const QByteArray& setCookie) {
    auto answer = testing::ScriptedReply::raw(302, {});
    answer.headers = {{"Location", "trevio://signed-in"}};
    if (!setCookie.isEmpty()) answer.headers.emplace_back("Set-Cookie", setCookie);
    return answer;
  }
  // "Sign in…", then the user sends the page's form.
  void signInOnThePage() {
    const std::size_t pageLoads = service.requestsTo("GET", "/login").size();
    send(Action::auth({AuthFeature::Action::SignInTapped{}}));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return service.requestsTo("GET", "/login").size() > pageLoads; }, 60s));
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
          const Lines lines = logLines();
          return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("SignIn: navigation finished at ");
          });
        },
        60s));
    delegate->signInWindow().webView()->page()->runJavaScript(
        "document.getElementById('done').click()");
  }
  // The launch's account check has been answered.
  bool checked() {
    return runEventLoopUntil([&] {
      return std::any_of(processed.begin(), processed.end(), [](const Action& action) {
        const auto* auth = Action::auth.extract(action);
        return auth && isCase<AuthFeature::Action::CheckResponse>(*auth);
      });
    });
  }
  // The first run: the user signs in, the service sets its session, and the user quits.
  void firstRun() {
    service.sessionCookie = kSession;
    scriptSignIn(signedInWith(QByteArray(kSession) + "; Path=/; HttpOnly; Max-Age=86400"));
    launch(onDisk());
    ASSERT_TRUE(checked());
    ASSERT_FALSE(state().auth.isSignedIn());
    ASSERT_NO_FATAL_FAILURE(signInOnThePage());
    ASSERT_TRUE(waitForSignIn());
    choose("Quit TREVIO");
    delegate.reset();
  }
  ::testing::AssertionResult firstRunInItsOwnProcess() {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TREVIO_TEST_PROFILE"), profileFolder());
    auto ran = testing::runTestAgain(QStringLiteral("first run"), environment);
    if (!ran) return ran;
    QFile cookies(profileFolder() + QStringLiteral("/Cookies"));
    if (!cookies.open(QIODevice::ReadOnly) || !cookies.readAll().contains("_trevio_session")) {
      return ::testing::AssertionFailure() << "the first run left no session on disk";
    }
    return ::testing::AssertionSuccess();
  }
  // A later start: the user had finished setting up.
  void startAgain() {
    service.sessionCookie = kSession;
    accessibility->setTrusted(true);
    settings->update("hasSeenWelcomeExplainer", [](const auto&) { return true; });
    launch(onDisk());
  }

  // The launch's account check found the user, and carried the stored session.
  void signedInByTheStoredSession() {
    ASSERT_TRUE(checked());
    EXPECT_TRUE(state().auth.isSignedIn());
    const auto checks = service.requestsTo("GET", "/api/v1/me");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].header("Cookie").value_or("").contains(kSession));
  }

  // In the test's folder, unless given; one profile a run.
  QString profileName = QStringLiteral("WebData");
};

// Signed in, set up and quit: the next start is signed in by the session the browser profile
// kept, with no sign-in and no wizard.
TEST_F(StoredSessionTest, TheNextStartIsSignedInByTheStoredSession) {
  if (testing::testPart() == "first run") return firstRun();
  ASSERT_TRUE(firstRunInItsOwnProcess());

  startAgain();
  ASSERT_TRUE(checked());
  EXPECT_TRUE(state().auth.isSignedIn());
  runEventLoopFor(200ms);
  EXPECT_FALSE(state().auth.signInPresented);
  EXPECT_FALSE(state().onboarding.isVisible);
  const auto checks = service.requestsTo("GET", "/api/v1/me");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(checks[0].header("Cookie").value_or("").contains(kSession));
}

// The application was killed while the engine wrote its cookies: the next start rolls the
// unfinished write back and is signed in by the session stored before it.
TEST_F(StoredSessionTest, AStartAfterAWriteTheEngineDidNotFinishIsSignedIn) {
  if (testing::playsInterruptedWrite()) return;
  if (testing::testPart() == "first run") return firstRun();
  ASSERT_TRUE(firstRunInItsOwnProcess());
  ASSERT_TRUE(testing::interruptWrite(
      profileFolder() + QStringLiteral("/Cookies"),
      "UPDATE cookies SET value = 'half-written' WHERE name = '_trevio_session'"));

  startAgain();
  ASSERT_NO_FATAL_FAILURE(signedInByTheStoredSession());
  for (const auto& line : logLines()) EXPECT_FALSE(line.starts_with("Web session:")) << line;
}

// The service still knows the user from the stored session, so its sign-in page sends the user
// straight back without setting a cookie: the account check after it sends the stored one.
TEST_F(StoredSessionTest, ASignInThatSetsNoNewCookieEndsSignedIn) {
  if (testing::testPart() == "first run") return firstRun();
  ASSERT_TRUE(firstRunInItsOwnProcess());

  // The service was out of reach as the application started.
  service.script("GET", "/api/v1/me", testing::ScriptedReply::json(503, {{"error", "down"}}));
  scriptSignIn(signedInWith({}));
  startAgain();
  ASSERT_TRUE(checked());
  ASSERT_FALSE(state().auth.isSignedIn());
  ASSERT_NO_FATAL_FAILURE(signInOnThePage());
  ASSERT_TRUE(waitForSignIn());
  EXPECT_FALSE(state().auth.signInFailure);
  EXPECT_FALSE(delegate->signInWindow().window()->isVisible());
}

// A profile holding 100,000 cookies for the service's host, all used before the session: the
// start is signed in as soon as ever, the check carries the session among what a browser keeps
// of the rest, and the sync says once how many it left out. Signing out then clears them all as
// quickly.
TEST_F(StoredSessionTest, AStartOverManyCookiesForTheServiceIsSignedInAndOutAtOnce) {
  if (testing::testPart() == "first run") return firstRun();
  ASSERT_TRUE(firstRunInItsOwnProcess());
  ASSERT_TRUE(testing::addCookies(profileFolder() + QStringLiteral("/Cookies"), "_trevio_session",
                                  100'000));
  const testing::HangGuard guard(300s);

  QElapsedTimer timer;
  timer.start();
  startAgain();
  ASSERT_TRUE(checked());
  EXPECT_TRUE(state().auth.isSignedIn());
  std::cerr << "Signed in " << timer.elapsed() << " ms after the start\n";
  const auto checks = service.requestsTo("GET", "/api/v1/me");
  ASSERT_EQ(checks.size(), 1u);
  const QByteArray sent = checks[0].header("Cookie").value_or("");
  EXPECT_TRUE(sent.contains(kSession));
  EXPECT_EQ(sent.count("flood"), 179);
  EXPECT_TRUE(
      logged("Cookie sync: 99821 not copied: a browser keeps at most 180 cookies for one "
             "host and 3300 in all, those used last (the first: name=flood0 "
             "domain=127.0.0.1 path=/)"))
      << ::testing::PrintToString(logLines());

  timer.restart();
  send(Action::auth({AuthFeature::Action::SignOutTapped{}}));
  EXPECT_TRUE(runEventLoopUntil([&] { return !state().auth.isSignedIn(); }, 120s));
  EXPECT_TRUE(testing::runToEnd(delegate->api().webDataStore().allCookies(), executor).isEmpty());
  std::cerr << "Signed out " << timer.elapsed() << " ms after asking\n";
}

// The journal beside the stored session is a FIFO, which no engine leaves, and the session is
// not in the database itself: the start says so once and goes on signed out, and the sign-in
// then works as ever, the engine not held by it, its session reaching the account check. Where
// the FIFO can be neither set aside nor removed (a folder that takes no change), the engine does
// not open the database at all: this run keeps its web session in memory, and says so.
TEST_F(StoredSessionTest, AStartBesideAJournalNoEngineLeavesSaysSoAndCanSignIn) {
  if (testing::testPart() == "first run") return firstRun();
  ASSERT_TRUE(firstRunInItsOwnProcess());
  ASSERT_TRUE(
      testing::removeCookies(profileFolder() + QStringLiteral("/Cookies"), "_trevio_session"));
  const QString firstRunDatabase = profileFolder() + QStringLiteral("/Cookies");
  // An immutable folder for root, a read-only one for anyone else.
  const std::string refusedByTheFolder = std::strerror(::geteuid() == 0 ? EPERM : EACCES);
  const struct {
    const char* what;
    bool folderLocked;
    std::string said;  // after the journal's path
  } cases[] = {
      {"set aside", false,
       "Web session: read the cookies stored by the last run, without the files refused beside "
       "their database — %1 set aside as Cookies-journal.refused: it is not a regular file, and no "
       "browser engine leaves anything else there"},
      {"in a folder that takes no change", true,
       "Web session: couldn't read the cookies stored by the last run — %1 refused: it is not a "
       "regular file, and no browser engine leaves anything else there; could not set "
       "Cookies-journal aside: %2; could not remove Cookies-journal: %2; this run keeps its web "
       "session in memory only, so a sign-in will not be kept after Quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::HangGuard guard(300s);
    profileName = QString::fromUtf8(c.what);
    const QString database = profileFolder() + QStringLiteral("/Cookies");
    const QString journal = database + QStringLiteral("-journal");
    ASSERT_TRUE(QDir().mkpath(profileFolder()) && QFile::copy(firstRunDatabase, database));
    ASSERT_EQ(::mkfifo(QFile::encodeName(journal).constData(), 0600), 0);
    const std::string fifo = testing::whatIsAt(journal);
    const std::string stored = testing::whatIsAt(database);
    std::optional<testing::LockedFolder> locked;
    if (c.folderLocked) {
      locked.emplace(QFile::encodeName(profileFolder()).toStdString());
      ASSERT_TRUE(locked->locked());
    }
    service.clearRecords();
    processed.clear();

    scriptSignIn(signedInWith(QByteArray(kSession) + "; Path=/; HttpOnly; Max-Age=86400"));
    startAgain();
    ASSERT_TRUE(checked());
    EXPECT_FALSE(state().auth.isSignedIn());
    EXPECT_EQ(delegate->webProfile().isOffTheRecord(), c.folderLocked);
    const std::string said =
        QString::fromStdString(c.said)
            .replace(QStringLiteral("%2"), QString::fromStdString(refusedByTheFolder))
            .arg(journal)
            .toStdString();
    const Lines lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << ::testing::PrintToString(lines);

    ASSERT_NO_FATAL_FAILURE(signInOnThePage());
    ASSERT_TRUE(waitForSignIn());
    const auto checks = service.requestsTo("GET", "/api/v1/me");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_TRUE(checks[1].header("Cookie").value_or("").contains(kSession));
    choose("Quit TREVIO");
    delegate.reset();
    if (!c.folderLocked) continue;
    EXPECT_EQ(testing::whatIsAt(journal), fifo);
    EXPECT_EQ(testing::whatIsAt(database), stored);
  }
}

// A file beside the stored session that no engine leaves: the start sets it aside (or where it
// holds no data and no name is free, removes it), says so once, and is signed in by the session
// the database holds. The engine loads the same database, so the sign-in page sees that session
// too and returns at once, still signed in; Quit ends. What holds the names a file is set aside
// under stays as it was.
TEST_F(StoredSessionTest, AStartBesideFilesNoEngineLeavesIsSignedInByTheDatabase) {
  if (testing::testPart() == "first run") return firstRun();
  ASSERT_TRUE(firstRunInItsOwnProcess());
  QString database;
  const auto fifo = [&] {
    return ::mkfifo(QFile::encodeName(database + "-journal").constData(), 0600) == 0;
  };
  const auto beyondTheBound = [&] {
    QFile log(database + QStringLiteral("-wal"));
    return log.open(QIODevice::WriteOnly) && log.resize(qint64{32} << 20);
  };
  const struct {
    const char* what;
    std::function<bool()> make;
    bool everyNameTaken;  // for the journal
    QString said;         // %1: the database's path
  } cases[] = {
      {"a FIFO as the journal", fifo, false,
       "%1-journal set aside as Cookies-journal.refused: it is not a regular file, and no browser "
       "engine leaves anything else there"},
      {"a log that takes the files beyond the bound", beyondTheBound, false,
       "%1-wal set aside as Cookies-wal.refused: Cookies and Cookies-wal together are larger than "
       "32 MiB"},
      {"a log that takes the files beyond the bound, beside an empty journal",
       [&] { return QFile(database + "-journal").open(QIODevice::WriteOnly) && beyondTheBound(); },
       false,
       "%1-wal set aside as Cookies-wal.refused: Cookies and Cookies-wal together are larger than "
       "32 MiB"},
      {"a FIFO as the journal, every name to set it aside taken", fifo, true,
       "%1-journal refused: it is not a regular file, and no browser engine leaves anything else "
       "there; could not set Cookies-journal aside: Cookies-journal.refused to "
       "Cookies-journal.refused-100 are all taken; removed Cookies-journal instead: a FIFO holds "
       "no data of its own"},
  };
  const QString firstRunDatabase = profileFolder() + QStringLiteral("/Cookies");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::HangGuard guard(300s);
    profileName = QString::fromUtf8(c.what);
    database = profileFolder() + QStringLiteral("/Cookies");
    ASSERT_TRUE(QDir().mkpath(profileFolder()) && QFile::copy(firstRunDatabase, database));
    ASSERT_TRUE(c.make());
    std::optional<testing::EveryRefusedNameTaken> taken;
    if (c.everyNameTaken) {
      taken.emplace(database + QStringLiteral("-journal"));
      ASSERT_TRUE(taken->made());
    }
    service.clearRecords();
    processed.clear();

    service.script("GET", "/login", testing::ScriptedReply::signInPage(), -1);
    startAgain();
    ASSERT_NO_FATAL_FAILURE(signedInByTheStoredSession());
    const Lines lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Web session: read the cookies stored by the last run, without the files "
                         "refused beside their database — " +
                             c.said.arg(database).toStdString()),
              1)
        << ::testing::PrintToString(lines);

    send(Action::auth({AuthFeature::Action::SignInTapped{}}));
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
          return service.requestsTo("GET", "/api/v1/me").size() == 2 && !state().auth.isChecking;
        },
        60s));
    const auto pages = service.requestsTo("GET", "/login");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].header("Cookie").value_or("").contains(kSession));
    EXPECT_TRUE(state().auth.isSignedIn());
    EXPECT_FALSE(state().auth.signInFailure);
    choose("Quit TREVIO");
    delegate.reset();
    if (taken) EXPECT_TRUE(taken->unchanged());
  }
}

// As main() wires the application, every key a state machine or window reads has its value;
// one without stops the start, with a message naming it.
TEST_F(AppDelegateTest, EveryKeyReadHasItsValueAndOneMissingStopsTheStart) {
  delegate = std::make_unique<AppDelegate>(services());
  EXPECT_EQ(delegate->startupProblem(), std::nullopt);
  delegate.reset();

  registerLiveValue<WorkspaceClient>({});
  registerLiveValue<FileSystemClient>({});
  delegate = std::make_unique<AppDelegate>(services());
  const std::string problem =
      "Cannot start: no live value for 'workspaceClient', 'fileSystemClient'";
  EXPECT_EQ(delegate->startupProblem(), problem);
  EXPECT_TRUE(logged(problem));
}

// A runtime issue, from any thread, also reaches the event log the debug window shows.
TEST_F(AppDelegateTest, RuntimeIssuesReachTheEventLog) {
  IssueCollector issues;
  launch();
  std::thread([] { reportIssue("An effect ended with an unhandled error: disk gone"); }).join();
  EXPECT_TRUE(runEventLoopUntil(
      [&] { return logged("Runtime issue: An effect ended with an unhandled error: disk gone"); }));
  delegate.reset();
  EXPECT_EQ(issues.messages(), Lines{"An effect ended with an unhandled error: disk gone"});
}

// Work that was started goes on to its end while the objects it uses still exist: a cancelled
// bounce-file wait whose first probe is still queued on a busy worker pool logs its lines before
// the event log goes, and nothing after. In a child process: the fault is a use after free.
TEST_F(AppDelegateTest, TeardownLetsStartedWorkEndBeforeTheObjectsItUsesGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto systemLog = std::make_shared<testing::RecordingSystemLog>();
        AppServices s = services();
        s.systemLog = systemLog;
        launch(std::move(s));
        auto gate = std::make_shared<std::atomic<bool>>(false);
        for (int i = 0; i < 64; ++i) {
          ThreadPool::shared().submit([gate] {
            while (!gate->load()) std::this_thread::sleep_for(1ms);
          });
        }
        // The pool is let go once the teardown has begun, and holds the wait's probe till then.
        std::thread opener([gate, center = notifications] {
          for (int waited = 0; waited < 60'000 && !center->answersNobody; ++waited) {
            std::this_thread::sleep_for(1ms);
          }
          gate->store(true);
        });
        const TrevioAPIClient api = delegate->store().feature().trevioAPIClient.get();
        testing::RunningTask<FileReadyOutcome> wait(
            api.waitForFileReady(tree.path("Night.wav").toStdString(),
                                 DAWProfile::Stabilization::atomicRenameStandard()),
            executor);
        wait.cancel();
        delegate.reset();
        const std::size_t linesAtTeardown = systemLog->records.size();
        opener.join();
        runEventLoopFor(500ms);
        std::_Exit(systemLog->records.size() == linesAtTeardown ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace trevio
