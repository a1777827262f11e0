#pragma once

// The composition root as the shell tests build it: the real delegate with every live client of
// the application, on in-memory desktop services, a home folder of the test's own and a fake web
// service on loopback; the presence socket, the local server, the updater, telemetry and the
// user's dialogs are recording stand-ins.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/observation/LiveObservationClients.h"
#include "app/platform/LoginItem.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/LiveShellClients.h"
#include "app/shell/MenuBarIcon.h"
#include "app/shell/Telemetry.h"
#include "core/models/Error.h"
#include "core/models/HomeDirectory.h"
#include "tests/app/shell/ShellTesting.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/FakeWebService.h"
#include "tests/support/app/InMemoryAccessibility.h"
#include "tests/support/app/ManualClock.h"

namespace trevio::testing {

using Lines = std::vector<std::string>;

// Always grants authorization. When refuse is set, add throws before recording anything, so added
// only holds requests that were accepted.
struct FakeNotificationCenter : NotificationCenter {
  Task<bool> requestAuthorization() override { co_return true; }
  Task<> add(NotificationRequest request) override {
    if (refuse)
      throw Error(Error::Other{"org.freedesktop.DBus.Error.ServiceUnknown", 0, "no server"});
    added.push_back(std::move(request));
    co_return;
  }
  void removeDelivered(std::vector<std::string>) override {}
  void setResponseHandler(ResponseHandler handler) override {
    // An empty handler means the delegate has let go. This flag is atomic because a thread other
    // than the main one polls it.
    answersNobody = !handler;
    respond = std::move(handler);
  }
  ResponseHandler respond;
  std::atomic<bool> answersNobody = false;  // the delegate let go of it: its teardown began
  std::vector<NotificationRequest> added;
  bool refuse = false;
};

// Keeps the opener it was given for release pages.
struct RecordingUpdater : UpdaterController {
  // Keeps a reference to the caller's list, so that list must outlive the updater. Here it is the
  // fixture's calls member.
  RecordingUpdater(Lines& calls, OpenURL openPage) : calls(calls), openPage(std::move(openPage)) {}
  void checkForUpdates() override { calls.push_back("updater.checkForUpdates"); }
  Lines& calls;
  OpenURL openPage;
};

struct AppDelegateTest : ::testing::Test {
  using Action = AppFeature::Action;
  using State = AppFeature::State;

  // The service is started first because services() reads its baseURL. The context becomes live
  // only after both sets of live clients are registered. TearDown sets it back to test.
  void SetUp() override {
    service.start();
    tree.makeFolder("opt");
    tree.makeFolder("User Library");
    registerLiveShellClients(shellServices(), Telemetry::shared());
    registerObservation(accessibility);
    setDependencyContext(DependencyContext::live);
  }
  // A test can call this again before launch to swap in another accessibility service. Registering
  // again replaces the earlier clients.
  void registerObservation(std::shared_ptr<AccessibilityService> ax) {
    registerLiveObservationClients(ObservationServices{
        .accessibility = std::move(ax),
        .fileEvents = makeInotifyFileEvents(),
        .workspace = std::make_shared<InMemoryWorkspace>(executor),
        .folders = folders(),
        .bridge = BridgeEndpoint{"127.0.0.1", 9},
        .main = executor,
        .clock = clock,
    });
  }
  void TearDown() override {
    // The delegate goes first, so its teardown still runs in the live context. The fake service's
    // problems are checked only after that.
    delegate.reset();
    setDependencyContext(DependencyContext::test);
    EXPECT_TRUE(service.problems().empty()) << ::testing::PrintToString(service.problems());
  }

  // The desktop's services as the shell clients get them: a login item in the test's folder.
  ShellServices shellServices() {
    return ShellServices{
        .notifications = notifications,
        .loginItem = makeXdgAutostartLoginItem(tree.path("autostart"), "/usr/bin/trevio"),
        .settings = settings,
        .main = executor,
        .webPages = pages,
        .print = [this](const std::string& line) { printed.push_back(line); },
    };
  }
  // The opener's result is pagesOpen. Clearing that flag makes every opening fail while the URL is
  // still recorded.
  bool record(Lines& lines, const QString& text) {
    lines.push_back(text.toStdString());
    return pagesOpen;
  }
  SystemFolders folders() const {
    return {.applications = tree.path("opt").toStdString(),
            .userLibrary = tree.path("User Library").toStdString(),
            .resources = tree.path("resources").toStdString()};
  }

  AppServices services() {
    // A fresh set on each call, so a test can change fields and pass the result to launch(s).
    AppServices s;
    s.main = executor;
    s.config = APIConfig{service.baseURL()};
    s.apiOptions.certificateOrigin = s.config;
    s.historyFolder = tree.path("data").toStdString();
    s.folders = folders();
    s.settings = settings;
    s.notifications = notifications;
    s.fileManager = files;
    s.webPages = pages;
    s.print = [this](const std::string& line) { printed.push_back(line); };
    s.printError = [this](const std::string& line) { errors.push_back(line); };
    // Reads trayShown at every call, so changing it mid-test changes what later starts see.
    s.trayAvailable = [this] { return trayShown; };
    s.telemetry = {
        .bootstrap = [this] { calls.push_back("telemetry.bootstrap"); },
        .breadcrumb =
            [this](const EventLog::Entry& entry) {
              // Only the first breadcrumb goes into calls. That places it in the launch order
              // between bootstrap and onLaunch, while breadcrumbs keeps them all.
              if (breadcrumbs.empty()) calls.push_back("breadcrumb " + entry.message);
              breadcrumbs.push_back(entry.message);
            },
        .capture =
            [this](std::string event, PlainProperties properties) {
              events.push_back({event, properties});
            },
        .registerProperties = [this](PlainProperties p) { registered.push_back(std::move(p)); },
    };
    s.info = InfoDictionary({{"CFBundleShortVersionString", "2.1.0"}});
    s.makeUpdater = [this](EventLog&, OpenURL openPage) {
      calls.push_back("updater.make");
      auto made = std::make_unique<RecordingUpdater>(calls, std::move(openPage));
      // The delegate owns the updater. This raw pointer dangles once delegate is reset.
      updater = made.get();
      return made;
    };
    s.makePairing = [this](TrevioAPI&, std::function<void(std::string)> reveal) {
      calls.push_back("pairing.make");
      // Kept so a test can reveal a folder the way the pairing client would.
      revealFolder = std::move(reveal);
      PairingClient pairing;
      pairing.start = [this] { calls.push_back("pairing.start"); };
      pairing.stop = [this] {
        // During make_unique in launch, delegate is still null. A stop made inside the constructor
        // therefore records "pairing.stop before the tray". Later stops check that the tray's
        // context menu is the status menu.
        const bool trayReady = delegate && delegate->statusItem() &&
                               delegate->statusItem()->contextMenu() == delegate->statusMenu();
        calls.push_back(trayReady ? "pairing.stop" : "pairing.stop before the tray");
      };
      pairing.setAbletonActive = [this](bool active) {
        calls.push_back(std::string("pairing.setAbletonActive ") + (active ? "true" : "false"));
      };
      pairing.ringReceived = [this](std::string ring) { calls.push_back("pairing.ring " + ring); };
      return pairing;
    };
    s.makeDaemon = [this](TrevioAPI&, std::function<bool()> isAuthenticated,
                          std::function<void(std::string)> onRing) {
      calls.push_back("daemon.make");
      // Kept so a test can ask the daemon's sign-in question and ring as the daemon would.
      signedInQuery = std::move(isAuthenticated);
      ring = std::move(onRing);
      DaemonClient daemon;
      daemon.start = [this] { calls.push_back("daemon.start"); };
      daemon.stop = [this] { calls.push_back("daemon.stop"); };
      return daemon;
    };
    // The store reads the fixture's ManualClock instead of the system clock.
    s.dependencies = [this](DependencyRegistry& registry) { registry.set(ClockRef(clock)); };
    s.chooseBounce = [this](const QString& startFolder) {
      startFolders.push_back(startFolder);
      return chosenBounce;
    };
    s.runRestartAlert = [this] {
      calls.push_back("alert");
      // The observations go on while the alert is up; a second alert waits for this one.
      delegate->remindRestartAbleton();
    };
    s.optionHeld = [this] { return optionHeld; };
    s.showAlert = [this](const QString& title, const QString& text) {
      alerts.push_back((title + " | " + text).toStdString());
    };
    s.terminate = [this] { calls.push_back("terminate"); };
    return s;
  }

  void launch(AppServices s) {
    delegate = std::make_unique<AppDelegate>(std::move(s));
    // The hook is set before applicationDidFinishLaunching, so the launch's own OnLaunch is
    // captured and marked in calls.
    delegate->store().setProcessedHook([this](const Action& action, const State&) {
      processed.push_back(action);
      if (isCase<Action::OnLaunch>(action)) calls.push_back("store: onLaunch");
    });
    delegate->applicationDidFinishLaunching();
  }
  void launch() { launch(services()); }

  const State& state() { return delegate->store().state(); }
  void send(Action action) { delegate->store().send(std::move(action)); }
  void environment(EnvironmentFeature::Action action) { send(Action::environment(action)); }
  bool waitForSignIn(bool signedIn = true) {
    // Spins the event loop until the signed-in flag equals the argument. It passes on
    // runEventLoopUntil's result.
    return runEventLoopUntil([&] { return state().auth.isSignedIn() == signedIn; });
  }
  // The launch's own first poll of the machine has come back, so the test's polls stand.
  bool waitForFirstPoll() {
    // Rescans every processed action on each turn of the loop. It is true once any environment
    // VersionProbed has been processed.
    return runEventLoopUntil([&] {
      for (const auto& action : processed) {
        const auto* env = Action::environment.extract(action);
        if (env && isCase<EnvironmentFeature::Action::VersionProbed>(*env)) return true;
      }
      return false;
    });
  }
  template <class Case>
  std::size_t processedCount() const {
    std::size_t n = 0;
    for (const auto& action : processed) n += isCase<Case>(action) ? 1 : 0;
    return n;
  }
  bool wasProcessed(const Action& action) const {
    return std::find(processed.begin(), processed.end(), action) != processed.end();
  }
  Lines menuTitles() const {
    Lines titles;
    for (QAction* action : delegate->statusMenu()->actions()) {
      // A separator is listed as "---", so menu positions can be compared by index.
      titles.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    }
    return titles;
  }
  QAction* menuItem(const QString& title) const {
    for (QAction* action : delegate->statusMenu()->actions()) {
      if (action->text() == title) return action;
    }
    // A missing title fails the test but does not abort it. Callers must check for nullptr.
    ADD_FAILURE() << "no menu item " << title.toStdString();
    return nullptr;
  }
  // Chooses the item as the user does, and lets the command run.
  void choose(const QString& title) {
    // The menu gets its aboutToShow first, as when the user opens it, so it is in its shown state
    // when the item is looked up. The 10 ms loop lets queued work run.
    emit delegate->statusMenu()->aboutToShow();
    if (QAction* action = menuItem(title)) action->trigger();
    runEventLoopFor(std::chrono::milliseconds(10));
  }
  Lines logLines() const {
    Lines lines;
    for (const auto& entry : delegate->eventLog().entries()) lines.push_back(entry.message);
    return lines;
  }
  bool logged(const std::string& line) const {
    const Lines lines = logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  EnvironmentFeature::Action::Polled poll(bool running, bool portUp,
                                          std::optional<std::string> liveVersion = "12.1") {
    // Live is always reported installed at opt/Live.app in the tree. The port flag fills both of
    // the snapshot's last two fields.
    DetectorSnapshot detector{
        {AbletonInstallStatus::Installed{*URL::fileURL(tree.path("opt/Live.app").toStdString())}},
        running,
        std::move(liveVersion)};
    return {detector, portUp, portUp};
  }
  // The script shipped with the application and the copy installed in Live's User Library.
  void installScript(std::int64_t shipped, std::optional<std::int64_t> installed) {
    tree.write("resources/TREVIO/trevio_surface.py",
               "SCRIPT_VERSION = " + QByteArray::number(shipped) + "\n");
    if (installed) {
      tree.write("User Library/Remote Scripts/TREVIO/.trevio-version",
                 QByteArray::number(*installed));
    }
  }

  // Declared before home, which is built from tree's path. As a result, tree is destroyed after
  // home.
  TempTree tree;
  ScopedHomeDirectory home{tree.path().toStdString()};
  std::shared_ptr<QtMainExecutor> executor = std::make_shared<QtMainExecutor>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeWebService service;
  std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
  std::shared_ptr<FakeNotificationCenter> notifications =
      std::make_shared<FakeNotificationCenter>();
  std::shared_ptr<RecordingFileManager> files = std::make_shared<RecordingFileManager>();
  std::shared_ptr<WebPageOpener> pages = std::make_shared<WebPageOpener>(
      [this](const QUrl& url) { return record(opened, url.toString()); });
  std::shared_ptr<InMemoryAccessibility> accessibility = std::make_shared<InMemoryAccessibility>();

  Lines calls;
  Lines breadcrumbs;
  Lines printed;
  Lines errors;
  Lines alerts;
  Lines opened;
  std::vector<std::pair<std::string, PlainProperties>> events;
  std::vector<PlainProperties> registered;
  std::vector<Action> processed;
  std::optional<QString> chosenBounce;
  std::vector<QString> startFolders;
  bool optionHeld = false;
  bool trayShown = true;
  bool pagesOpen = true;  // whether the desktop has an application for what is opened
  std::function<void(std::string)> revealFolder;
  std::function<bool()> signedInQuery;
  std::function<void(std::string)> ring;
  RecordingUpdater* updater = nullptr;
  // Declared last, so it is destroyed before every service it was given.
  std::unique_ptr<AppDelegate> delegate;
};

}  // namespace trevio::testing
