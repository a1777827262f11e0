#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/EventLog.h"
#include "app/api/UpdaterController.h"
#include "app/platform/InfoDictionary.h"
#include "app/shell/SoftwareUpdater.h"

class QTimer;

namespace trevio {

class Telemetry;

// One of the application's windows as update fronting sees it.
struct UpdateWindow {
  std::uintptr_t number = 0;
  bool fromUpdater = false;  // a window of the updater's own user interface
  bool operator==(const UpdateWindow&) const = default;
};

// The application's windows, for bringing the updater's to the front. Main thread only.
class UpdateWindows {
 public:
  virtual ~UpdateWindows() = default;
  virtual std::vector<UpdateWindow> visibleWindows() const = 0;
  virtual void activateApplication() = 0;
  // Makes the window key and orders it in front of every other application's.
  virtual void front(std::uintptr_t number) = 0;
};

// What the update controller is built on.
struct UpdaterServices {
  SoftwareUpdater::Options options;
  std::optional<std::string> token;
  std::shared_ptr<UpdateUserDriver> userDriver;
  std::shared_ptr<UpdateWindows> windows;
  ExecutorRef main;
  SettingsStoreRef settings;
  OpenURL openURL;
  std::chrono::milliseconds frontingInterval{100};

  // The feed, versions and token of `info`, message boxes for the updater's alerts; release
  // pages open with `openPage`.
  static UpdaterServices standard(ExecutorRef main, SettingsStoreRef settings, OpenURL openPage,
                                  const InfoDictionary& info = InfoDictionary::main());
};

// The update feed's token: the information dictionary's "TrevioUpdaterToken" unless it is
// empty or still the placeholder "__SET_BEFORE_BUILDING__".
std::optional<std::string> updaterToken(const InfoDictionary& info);

// The application's software updates: builds and starts the updater, forwards the user's
// checks, and turns the updater's callbacks into log lines (under "App"), analytics events,
// crash-reporter breadcrumbs (category "updater") and one error report. Brings the updater's
// windows to the front when it shows an update the user asked for, or an alert. Main thread.
class AppUpdaterController final : public QObject, public UpdaterController, UpdaterDelegate {
 public:
  static constexpr int kFrontingTicks = 20;

  AppUpdaterController(EventLog& eventLog, Telemetry& telemetry, UpdaterServices services);
  ~AppUpdaterController() override;

  void checkForUpdates() override;

  SoftwareUpdater& updater() { return *controller_; }
  bool isFronting() const;
  int frontingAttempts() const { return frontingAttempts_; }

 private:
  void didFindValidUpdate(const AppcastItem& item) override;
  void didNotFindUpdate() override;
  void userDidMakeChoice(UpdateChoice choice, const AppcastItem& item,
                         UpdateCheckState state) override;
  void failedToDownloadUpdate(const AppcastItem& item, const Error& error) override;
  void didAbortWithError(const Error& error) override;
  void willHandleShowingUpdate(bool handled, const AppcastItem& item,
                               UpdateCheckState state) override;
  void willShowModalAlert() override;

  void startFronting();
  void frontingTick();
  void log(std::string message);
  void breadcrumb(std::string message);

  std::unique_ptr<SoftwareUpdater> controller_;
  EventLog& eventLog_;
  Telemetry& telemetry_;
  std::shared_ptr<UpdateWindows> windows_;
  std::chrono::milliseconds frontingInterval_;
  QTimer* frontingTimer_ = nullptr;  // a child
  int frontingAttempts_ = 0;
  std::set<std::uintptr_t> knownWindowNumbers_;
};

// "skip", "install", "dismiss"; "unknown" for any other value.
std::string_view choiceName(UpdateChoice choice);

}  // namespace trevio
