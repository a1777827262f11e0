// The user defaults on QSettings and the information dictionary.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <thread>
#include <vector>

#include "app/platform/InfoDictionary.h"
#include "app/platform/QSettingsStore.h"

namespace trevio {
namespace {

// Each test gets a fresh temporary directory, so stores never share a file; path() names a file
// inside a "trevio-macos" subfolder that nothing has created when a store is first opened on it.
struct QSettingsStoreTest : ::testing::Test {
  QString path() const { return dir.filePath("trevio-macos/settings.ini"); }
  // Writes go through update() with a function that ignores the current value and returns the new
  // one, so a plain set is just an update that discards what was there.
  static void put(SettingsStore& store, const std::string& key, nlohmann::json value) {
    store.update(key, [&](const std::optional<nlohmann::json>&) { return value; });
  }
  QTemporaryDir dir;
};

TEST_F(QSettingsStoreTest, EveryValueComesBackAsWrittenAfterARestart) {
  const std::vector<std::pair<std::string, nlohmann::json>> values = {
      {"launchAtLogin", true},
      {"autoUploadEnabled", false},
      {"restartAlertShownForVersion", 7},
      {"ratio", 0.25},
      {"trevio.daemonId", "A1B2-C3"},
      {"quoted", "say \"hi\", then = ; go"},
      {"list", nlohmann::json::array({1, "two", false})},
      {"object", {{"a", 1}, {"b", {1, 2}}}},
  };
  {
    // The store lives only in this block, so the checks below read what reached the file rather
    // than anything the first instance still holds in memory.
    QSettingsStore store(path());
    EXPECT_EQ(store.value("launchAtLogin"), std::nullopt);
    // The values cover booleans, an integer, a fraction, strings with quotes, commas, "=" and ";",
    // an array and a nested object, each of which must come back unchanged.
    for (const auto& [key, value] : values) put(store, key, value);
  }
  QSettingsStore reopened(path());
  for (const auto& [key, value] : values) EXPECT_EQ(reopened.value(key), value) << key;
  EXPECT_EQ(reopened.value("never written"), std::nullopt);
}

// The file is written by hand in INI form; the test expects "true" to come back as a JSON boolean,
// while "Ada", which is not valid JSON, comes back as a string.
TEST_F(QSettingsStoreTest, AValueEditedByHandIsReadAsItsText) {
  QDir().mkpath(dir.filePath("trevio-macos"));
  QFile file(path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[General]\nlaunchAtLogin=true\nname=Ada\n");
  file.close();
  QSettingsStore store(path());
  EXPECT_EQ(store.value("launchAtLogin"), nlohmann::json(true));
  EXPECT_EQ(store.value("name"), nlohmann::json("Ada"));
}

// Four threads each add one 50 times, so the count must reach 4 × 50 = 200; the first update sees
// no value and writes 1, and any lost read-modify-write would leave it short.
TEST_F(QSettingsStoreTest, UpdatesFromManyThreadsLoseNothing) {
  QSettingsStore store(path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        store.update("count", [](const std::optional<nlohmann::json>& current) {
          return nlohmann::json(current ? current->get<int>() + 1 : 1);
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A new store on the same path reads the count, so the total must have reached the file.
  EXPECT_EQ(QSettingsStore(path()).value("count"), nlohmann::json(200));
}

// Variables named TREVIO_INFO_ plus a key replace or add that key, even with an empty value; the
// bare prefix names no key and is ignored, as is HOME.
TEST(InfoDictionaryTest, TheEnvironmentReplacesShippedValues) {
  QProcessEnvironment environment;
  environment.insert("TREVIO_INFO_TrevioUpdaterToken", "ghp_secret");
  environment.insert("TREVIO_INFO_TrevioAnalyticsHost", "");
  environment.insert("TREVIO_INFO_", "no key");
  environment.insert("HOME", "/home/ada");
  const InfoDictionary info = InfoDictionary::load(
      R"({"CFBundleShortVersionString": "1.4.0", "CFBundleVersion": 88,
          "TrevioUpdaterToken": "__SET_BEFORE_BUILDING__"})",
      environment);
  EXPECT_EQ(info.values(), (nlohmann::json{{"CFBundleShortVersionString", "1.4.0"},
                                           {"CFBundleVersion", 88},
                                           {"TrevioUpdaterToken", "ghp_secret"},
                                           {"TrevioAnalyticsHost", ""}}));
  EXPECT_EQ(info.shortVersion(), "1.4.0");
  // CFBundleVersion is the number 88, not a string, so build() falls back to "0".
  EXPECT_EQ(info.build(), "0");  // not a string
  EXPECT_EQ(info.string("TrevioAnalyticsHost"), "");
  EXPECT_EQ(info.string("TrevioAnalyticsKey"), std::nullopt);

  // Empty text, a JSON array and malformed JSON all load as an empty object with shortVersion()
  // "0".
  for (const char* broken : {"", "[1, 2]", "{not json"}) {
    const InfoDictionary empty = InfoDictionary::load(broken, {});
    EXPECT_EQ(empty.values(), nlohmann::json::object()) << broken;
    EXPECT_EQ(empty.shortVersion(), "0");
  }
}

// Reads the dictionary that ships: both versions must be set, the analytics key empty or absent,
// the crash reporting DSN not an http address, and the updater token still the shipped text.
TEST(InfoDictionaryTest, TheShippedDictionaryConfiguresNoTelemetryAndNoUpdaterToken) {
  const InfoDictionary& info = InfoDictionary::main();
  EXPECT_NE(info.shortVersion(), "0");
  EXPECT_NE(info.build(), "0");
  EXPECT_EQ(info.string(InfoDictionary::kAnalyticsKey).value_or(""), "");
  EXPECT_FALSE(info.string(InfoDictionary::kCrashReportingDSN).value_or("").starts_with("http"));
  EXPECT_EQ(info.string(InfoDictionary::kUpdaterToken), "__SET_BEFORE_BUILDING__");
}

}  // namespace
}  // namespace trevio
