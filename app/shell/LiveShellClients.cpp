/*
 * Builds the live desktop clients and registers factories for them. Each client is a set of
 * lambdas that hold copies of the shared pointers in ShellServices. Posting the notice is a
 * coroutine that asks for authorization first and prints every failure except cancellation. The
 * login-item client keeps the stored preference and the autostart entry in step. Opening a URL is
 * deferred to the main executor. The settings store is shared: the login-item client and every
 * resolved SettingsStoreRef use the same instance.
 */
#include "app/shell/LiveShellClients.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <string>
#include <utility>

#include "app/platform/QSettingsStore.h"
#include "app/shell/Telemetry.h"
#include "core/models/Error.h"
#include "core/runtime/Dependencies.h"

namespace trevio {
namespace {

NotificationRequest axMissingNotice() {
  return {std::string(kAXMissingNoticeID), "TREVIO can't see Ableton yet",
          "Accessibility access is needed to detect when you bounce a track. Click to enable.",
          false};
}

std::string describe(std::exception_ptr error) {
  return Error::from(std::move(error)).localizedDescription();
}

Task<> deliverSilentFailure(std::shared_ptr<NotificationCenter> center, PrintLine print) {
  bool granted = false;
  try {
    // Cancellation is rethrown so the surrounding task stops; any other error ends the call after
    // one printed line, and the notice is never posted.
    granted = co_await center->requestAuthorization();
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    print("[trevio] notification auth error — " + describe(std::current_exception()));
    co_return;
  }
  if (!granted) {
    // The menu-bar badge keeps telling the user.
    print("[trevio] notification permission denied; relying on menu badge");
    co_return;
  }
  try {
    co_await center->add(axMissingNotice());
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    print("[trevio] notification post failed — " + describe(std::current_exception()));
  }
}

void storeLaunchAtLogin(SettingsStore& settings, bool enabled) {
  // The old value is ignored: the preference is overwritten with `enabled` whatever it held
  // before.
  settings.update(std::string(kLaunchAtLoginKey), [enabled](const std::optional<nlohmann::json>&) {
    return nlohmann::json(enabled);
  });
}

// A refused registration is not the caller's concern: isEnabled reports what happened.
template <class F>
void ignoringErrors(F&& body) {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

NotificationClient liveNotificationClient(std::shared_ptr<NotificationCenter> center,
                                          PrintLine print) {
  NotificationClient client;
  // Each call starts a new task over the same center and print function, which the lambda keeps
  // alive by holding copies of them.
  client.deliverSilentFailure = [center, print] { return deliverSilentFailure(center, print); };
  client.clearSilentFailure = [center] {
    // Only the missing-permission notice is withdrawn, by its identifier; any other delivered
    // notifications stay.
    center->removeDelivered({std::string(kAXMissingNoticeID)});
  };
  return client;
}

void routeNoticeClicks(NotificationCenter& center, std::function<void()> showWizard) {
  center.setResponseHandler([showWizard = std::move(showWizard)](const std::string& identifier) {
    // Identifiers are compared exactly, so a click on any other notice is ignored.
    if (identifier == kAXMissingNoticeID) showWizard();
  });
}

LoginItemClient liveLoginItemClient(std::shared_ptr<LoginItem> item, SettingsStoreRef settings) {
  LoginItemClient client;
  client.isEnabled = [item] { return item->isEnabled(); };
  client.setEnabled = [item, settings](bool enabled) {
    // The preference is written before registering, so it stays recorded even when registration
    // throws; a later reconcile tries again.
    storeLaunchAtLogin(*settings, enabled);
    ignoringErrors([&] { enabled ? item->registerItem() : item->unregisterItem(); });
  };
  client.reconcile = [item, settings] {
    // A stored value that is not a Boolean is treated like an absent one and is overwritten with
    // true.
    const auto stored = settings->value(std::string(kLaunchAtLoginKey));
    if (!stored || !stored->is_boolean()) {
      // First launch: the application starts at login unless the user says otherwise.
      storeLaunchAtLogin(*settings, true);
      ignoringErrors([&] { item->registerItem(); });
      return;
    }
    const bool desired = stored->get<bool>();
    const bool enabled = item->isEnabled();
    // When preference and actual state agree, no registration call is made; for example, desired
    // true with enabled true does nothing.
    if (desired && !enabled) ignoringErrors([&] { item->registerItem(); });
    if (!desired && enabled) ignoringErrors([&] { item->unregisterItem(); });
  };
  return client;
}

URLOpenerClient liveURLOpenerClient(ExecutorRef main, OpenURL openURL) {
  return URLOpenerClient{[main, openURL](URL url) {
    // The URL is converted on the calling thread and captured by value, so the posted task depends
    // on nothing the caller owns.
    main->post([openURL, url = QUrl::fromEncoded(QByteArray::fromStdString(url.string()))] {
      openURL(url);
    });
  }};
}

ShellServices ShellServices::standard(ExecutorRef main) {
  return ShellServices{
      .notifications = makeFreedesktopNotifications(QDBusConnection::sessionBus(), main),
      .loginItem = makeXdgAutostartLoginItem(standardAutostartFolder(),
                                             QCoreApplication::applicationFilePath()),
      .settings = std::make_shared<QSettingsStore>(QSettingsStore::standardPath()),
      .main = main,
      .webPages = std::make_shared<WebPageOpener>(),
      .print = printLine,
  };
}

void registerLiveShellClients(ShellServices s, Telemetry& telemetry) {
  // Each factory returns the same store, so every resolved SettingsStoreRef shares the instance
  // the login-item client writes.
  registerLiveValue<SettingsStoreRef>([settings = s.settings] { return settings; });
  registerLiveValue<NotificationClient>(
      [s] { return liveNotificationClient(s.notifications, s.print); });
  registerLiveValue<LoginItemClient>([s] { return liveLoginItemClient(s.loginItem, s.settings); });
  registerLiveValue<URLOpenerClient>(
      [s] { return liveURLOpenerClient(s.main, openingThrough(s.webPages)); });
  // The telemetry is captured by address, so it must outlive every client this factory builds.
  registerLiveValue<AnalyticsClient>([t = &telemetry] { return liveAnalyticsClient(*t); });
}

}  // namespace trevio
