/*
 * Builds the application's long-lived objects in a fixed order, runs its launch and shutdown, and
 * keeps the tray icon, its menu, the presence socket, the restart reminder and the diagnostics
 * probe in step with the store. Construction creates the event log, history, web profile,
 * web-service client, updater and probe, writes them into a dependency registry, and then builds
 * the store and the windows under that registry. Launch adds the tray icon and menu and starts two
 * store observations; each change to SyncInputs runs syncFromStore. Menu commands and incoming
 * addresses become store actions or URL handler calls. Shutdown cancels effects and drains pending
 * work before the destructor tears everything down in reverse order.
 */
#include "app/shell/AppDelegate.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWebEngineProfile>
#include <utility>
#include <variant>

#include "app/api/LiveClients.h"
#include "app/daemon/DaemonServer.h"
#include "app/daemon/LivePairingClient.h"
#include "app/observation/RemoteScriptInstaller.h"
#include "app/platform/ApplicationFolders.h"
#include "app/platform/StoredWebCookies.h"
#include "app/platform/WebEngineCookieStore.h"
#include "app/shell/AppUpdaterController.h"
#include "app/shell/LiveShellClients.h"
#include "app/shell/MenuBarIcon.h"
#include "app/shell/ShellDialogs.h"
#include "app/shell/Telemetry.h"
#include "app/windows/DebugWindow.h"
#include "app/windows/SignInWindowController.h"
#include "app/windows/StoreObservation.h"
#include "app/windows/UploadPanelController.h"
#include "app/windows/WebProfile.h"
#include "app/windows/WelcomeWindowController.h"
#include "app/windows/WindowStacking.h"
#include "app/windows/WindowStores.h"
#include "core/models/Error.h"
#include "core/models/HomeDirectory.h"
#include "core/runtime/CancelToken.h"
#include "core/runtime/ThreadPool.h"

namespace trevio {
namespace {

using Action = AppFeature::Action;
using State = AppFeature::State;

// Only the Healthy alternative counts as healthy; every other connection state reads as not
// healthy.
bool isHealthy(const BridgeSnapshot& bridge) {
  return std::holds_alternative<BridgeConnectionState::Healthy>(bridge.state.value);
}

// What the menu, the icon, the presence socket, the panel's dismissal, the analytics and the
// restart reminder are decided from: the delegate's observation runs again when any of it
// changes, and only then.
struct SyncInputs {
  std::optional<SignedInUser> user;
  bool accessibilityTrusted = false;
  DetectorSnapshot detector;
  BridgeSnapshot bridge;
  bool bridgeConfigured = false;
  bool uploadPresented = false;
  bool autoUploadEnabled = true;

  // Copies each field out of the state, so equality compares values: a change elsewhere in the
  // state leaves two SyncInputs equal and the observation quiet.
  static SyncInputs of(const State& state) {
    const auto& environment = state.environment;
    return {state.auth.user,
            environment.accessibilityTrusted,
            environment.detector,
            environment.bridge,
            environment.bridgeConfigured.lastSeen(),
            state.upload.isPresented(),
            state.autoUploadEnabled.lastSeen()};
  }

  // Memberwise over all seven fields: a flip of autoUploadEnabled alone, for example, is enough to
  // make two inputs differ.
  bool operator==(const SyncInputs&) const = default;
};

// Where no installer can be made for these folders, nothing counts as installed, and restartNeeded
// then answers false.
std::optional<std::int64_t> installedScriptVersion(const SystemFolders& folders) {
  const auto installer = RemoteScriptInstaller::make(folders);
  return installer ? installer->installedVersion() : std::nullopt;
}

// `refused` hears why the desktop would not show it.
Task<> postNotice(std::shared_ptr<NotificationCenter> center, NotificationRequest notice,
                  std::function<void(std::string reason)> refused) {
  try {
    co_await center->add(std::move(notice));
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // Any other failure is turned into its localized description and passed to `refused`.
    refused(Error::from(std::current_exception()).localizedDescription());
  }
}

// A missing key or a non-integer value reads as 0. For example, with nothing stored and an
// installed version of 3, the restart alert's check `shown >= installed` is false, so the alert
// can show.
std::int64_t storedInteger(const SettingsStore& settings, std::string_view key) {
  const auto value = settings.value(std::string(key));
  return value && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

}  // namespace

// The lambdas hold `telemetry` by reference, so that Telemetry object must outlive every copy of
// the returned value.
ShellTelemetry ShellTelemetry::of(Telemetry& telemetry) {
  return {
      .bootstrap = [&telemetry] { telemetry.bootstrap(); },
      .breadcrumb = telemetry.eventLogBreadcrumbs(),
      .capture =
          [&telemetry](std::string event, PlainProperties properties) {
            telemetry.capture(std::move(event), std::move(properties));
          },
      .registerProperties =
          [&telemetry](PlainProperties properties) {
            // The properties are moved into the closure, which runs against the analytics backend
            // through the telemetry's dispatch.
            telemetry.dispatch([properties = std::move(properties)](TelemetryAnalytics& backend) {
              backend.registerProperties(properties);
            });
          },
  };
}

bool systemTrayAvailable() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

AppServices AppServices::standard(std::shared_ptr<QtMainExecutor> main, const ShellServices& shell,
                                  Telemetry& telemetry) {
  AppServices s;
  s.main = main;
  s.systemLog = makeJournalSystemLog(std::string(EventLog::kSubsystem));
  s.webStorageName = QStringLiteral("trevio");
  s.webStoragePath = applicationSupportFolder() + QStringLiteral("/WebData");
  s.folders = SystemFolders::standard();
  s.settings = shell.settings;
  s.notifications = shell.notifications;
  s.fileManager = makeFreedesktopFileManager(QDBusConnection::sessionBus());
  s.webPages = shell.webPages;
  s.print = shell.print;
  s.telemetry = ShellTelemetry::of(telemetry);
  s.info = InfoDictionary::main();
  // Captures `telemetry` by reference, so the Telemetry passed to standard() must outlive any call
  // to this factory.
  s.makeUpdater = [main, settings = shell.settings, &telemetry](EventLog& eventLog,
                                                                OpenURL openPage) {
    return std::make_unique<AppUpdaterController>(
        eventLog, telemetry, UpdaterServices::standard(main, settings, std::move(openPage)));
  };
  s.makePairing = [main, settings = shell.settings](TrevioAPI& api,
                                                    std::function<void(std::string)> reveal) {
    LivePairingClientOptions options;
    options.settings = settings;
    options.socket.executor = main;
    // The delegate keeps the web-service client for longer than the pairing client.
    options.socket.cookies = webServiceCookies(api);
    return livePairingClient(std::move(reveal), std::move(options));
  };
  s.makeDaemon = [main, settings = shell.settings, print = shell.print](
                     TrevioAPI& api, std::function<bool()> isAuthenticated,
                     std::function<void(std::string)> onRing) {
    DaemonServerOptions options;
    options.settings = settings;
    options.executor = main;
    options.print = print;
    return liveDaemonClient(api, std::move(isAuthenticated), std::move(onRing), std::move(options));
  };
  // No accessibility bus is read here (standardObservationServices).
  s.bouncesDetected = false;
  // The picker reads settings from the shell's store, shared with the user defaults the delegate
  // writes.
  s.chooseBounce = [settings = shell.settings](const QString& startFolder) {
    return chooseBounceFile(startFolder, *settings);
  };
  s.runRestartAlert = trevio::runRestartAlert;
  s.showAlert = trevio::showAlert;
  // Queries the modifier state as it is now, not as it was at the last input event.
  s.optionHeld = [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); };
  // Leaves the event loop at once: quit() would first ask every window to close, and the
  // wizard answers a close by telling the store instead.
  s.terminate = [] { QCoreApplication::exit(0); };
  return s;
}

// ---- Construction ----

AppDelegate::AppDelegate(AppServices services) : services_(std::move(services)) {
  // Notes every key a state machine or window built here reads, for the check at the end.
  DependencyAudit audit;
  // Created first because almost every later object takes the event log.
  eventLog_ = std::make_unique<EventLog>(services_.systemLog);
  // Reports come from any thread; the log is reached on the main thread, while it exists.
  issueListener_ = std::make_unique<IssueListener>(
      [main = services_.main,
       log = QPointer<EventLog>(eventLog_.get())](const RuntimeIssue& issue) {
        // The closure is posted to the main executor and holds the log through a QPointer, so if
        // the log is destroyed before the closure runs, the line is dropped.
        main->post([log, line = "Runtime issue: " + issue.message]() mutable {
          if (log) log->log(EventLog::Category::app, std::move(line));
        });
      });
  history_ = std::make_unique<ExportHistory>(*eventLog_, services_.historyFolder);
  // The web views' cookie store holds the session the web-service client signs in with. What
  // the last run stored is read before the profile exists, while nothing else in the process
  // has the database open; it is small, and the event loop has not started yet.
  StoredWebCookies storedCookies;
  // An empty storage name means an in-memory profile, so there is nothing on disk to read.
  if (!services_.webStorageName.isEmpty()) {
    storedCookies = readStoredWebCookies(services_.webStoragePath);
  }
  // Where a refused file stays beside the database (neither set aside nor removed), the engine
  // must not open it: a FIFO there would hold it for ever. This run keeps its session in memory.
  const QString storageName =
      storedCookies.engineMustNotOpen ? QString() : services_.webStorageName;
  // With an empty name this run's cookies and site data stay in memory only.
  webProfile_ = makeWebProfile(storageName, nullptr, services_.webStoragePath);
  TrevioAPI::Options apiOptions = services_.apiOptions;
  // The stored cookies move into the cookie store here and are not used again in this constructor.
  apiOptions.webDataStore = std::make_shared<WebEngineCookieStore>(
      *webProfile_, std::move(storedCookies),
      [log = QPointer<EventLog>(eventLog_.get())](std::string line) {
        if (log) log->log(EventLog::Category::app, std::move(line));
      });
  // Built after the cookie store, which refers to the web profile; the client signs in with those
  // cookies.
  api_ = std::make_unique<TrevioAPI>(*eventLog_, services_.config, std::move(apiOptions));
  updater_ = services_.makeUpdater(*eventLog_, openingThrough(services_.webPages));
  diagnosticsProbe_ = std::make_unique<BounceDiagnosticsProbe>(
      [folders = services_.folders] { return installedScriptVersion(folders); });

  // Needs api_, history_, diagnosticsProbe_ and updater_ to exist already; moving any of them
  // below this line would hand dangling references to the registry.
  registry_ = installDependencies();
  // The initial state is built under the registry, so any dependency its constructors read comes
  // from the installed values.
  State initial = withDependencies(registry_, [bouncesDetected = services_.bouncesDetected] {
    return State(CaptureFeature::State{.bouncesDetected = bouncesDetected}, AuthFeature::State{},
                 EnvironmentFeature::State(), OnboardingFeature::State());
  });
  store_ = std::make_unique<Store<AppFeature>>(std::move(initial), services_.main, registry_);

  const WindowStores stores = WindowStores::of(*store_);
  // The window controllers are also built under the registry; the audit above records every key
  // they read.
  withDependencies(registry_, [&] {
    welcome_ = std::make_unique<WelcomeWindowController>(*eventLog_, stores.onboarding);
    UploadPanelController::Options panelOptions;
    panelOptions.publicHost = services_.config.baseURL.host();
    uploadPanel_ = std::make_unique<UploadPanelController>(*eventLog_, stores.upload, *webProfile_,
                                                           panelOptions);
  });

  // Each callback below guards with this QPointer, so a call that arrives after the delegate is
  // gone does nothing.
  const QPointer<AppDelegate> self(this);
  pairing_ = services_.makePairing(*api_, [self](std::string path) {
    if (self) self->openFolder(QString::fromStdString(path));
  });
  daemon_ = services_.makeDaemon(
      *api_, [self] { return self && self->store_->state().auth.isSignedIn(); },
      [self](std::string ring) {
        if (self) self->pairing_->ringReceived(std::move(ring));
      });

  const QUrl signInURL = api_->config().signInURL();
  withDependencies(registry_, [&] {
    signInWindow_ = std::make_unique<SignInWindowController>(
        *eventLog_, signInURL, stores.auth, *webProfile_, [self]() -> QWidget* {
          if (!self) return nullptr;
          QWidget* window = self->welcome_->window();
          return window && window->isVisible() ? window : nullptr;
        });
  });

  urlHandler_ = std::make_unique<URLSchemeHandler>(
      viewOf(*store_), *eventLog_,
      URLSchemeServices{services_.fileManager, openingThrough(services_.webPages),
                        services_.print});
  // These handlers are cleared in the destructor before anything they reach is destroyed.
  services_.fileManager->setFailureHandler([self](const QString& place) {
    if (self) self->revealFailed(place);
  });
  services_.webPages->setFailureHandler([self](const QUrl& page) {
    if (self) self->pageOpenFailed(page);
  });

  const auto missing = audit.missingLiveValues(registry_);
  if (!missing.empty()) {
    std::string names;
    // For missing keys "a" and "b" this builds "'a', 'b'", giving "Cannot start: no live value for
    // 'a', 'b'".
    for (const auto& name : missing) names += (names.empty() ? "'" : ", '") + name + "'";
    startupProblem_ = "Cannot start: no live value for " + names;
    log(*startupProblem_);
  }
}

// The application's web service, history, capture log and updater; every other key keeps the
// value it has.
DependencyRegistry AppDelegate::installDependencies() {
  DependencyRegistry registry;
  // Caller-supplied values go in first, and the live clients are written afterwards.
  if (services_.dependencies) services_.dependencies(registry);
  LiveClients::make(*api_, *history_, *diagnosticsProbe_, *updater_, services_.main)
      .writeInto(registry);
  return registry;
}

// Strictly the reverse of construction and launch, once nothing runs any more; one exception:
// the tray icon goes before the menu it shows.
AppDelegate::~AppDelegate() {
  // Cancels effects and drains pending work first, so nothing runs while the objects below are
  // destroyed.
  applicationWillTerminate();
  // Clearing the failure handlers first means a late failure report cannot call into a delegate
  // that is being torn down.
  services_.webPages->setFailureHandler({});
  services_.fileManager->setFailureHandler({});
  debugWindow_.reset();
  statusItem_.reset();
  statusMenu_.reset();
  urlHandler_.reset();
  signInWindow_.reset();
  daemon_.reset();
  pairing_.reset();
  uploadPanel_.reset();
  welcome_.reset();
  // The store is reset before settle(), so tasks unwound by its destruction finish while the API
  // client, updater and probe still exist.
  store_.reset();
  settle();
  diagnosticsProbe_.reset();
  updater_.reset();
  api_.reset();
  // Objects queued with deleteLater are deleted now, before the profile that they may use is
  // deleted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  delete webProfile_;
  history_.reset();
  issueListener_.reset();
  // Destroyed last, after every object that logs to it.
  eventLog_.reset();
}

void AppDelegate::applicationWillTerminate() {
  // The terminated_ flag makes a second call, such as the one from the destructor after main()
  // already terminated, do nothing.
  if (terminated_) return;
  terminated_ = true;
  // The response handler is installed only during launch, so it is cleared only when launch ran.
  if (launched_ && services_.notifications) services_.notifications->setResponseHandler({});
  // Dropping the observations first stops syncFromStore from running while effects are being
  // cancelled.
  authObserveTokens_.clear();
  store_->cancelAllEffects();
  settle();
}

// Cancelled tasks unwind on the main executor, and one waiting for blocking work resumes once
// the pool has finished it: both run until neither holds anything.
void AppDelegate::settle() {
  // The inner loop empties the main executor; the pool may then post more work to the main
  // executor, so the outer loop repeats until a drain finds nothing.
  do {
    while (services_.main->drain() > 0) {
    }
    ThreadPool::shared().waitUntilIdle();
  } while (services_.main->drain() > 0);
}

// ---- Launch ----

void AppDelegate::applicationDidFinishLaunching() {
  services_.telemetry.bootstrap();
  // Hooked after bootstrap, so this launch's first log line already reaches telemetry as a
  // breadcrumb.
  eventLog_->onEntry = services_.telemetry.breadcrumb;
  log("applicationDidFinishLaunching");
  store_->send(Action::onLaunch());
  // No main menu: an application without windows has no menu bar on this desktop, and the
  // edit commands are the text fields' own shortcuts. Quit is in the tray menu.
  statusItem_ = std::make_unique<QSystemTrayIcon>();
  statusItem_->setToolTip(QStringLiteral("TREVIO"));
  // Runs after the icon exists, so the menu is attached as its context menu and the icon is
  // painted.
  installStatusMenu();
  // A click opens the menu, as the right-button click does.
  connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a primary click is handled here; the context-menu click already opens the
            // attached menu.
            if (reason == QSystemTrayIcon::Trigger && statusMenu_) {
              statusMenu_->popup(QCursor::pos());
            }
          });
  statusItem_->show();
  reportDesktopLimits();
  // The panel is anchored to the tray icon's geometry, or to nothing when there is no icon or the
  // tray reports an empty rectangle.
  uploadPanel_->attach([self = QPointer<AppDelegate>(this)]() -> std::optional<QRect> {
    if (!self || !self->statusItem_) return std::nullopt;
    const QRect geometry = self->statusItem_->geometry();
    return geometry.isEmpty() ? std::nullopt : std::optional<QRect>(geometry);
  });
  // Started after the icon and menu exist, so each sync has an icon to repaint.
  startObservations();
  if (services_.notifications) {
    routeNoticeClicks(*services_.notifications, [self = QPointer<AppDelegate>(this)] {
      if (self) self->openWelcome();
    });
  }
  // Set before the server starts; applicationWillTerminate relies on it to know that the notice
  // handler was installed.
  launched_ = true;
  daemon_->start();
  resyncRemoteScriptIfNeeded();
}

// Once, at launch: where the menu is without a tray, and that bounces come by hand where no
// workstation can be observed.
void AppDelegate::reportDesktopLimits() {
  if (!services_.trayAvailable()) {
    log(kNoTrayText);
    services_.printError(std::string("[trevio] ") + kNoTrayText);
  }
  // With no tray, the text also goes to standard error, because there is no icon through which the
  // user can find the menu.
  if (!services_.bouncesDetected) log(kNoBounceDetectionText);
}

void AppDelegate::startObservations() {
  const RootStore root = viewOf(*store_);
  // Both observation tokens are kept here; clearing the vector in applicationWillTerminate ends
  // both observations.
  authObserveTokens_.push_back(observeValue(
      root, [](const State* state) { return SyncInputs::of(*state); },
      [this](const SyncInputs&) { syncFromStore(); }));
  authObserveTokens_.push_back(observeValue(
      root,
      [](const State* state) {
        return BounceDiagnosticsProbe::Environment::from(state->environment.detector,
                                                         state->environment.bridge);
      },
      [this](const BounceDiagnosticsProbe::Environment& environment) {
        publishDiagnosticsEnvironment(environment);
      }));
}

// A send made while syncing (the panel's dismissal) changes the state again: that change is
// one more observation, run once the current one has finished.
void AppDelegate::syncFromStore() {
  // Trace: a dismissal sent inside syncFromStoreNow notifies the observation again, which lands
  // here with syncing_ set. It only raises syncAgain_, and the loop below then runs one more pass.
  if (syncing_) {
    syncAgain_ = true;
    return;
  }
  syncing_ = true;
  do {
    syncAgain_ = false;
    syncFromStoreNow();
  } while (syncAgain_);
  syncing_ = false;
}

void AppDelegate::syncFromStoreNow() {
  const State& state = store_->state();
  // Repopulating the menu on every sync keeps it current even while it is open.
  installStatusMenu();
  updatePairing(state);
  // A signed-out user cannot keep the upload panel open, so it is dismissed through the store.
  if (!state.auth.isSignedIn() && state.upload.isPresented()) {
    store_->send(Action::upload(PresentationAction<UploadFeature::Action>::dismiss()));
  }
  // Read again after the possible dismissal, so the steps below see the state that the send left.
  const State& now = store_->state();
  registerLiveVersion(now.environment.detector.liveVersion);
  reportBridgeConnection(now.environment);
  evaluateRestartReminder();
}

void AppDelegate::updatePairing(const State& state) {
  // Called on every sync while signed in, not only when the sign-in state changes, so the
  // workstation's running flag stays current.
  if (state.auth.isSignedIn()) {
    pairing_->start();
    pairing_->setAbletonActive(state.environment.detector.isRunning);
  } else {
    pairing_->stop();
  }
}

void AppDelegate::registerLiveVersion(const std::optional<std::string>& version) {
  // Registered only when the version changes; a move to no version is recorded, but nothing is
  // registered for it.
  if (version == lastRegisteredLiveVersion_) return;
  lastRegisteredLiveVersion_ = version;
  if (version) services_.telemetry.registerProperties({{"live_version", *version}});
}

// Once per move into a healthy bridge, the first observation after launch included.
void AppDelegate::reportBridgeConnection(const EnvironmentFeature::State& environment) {
  // Trace: unhealthy, then healthy captures once; healthy, healthy captures nothing; a first
  // observation that is already healthy captures, because the flag starts false.
  if (!isHealthy(environment.bridge)) {
    lastBridgeHealthy_ = false;
    return;
  }
  if (lastBridgeHealthy_) return;
  lastBridgeHealthy_ = true;
  PlainProperties properties;
  if (const auto loaded = environment.bridge.loadedScriptVersion) {
    properties["loaded_script_version"] = *loaded;
  }
  if (const auto& live = environment.detector.liveVersion) properties["live_version"] = *live;
  services_.telemetry.capture("macos_bridge_connected", std::move(properties));
}

void AppDelegate::publishDiagnosticsEnvironment(
    const BounceDiagnosticsProbe::Environment& environment) {
  diagnosticsProbe_->setEnvironment(environment);
}

// ---- Restart reminder and bridge resync ----

bool AppDelegate::needsOnboarding() const {
  return trevio::needsOnboarding(store_->state());
}

SetupState AppDelegate::setupState() const {
  return trevio::setupState(store_->state());
}

bool AppDelegate::restartNeeded() const {
  return restartNeeded(installedScriptVersion(services_.folders));
}

bool AppDelegate::restartNeeded(std::optional<std::int64_t> installed) const {
  // With no installed script there is nothing newer to restart into.
  if (!installed) return false;
  const auto& environment = store_->state().environment;
  if (!isHealthy(environment.bridge) || !environment.detector.isRunning) return false;
  // A missing loaded version reads as 0. For example, installed 3 with no loaded version reported
  // means a restart is needed.
  return environment.bridge.loadedScriptVersion.value_or(0) < *installed;
}

// A restart need counts once seen on two observations in a row; the alert then comes once per
// installed version, only while Live runs, and the version is stored before it shows.
void AppDelegate::evaluateRestartReminder() {
  const auto installed = installedScriptVersion(services_.folders);
  // Any observation without the need, or one during onboarding, resets the streak and clears a
  // confirmed restart, repainting the icon.
  if (needsOnboarding() || !restartNeeded(installed)) {
    restartStaleStreak_ = 0;
    if (restartConfirmed_) {
      restartConfirmed_ = false;
      updateMenuBarIcon();
    }
    return;
  }
  const int n = restartStaleStreak_ + 1;
  // Trace: the first stale observation gives n=1 and a streak of 1, unconfirmed; the second gives
  // n=2, which confirms and repaints. The streak is capped at 2, so it stays confirmed.
  restartStaleStreak_ = std::min(n, 2);
  if ((n >= 2) != restartConfirmed_) {
    restartConfirmed_ = n >= 2;
    updateMenuBarIcon();
  }
  if (n < 2) return;
  const std::int64_t shown = storedInteger(*services_.settings, kRestartAlertShownKey);
  if (!store_->state().environment.detector.isRunning || shown >= *installed) return;
  // The version is stored before the modal alert runs, so an observation during the alert finds
  // `shown >= installed` and does not show it again.
  services_.settings->update(std::string(kRestartAlertShownKey),
                             [version = *installed](const std::optional<nlohmann::json>&) {
                               return nlohmann::json(version);
                             });
  presentRestartAlert();
}

void AppDelegate::presentRestartAlert() {
  // runRestartAlert is modal, so a menu command or observation during it could otherwise open a
  // second alert.
  if (isPresentingRestartAlert_) return;
  isPresentingRestartAlert_ = true;
  services_.runRestartAlert();
  isPresentingRestartAlert_ = false;
}

void AppDelegate::resyncRemoteScriptIfNeeded() {
  const auto installer = RemoteScriptInstaller::make(services_.folders);
  if (!installer) return;
  const std::int64_t bundled = readBundledScriptVersion(services_.folders);
  // Runs only when the installer reports that the bundled version calls for a resync.
  if (!installer->needsResync(bundled)) return;
  try {
    installer->install(bundled);
    log("Resynced TREVIO remote script to v" + std::to_string(bundled));
  } catch (const std::exception& error) {
    // A failed install is only logged; permission errors name the folder to check.
    if (isPermissionDenied(error)) {
      log("TREVIO remote script resync blocked: TREVIO isn't allowed to write to Ableton's User "
          "Library — check that folder's permissions to update the bridge");
    } else {
      log("TREVIO remote script resync failed — " + installErrorDescription(error));
    }
  }
}

// ---- Status item and menus ----

void AppDelegate::installStatusMenu() {
  // The menu is created once; every later call only repopulates it.
  if (!statusMenu_) {
    statusMenu_ = std::make_unique<QMenu>();
    // Rebuilt as it opens, so it shows the state and the Alt key of that moment.
    connect(statusMenu_.get(), &QMenu::aboutToShow, this,
            [this] { populateStatusMenu(*statusMenu_, services_.optionHeld()); });
    // Repopulates while the menu is open when the Alt state changes, so its items follow the key.
    followMenuKeys(*statusMenu_, [this](bool held) { populateStatusMenu(*statusMenu_, held); });
  }
  populateStatusMenu(*statusMenu_, services_.optionHeld());
  // Attached only when not already the context menu, so repeated syncs do not reattach it.
  if (statusItem_ && statusItem_->contextMenu() != statusMenu_.get()) {
    statusItem_->setContextMenu(statusMenu_.get());
  }
  updateMenuBarIcon();
}

void AppDelegate::populateStatusMenu(QMenu& menu, bool optionHeld) {
  const State& state = store_->state();
  const SetupState setup = trevio::setupState(state);
  StatusMenuFacts facts{
      .setup = setup,
      .restartNeeded = setup == SetupState::ready && restartNeeded(),
      .userName = state.auth.user ? std::optional(state.auth.user->name) : std::nullopt,
      .autoUploadEnabled = state.autoUploadEnabled.get(),
      .optionHeld = optionHeld,
      .version = services_.info.string(InfoDictionary::kShortVersion),
      .bouncesDetected = services_.bouncesDetected,
  };
  trevio::populateStatusMenu(menu, statusMenuItems(facts),
                             [self = QPointer<AppDelegate>(this)](MenuCommand command) {
                               if (self) self->perform(command);
                             });
}

void AppDelegate::updateMenuBarIcon() {
  if (!statusItem_) return;
  // Uses the confirmed flag rather than restartNeeded, so a single stale observation does not
  // change the badge.
  shownBadge_ = menuBarBadge(store_->state(), restartConfirmed_);
  // The painter is created on the first repaint and reused afterwards.
  if (!trayPainter_) trayPainter_ = std::make_unique<TrayIconPainter>();
  trayPainter_->paint(*statusItem_, shownBadge_);
}

void AppDelegate::perform(MenuCommand command) {
  switch (command) {
    case MenuCommand::openWelcome:
      return openWelcome();
    case MenuCommand::openAbletonSetup:
      return openAbletonSetup();
    case MenuCommand::remindRestartAbleton:
      return remindRestartAbleton();
    case MenuCommand::signOut:
      return signOut();
    case MenuCommand::uploadBounceManually:
      return uploadBounceManually();
    case MenuCommand::toggleAutoUpload:
      return toggleAutoUpload();
    case MenuCommand::checkForUpdates:
      return checkForUpdates();
    case MenuCommand::openDebugWindow:
      return openDebugWindow();
    case MenuCommand::quit:
      return quit();
  }
}

void AppDelegate::signOut() {
  store_->send(Action::auth({AuthFeature::Action::SignOutTapped{}}));
}

void AppDelegate::remindRestartAbleton() {
  presentRestartAlert();
}

void AppDelegate::openWelcome() {
  store_->send(
      Action::onboarding({OnboardingFeature::Action::Show{OnboardingFeature::Step::ready}}));
}

void AppDelegate::openAbletonSetup() {
  store_->send(
      Action::onboarding({OnboardingFeature::Action::Show{OnboardingFeature::Step::ableton}}));
}

void AppDelegate::checkForUpdates() {
  store_->send(Action::checkForUpdatesTapped());
}

void AppDelegate::uploadBounceManually() {
  // The command is ignored while signed out; the menu shows it only as its items decide.
  if (!store_->state().auth.isSignedIn()) return;
  const auto chosen = services_.chooseBounce(bounceFolder());
  // A cancelled or empty choice stores no folder and presents nothing.
  if (!chosen || chosen->isEmpty()) return;
  const QFileInfo file(*chosen);
  // The folder is stored before the upload is presented, so the next pick starts there even if
  // this upload is dismissed.
  services_.settings->update(std::string(kManualUploadFolderKey),
                             [folder = file.absolutePath().toStdString()](
                                 const std::optional<nlohmann::json>&) { return folder; });
  log("Manual upload chosen: " + file.fileName().toStdString());
  services_.telemetry.capture("macos_manual_upload_started", {});
  // The draft carries an empty SessionInfo, since a hand-picked file comes with no session.
  store_->send(Action::presentUpload(BounceDraft{file.absoluteFilePath().toStdString(),
                                                 file.fileName().toStdString(), SessionInfo{},
                                                 DAWProfile::ID::abletonLive}));
}

// The folder of the last bounce uploaded by hand, else the music folder, else home: never the
// process's working folder.
QString AppDelegate::bounceFolder() const {
  const auto stored = services_.settings->value(std::string(kManualUploadFolderKey));
  if (stored && stored->is_string()) {
    const QString last = QString::fromStdString(stored->get<std::string>());
    // Trace: a stored folder that no longer exists falls through to home + "/Music" when that is a
    // folder, and to home otherwise.
    if (QFileInfo(last).isDir()) return last;
  }
  const QString home = QString::fromStdString(homeDirectory());
  const QString music = home + QStringLiteral("/Music");
  return QFileInfo(music).isDir() ? music : home;
}

void AppDelegate::toggleAutoUpload() {
  store_->send(Action::autoUploadToggled());
}

void AppDelegate::openDebugWindow() {
  // The window is built once, under the registry, and kept; later calls only present it again.
  if (!debugWindow_) {
    withDependencies(registry_, [&] {
      auto window =
          std::make_unique<DebugWindow>(WindowStores::of(*store_).environment, *eventLog_);
      window->showHistorySaves(*history_);
      debugWindow_ = std::move(window);
    });
  }
  presentWindow(*debugWindow_);
}

void AppDelegate::quit() {
  services_.terminate();
}

// ---- URL scheme ----

void AppDelegate::application(const QStringList& addresses) {
  for (const QString& address : addresses) handleIncomingURL(address);
}

void AppDelegate::handleIncomingURL(const QString& address) {
  urlHandler_->handle(address);
}

void AppDelegate::startedAgain(const QStringList& arguments) {
  // Arguments are treated as addresses and handled in order.
  if (!arguments.isEmpty()) return application(arguments);
  // With a tray the user can click the icon, and before launch there is no menu, so nothing opens.
  if (services_.trayAvailable() || !statusMenu_) return;
  log("Started again without addresses: the menu opens at the pointer");
  statusMenu_->popup(QCursor::pos());
  // Raised and activated so that a menu opened without a click takes keyboard focus.
  statusMenu_->raise();
  statusMenu_->activateWindow();
}

void AppDelegate::openFolder(const QString& path) {
  urlHandler_->openFolder(path);
}

void AppDelegate::revealFailed(const QString& place) {
  log("Cannot show " + place.toStdString() +
      ": no file manager answered and no application opens folders");
  tellUser({std::string(kRevealFailedNoticeID), kRevealFailedTitle,
            place.toStdString() + "\n" + kRevealFailedText, false});
}

void AppDelegate::pageOpenFailed(const QUrl& page) {
  const std::string address = page.toString().toStdString();
  log("Cannot open " + address + ": " + kPageFailedReason);
  tellUser({std::string(kPageFailedNoticeID), kPageFailedTitle, address + "\n" + kPageFailedText,
            false});
}

// The user asked for the place or the page, so a log line alone would go unnoticed: a notice,
// or an alert where the desktop shows no notifications.
void AppDelegate::tellUser(NotificationRequest notice) {
  // The notice is copied into the closure because the original moves into postNotice below; the
  // QPointer drops a refusal that comes after the delegate is gone.
  const auto alert = [self = QPointer<AppDelegate>(this), notice](std::string reason) {
    if (!self) return;
    self->log("No notification shown (" + reason + "); showing an alert");
    self->services_.showAlert(QString::fromStdString(notice.title),
                              QString::fromStdString(notice.body));
  };
  // With no notification service the alert shows at once, with that reason logged.
  if (!services_.notifications) return alert("no notification service");
  // The post runs as its own task on the main executor; this call returns before the desktop
  // answers.
  spawn(postNotice(services_.notifications, std::move(notice), alert),
        TaskContext{services_.main, CancelToken::make()});
}

void AppDelegate::log(std::string message) {
  // Every delegate message goes to the app category.
  eventLog_->log(EventLog::Category::app, std::move(message));
}

}  // namespace trevio
