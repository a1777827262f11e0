#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/platform/DesktopServices.h"
#include "app/platform/LoginItem.h"
#include "app/platform/Notifications.h"
#include "app/platform/StandardOutput.h"
#include "core/clients/LoginItemClient.h"
#include "core/clients/NotificationClient.h"
#include "core/clients/URLOpenerClient.h"
#include "core/runtime/Executor.h"
#include "core/runtime/SharedSetting.h"

// The live values of the clients through which the state machines reach the desktop: the
// missing-permission notice, start at login and opening web pages.

namespace trevio {

class Telemetry;

// The one notification the application posts.
inline constexpr std::string_view kAXMissingNoticeID = "co.kestan.trevio-macos.ax-missing";
// The user default holding the start-at-login preference.
inline constexpr std::string_view kLaunchAtLoginKey = "launchAtLogin";

// `deliverSilentFailure` asks for permission, then posts the notice; a refusal or a failure is
// one printed line and the call still completes normally. `clearSilentFailure` withdraws it.
NotificationClient liveNotificationClient(std::shared_ptr<NotificationCenter> center,
                                          PrintLine print = printLine);

// Clicks on the missing-permission notice run `showWizard` (on the main thread); clicks on
// any other notification do nothing.
void routeNoticeClicks(NotificationCenter& center, std::function<void()> showWizard);

// The preference lives in `settings` under "launchAtLogin" (absent until first written, which
// `reconcile` makes true); registration errors are dropped and `isEnabled` tells the truth.
LoginItemClient liveLoginItemClient(std::shared_ptr<LoginItem> item, SettingsStoreRef settings);

// `open` returns at once; `openURL` runs later on `main`, and a page it cannot open is its to
// report (openingThrough a WebPageOpener).
URLOpenerClient liveURLOpenerClient(ExecutorRef main, OpenURL openURL);

// What the application's desktop clients are built on.
struct ShellServices {
  std::shared_ptr<NotificationCenter> notifications;
  std::shared_ptr<LoginItem> loginItem;
  SettingsStoreRef settings;
  ExecutorRef main;
  // Shared with the application delegate, which tells the user of a page nothing opened.
  std::shared_ptr<WebPageOpener> webPages;
  PrintLine print = printLine;

  // Chosen here and nowhere else: notifications through the session bus's freedesktop
  // service, an XDG autostart entry for this executable, the user defaults in
  // QSettingsStore::standardPath(), web pages through the desktop's URL opener.
  static ShellServices standard(ExecutorRef main);
};

// Attaches the live values of `notificationClient`, `loginItemClient`, `urlOpener`, of
// `analyticsClient` over `telemetry`, and the settings store that the state machines' stored
// settings share with the login item.
void registerLiveShellClients(ShellServices services, Telemetry& telemetry);

}  // namespace trevio
