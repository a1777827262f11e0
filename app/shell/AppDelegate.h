#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/APIConfig.h"
#include "app/api/BounceDiagnosticsProbe.h"
#include "app/api/EventLog.h"
#include "app/api/ExportHistory.h"
#include "app/api/TrevioAPI.h"
#include "app/api/UpdaterController.h"
#include "app/platform/DesktopServices.h"
#include "app/platform/FileManager.h"
#include "app/platform/InfoDictionary.h"
#include "app/platform/Notifications.h"
#include "app/platform/QtMainExecutor.h"
#include "app/platform/StandardOutput.h"
#include "app/platform/SystemFolders.h"
#include "app/platform/SystemLog.h"
#include "app/shell/ProductAnalytics.h"
#include "app/shell/StatusMenu.h"
#include "app/shell/URLSchemeHandler.h"
#include "core/clients/DaemonClient.h"
#include "core/clients/PairingClient.h"
#include "core/features/app/AppFeature.h"
#include "core/runtime/IssueReporter.h"
#include "core/runtime/ScopedStore.h"
#include "core/runtime/SharedSetting.h"
#include "core/runtime/Store.h"

class QMenu;
class QSystemTrayIcon;
class QWebEngineProfile;
class QWidget;

namespace trevio {

struct ShellServices;
class SignInWindowController;
class TrayIconPainter;
class Telemetry;
class UploadPanelController;
class WelcomeWindowController;

// The application's own reports: telemetry's start, the event log's breadcrumbs, analytics
// events and super properties.
struct ShellTelemetry {
  std::function<void()> bootstrap;
  std::function<void(const EventLog::Entry&)> breadcrumb;
  std::function<void(std::string event, PlainProperties properties)> capture;
  std::function<void(PlainProperties properties)> registerProperties;

  // Over the process's telemetry: super properties go through its queue like events.
  static ShellTelemetry of(Telemetry& telemetry);
};

// QSystemTrayIcon's answer: a tray host runs on this desktop.
bool systemTrayAvailable();

// Everything the delegate reaches outside itself, chosen once in main() (standard()) and by
// tests.
struct AppServices {
  std::shared_ptr<QtMainExecutor> main;
  std::shared_ptr<SystemLog> systemLog;
  APIConfig config = APIConfig::current();
  // The web-service client's seams; its web cookie store is always the browser profile's.
  TrevioAPI::Options apiOptions;
  std::string historyFolder = ExportHistory::defaultFolder();
  // With a name, the browser profile keeps cookies and site data on disk in the path; without
  // one, in memory.
  QString webStorageName;
  QString webStoragePath;
  SystemFolders folders;
  // The user defaults, the same store the state machines' settings live in.
  SettingsStoreRef settings;
  std::shared_ptr<NotificationCenter> notifications;
  std::shared_ptr<FileManager> fileManager;
  // The web pages the user is sent to, the shell's URL opener client's too: the delegate tells
  // the user of one that nothing opened.
  std::shared_ptr<WebPageOpener> webPages;
  PrintLine print = printLine;
  PrintLine printError = printErrorLine;
  ShellTelemetry telemetry;
  InfoDictionary info;

  // The updater opens release pages with `openPage`.
  std::function<std::unique_ptr<UpdaterController>(EventLog&, OpenURL openPage)> makeUpdater;
  // The presence socket, signed in with `api`'s cookies; `reveal` runs its "openFolder"
  // commands.
  std::function<PairingClient(TrevioAPI& api, std::function<void(std::string path)> reveal)>
      makePairing;
  // The local HTTPS server, built and not started.
  std::function<DaemonClient(TrevioAPI& api, std::function<bool()> isAuthenticated,
                             std::function<void(std::string ring)> onRing)>
      makeDaemon;
  // Registry values beneath the application's own five; nothing in the application, where
  // every other key has its live value.
  std::function<void(DependencyRegistry&)> dependencies;

  // Whether the desktop shows tray icons.
  std::function<bool()> trayAvailable = systemTrayAvailable;
  // Whether a workstation's bounces can be noticed on this system at all.
  bool bouncesDetected = true;

  // The user's side of the dialogs: the bounce picked for a manual upload, starting in the
  // given folder (none when cancelled), the restart alert run modally, whether Alt is held
  // while the menu opens.
  std::function<std::optional<QString>(const QString& startFolder)> chooseBounce;
  std::function<void()> runRestartAlert;
  std::function<bool()> optionHeld;
  // A warning that stays up until the user closes it; the call returns at once.
  std::function<void(const QString& title, const QString& text)> showAlert;
  // Ends the process.
  std::function<void()> terminate;

  // The desktop's own: journal, the browser profile "trevio" under the application's data
  // folder, the standard folders, the shell's settings, notifications and web pages, the
  // freedesktop file manager, the updater over the information dictionary, the live pairing
  // and local-server clients, the standard dialogs; quitting leaves the event loop.
  static AppServices standard(std::shared_ptr<QtMainExecutor> main, const ShellServices& shell,
                              Telemetry& telemetry);
};

// The composition root: builds every long-lived object of the application in a fixed order,
// installs the live clients the store's registry takes from it, runs the launch sequence, keeps
// the tray icon, its menu, the presence socket, the restart reminder and the diagnostics
// environment in step with the store, and handles the "trevio" addresses the desktop opens.
// Lives for the whole process; main thread only.
class AppDelegate : public QObject {
 public:
  using RootStore = ScopedStore<AppFeature::State, AppFeature::Action>;

  explicit AppDelegate(AppServices services);
  // Terminates first when that has not happened, then destroys what construction and launch
  // built, in the reverse order.
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Why the application cannot run, found while it was built: keys its state machines or
  // windows read with neither a value installed here nor a live value. Also in the event log;
  // main() stops on it before launching.
  const std::optional<std::string>& startupProblem() const { return startupProblem_; }

  // Once, after construction.
  void applicationDidFinishLaunching();
  // The end of the run: takes no more work from the store and its observations, then lets what
  // was started end (the main executor drained, the worker pool idle) while every object it
  // uses still exists. Idempotent.
  void applicationWillTerminate();
  // The addresses the desktop opened the application with, in order, as received.
  void application(const QStringList& addresses);
  void handleIncomingURL(const QString& address);
  void openFolder(const QString& path);
  // A later start of the application handed over its arguments: its addresses are handled;
  // one without any opens the status menu at the pointer where there is no tray to click.
  void startedAgain(const QStringList& arguments);

  // The status menu's commands.
  void perform(MenuCommand command);
  void signOut();
  void remindRestartAbleton();
  void openWelcome();
  void openAbletonSetup();
  void checkForUpdates();
  void uploadBounceManually();
  void toggleAutoUpload();
  void openDebugWindow();
  void quit();

  bool needsOnboarding() const;
  // The installed bridge is newer than the one Ableton Live runs.
  bool restartNeeded() const;
  SetupState setupState() const;

  // What exists, for tests.
  Store<AppFeature>& store() { return *store_; }
  EventLog& eventLog() { return *eventLog_; }
  ExportHistory& history() { return *history_; }
  TrevioAPI& api() { return *api_; }
  BounceDiagnosticsProbe& diagnosticsProbe() { return *diagnosticsProbe_; }
  QWebEngineProfile& webProfile() { return *webProfile_; }
  WelcomeWindowController& welcome() { return *welcome_; }
  UploadPanelController& uploadPanel() { return *uploadPanel_; }
  SignInWindowController& signInWindow() { return *signInWindow_; }
  QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
  QMenu* statusMenu() const { return statusMenu_.get(); }
  QWidget* debugWindow() const { return debugWindow_.get(); }
  // The badge the icon was last drawn with.
  std::optional<QColor> shownBadge() const { return shownBadge_; }
  bool restartConfirmed() const { return restartConfirmed_; }

 private:
  DependencyRegistry installDependencies();
  void startObservations();
  void syncFromStore();
  void syncFromStoreNow();
  void publishDiagnosticsEnvironment(const BounceDiagnosticsProbe::Environment& environment);
  void updatePairing(const AppFeature::State& state);
  void registerLiveVersion(const std::optional<std::string>& version);
  void reportBridgeConnection(const EnvironmentFeature::State& environment);
  bool restartNeeded(std::optional<std::int64_t> installed) const;
  void evaluateRestartReminder();
  void presentRestartAlert();
  void resyncRemoteScriptIfNeeded();
  void reportDesktopLimits();
  void installStatusMenu();
  void populateStatusMenu(QMenu& menu, bool optionHeld);
  void updateMenuBarIcon();
  QString bounceFolder() const;
  void revealFailed(const QString& place);
  void pageOpenFailed(const QUrl& page);
  void tellUser(NotificationRequest notice);
  void settle();
  void log(std::string message);

  AppServices services_;
  std::unique_ptr<EventLog> eventLog_;
  // Runtime issues also go to the event log.
  std::unique_ptr<IssueListener> issueListener_;
  std::unique_ptr<ExportHistory> history_;
  // Deleted by hand after everything that uses it.
  QWebEngineProfile* webProfile_ = nullptr;
  std::unique_ptr<TrevioAPI> api_;
  std::unique_ptr<UpdaterController> updater_;
  std::unique_ptr<BounceDiagnosticsProbe> diagnosticsProbe_;
  DependencyRegistry registry_;
  std::unique_ptr<Store<AppFeature>> store_;
  std::unique_ptr<WelcomeWindowController> welcome_;
  std::unique_ptr<UploadPanelController> uploadPanel_;
  std::optional<PairingClient> pairing_;
  std::optional<DaemonClient> daemon_;
  std::unique_ptr<SignInWindowController> signInWindow_;
  std::unique_ptr<URLSchemeHandler> urlHandler_;
  std::unique_ptr<QSystemTrayIcon> statusItem_;
  std::unique_ptr<QMenu> statusMenu_;
  std::unique_ptr<QWidget> debugWindow_;
  std::unique_ptr<TrayIconPainter> trayPainter_;
  std::vector<RootStore::Observation> authObserveTokens_;

  bool lastBridgeHealthy_ = false;
  std::optional<std::string> lastRegisteredLiveVersion_;
  int restartStaleStreak_ = 0;
  bool restartConfirmed_ = false;
  bool isPresentingRestartAlert_ = false;
  std::optional<QColor> shownBadge_;
  bool syncing_ = false;
  bool syncAgain_ = false;
  bool launched_ = false;
  bool terminated_ = false;
  std::optional<std::string> startupProblem_;
};

// The user default recording the script version the restart alert was last shown for.
inline constexpr std::string_view kRestartAlertShownKey = "restartAlertShownForVersion";
// The user default holding the folder of the last bounce uploaded by hand.
inline constexpr std::string_view kManualUploadFolderKey = "manualUploadFolder";

// What the event log (and, for the tray, standard error) says at launch about this desktop.
inline constexpr const char* kNoTrayText =
    "This desktop shows no tray icons: start TREVIO again to open its menu";
inline constexpr const char* kNoBounceDetectionText =
    "No supported workstation can be observed on this system: upload bounces with \"Upload a "
    "bounce…\" in the TREVIO menu";
// The notice shown when no file manager could show a folder or file; its body is the place,
// then the text.
inline constexpr std::string_view kRevealFailedNoticeID = "co.kestan.trevio-macos.reveal-failed";
inline constexpr const char* kRevealFailedTitle = "TREVIO can't show a folder";
inline constexpr const char* kRevealFailedText =
    "No file manager is installed, and no application opens folders.";
// The notice shown when no web browser opened a page the user was sent to (a song page, a
// release page); its body is the address, then the text. The event log names the address and
// the reason.
inline constexpr std::string_view kPageFailedNoticeID = "co.kestan.trevio-macos.page-failed";
inline constexpr const char* kPageFailedTitle = "TREVIO can't open a web page";
inline constexpr const char* kPageFailedText = "No web browser could be found or started.";
inline constexpr const char* kPageFailedReason = "no web browser could be found or started";

}  // namespace trevio
