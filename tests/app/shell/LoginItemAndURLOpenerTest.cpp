// Start at login through an autostart entry in a temporary folder, with the preference in a
// settings file there; opening web pages through an opener that records its calls.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <thread>

#include "app/platform/QSettingsStore.h"
#include "app/platform/QtMainExecutor.h"
#include "app/shell/LiveShellClients.h"
#include "tests/support/app/EventLoop.h"

namespace trevio {
namespace {

struct LoginItemClientTest : ::testing::Test {
  QString folder() const { return dir.filePath("autostart"); }
  bool registered() const {
    // Registration is judged only by whether the desktop entry file exists in the autostart
    // folder.
    return QFile::exists(QDir(folder()).filePath("co.kestan.trevio-macos.desktop"));
  }
  std::optional<nlohmann::json> preference() const { return settings->value("launchAtLogin"); }
  // The update closure ignores the current value and stores `value` as given, so a non-Boolean
  // like "yes" can be planted.
  void prefer(nlohmann::json value) {
    settings->update("launchAtLogin", [&](const std::optional<nlohmann::json>&) { return value; });
  }

  // `dir` is declared first so it exists before `item` and `settings` build their paths inside it.
  QTemporaryDir dir;
  std::shared_ptr<LoginItem> item = makeXdgAutostartLoginItem(folder(), "/opt/TREVIO/trevio");
  SettingsStoreRef settings = std::make_shared<QSettingsStore>(dir.filePath("settings.ini"));
  LoginItemClient client = liveLoginItemClient(item, settings);
};

TEST_F(LoginItemClientTest, ReconcileBringsTheRegistrationInLineWithThePreference) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> stored;
    bool registeredBefore;
    nlohmann::json storedAfter;
    bool registeredAfter;
  };
  // When the stored value is missing or not a Boolean, it is treated like a first launch: true is
  // written and the item is registered.
  const Case cases[] = {
      {"first launch", std::nullopt, false, true, true},
      {"first launch, already registered", std::nullopt, true, true, true},
      {"wanted and registered", true, true, true, true},
      {"wanted, not registered", true, false, true, true},
      {"unwanted, not registered", false, false, false, false},
      {"unwanted, registered", false, true, false, false},
      {"a stored value that is not a Boolean", "yes", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a known registration state, set directly on the item rather than
    // through the client.
    item->unregisterItem();
    if (c.registeredBefore) item->registerItem();
    // A fresh settings file per case, named after it, keeps earlier cases' preferences from
    // leaking in; the client is then rebuilt on it.
    settings = std::make_shared<QSettingsStore>(dir.filePath(QString(c.name) + ".ini"));
    client = liveLoginItemClient(item, settings);
    if (c.stored) prefer(*c.stored);

    client.reconcile();
    EXPECT_EQ(preference(), c.storedAfter);
    EXPECT_EQ(registered(), c.registeredAfter);
    // isEnabled reports the actual registration, which the reconcile has just made match the
    // preference.
    EXPECT_EQ(client.isEnabled(), c.registeredAfter);
  }
}

TEST_F(LoginItemClientTest, TheWizardsToggleStoresThePreferenceAndFollowsIt) {
  client.setEnabled(true);
  EXPECT_EQ(preference(), nlohmann::json(true));
  EXPECT_TRUE(client.isEnabled());

  client.setEnabled(false);
  EXPECT_EQ(preference(), nlohmann::json(false));
  EXPECT_FALSE(client.isEnabled());
  client.reconcile();  // unwanted and not registered: stays so
  EXPECT_FALSE(registered());
}

TEST_F(LoginItemClientTest, ARegistrationThatFailsKeepsThePreferenceAndIsNotReported) {
  // A plain file at the autostart folder's path stops the entry from being written there.
  QFile blocker(folder());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  blocker.close();

  client.setEnabled(true);
  EXPECT_EQ(preference(), nlohmann::json(true));
  // The wish is kept as true, while isEnabled follows the failed registration and reports false.
  EXPECT_FALSE(client.isEnabled());
  client.reconcile();  // tries again, fails again, quietly
  EXPECT_FALSE(client.isEnabled());
}

TEST(URLOpenerClientTest, OpensOnTheMainLoopWithoutHoldingUpTheCaller) {
  auto executor = std::make_shared<QtMainExecutor>();
  std::vector<QUrl> opened;
  bool openedOnMain = false;
  // The lambda stands in for the system opener, recording each URL and which thread it ran on.
  const URLOpenerClient opener = liveURLOpenerClient(executor, [&](const QUrl& url) {
    opened.push_back(url);
    openedOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    return false;  // no application took it: nothing to report
  });
  const auto song = URL::parse("https://trevio.app/songs/42?tab=notes%20%26%20files#top");
  ASSERT_TRUE(song);

  std::atomic<bool> returned = false;
  // open is called off the main thread and must return without waiting for the main loop.
  std::thread background([&] {
    opener.open(*song);
    returned = true;
  });
  background.join();
  EXPECT_TRUE(returned);
  // Nothing has run yet because this thread has not pumped the main loop; the open is only queued.
  EXPECT_TRUE(opened.empty());  // the main loop has not run yet

  // Pumping the loop here runs the queued open on the main thread.
  ASSERT_TRUE(testing::runEventLoopUntil([&] { return !opened.empty(); }));
  EXPECT_TRUE(openedOnMain);
  ASSERT_EQ(opened.size(), 1u);
  // The percent escapes come through unchanged, so the opened URL's encoded form equals the parsed
  // string.
  EXPECT_EQ(opened[0].toEncoded().toStdString(), song->string());
}

}  // namespace
}  // namespace trevio
