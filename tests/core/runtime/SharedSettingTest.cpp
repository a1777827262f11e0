// Persisted settings held in a state: reads go to the store, locked writes persist at once,
// and a write made by a reduce step is visible to observers and to the test store.
#include "core/runtime/SharedSetting.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Store.h"
#include "core/runtime/TestStore.h"

namespace trevio {
namespace {

// A state machine with the shape of the root's automatic-upload switch.
struct ToggleFeature {
  struct State {
    SharedSetting<bool> enabled{"autoUploadEnabled", true};
    bool operator==(const State&) const = default;
  };
  struct Action {
    bool operator==(const Action&) const = default;
  };
  Effect<Action> reduce(State& state, const Action&) const {
    state.enabled.withLock([](bool& v) { v = !v; });
    return Effect<Action>::none();
  }
};

// The start-up check also covers the settings store a state's settings are built on.
TEST(SharedSetting, AStateBuiltUnderTheAuditNeedsTheSettingsStore) {
  DependencyAudit audit;
  const ToggleFeature::State state;
  EXPECT_EQ(audit.missingLiveValues(DependencyRegistry()),
            std::vector<std::string>{"settingsStore"});
  DependencyRegistry registry;
  registry.set(SettingsStoreRef(std::make_shared<InMemorySettingsStore>()));
  EXPECT_EQ(audit.missingLiveValues(registry), std::vector<std::string>{});
}

TEST(SharedSetting, ReadsThePersistedValueAndWritesAtOnce) {
  auto store = std::make_shared<InMemorySettingsStore>();
  SharedSetting<bool> setting("autoUploadEnabled", true, store);
  EXPECT_TRUE(setting.get());
  EXPECT_FALSE(store->value("autoUploadEnabled"));  // a default is not written

  SharedSetting<bool> other("autoUploadEnabled", true, store);
  other.withLock([](bool& v) { v = false; });
  EXPECT_EQ(store->value("autoUploadEnabled"), nlohmann::json(false));
  EXPECT_FALSE(setting.get());  // not a copy: the first one reads the stored value too

  // The next launch starts from what was stored.
  const auto relaunched = withDependencies(
      [&] {
        DependencyRegistry r;
        r.set<SettingsStoreRef>(store);
        return r;
      }(),
      [] { return ToggleFeature::State(); });
  EXPECT_FALSE(relaunched.enabled.get());
}

TEST(SharedSetting, AValueOfAnotherTypeReadsAsTheDefault) {
  auto store = std::make_shared<InMemorySettingsStore>(
      std::map<std::string, nlohmann::json>{{"autoUploadEnabled", "yes"}});
  EXPECT_TRUE(SharedSetting<bool>("autoUploadEnabled", true, store).get());
}

TEST(SharedSetting, LockedUpdatesFromManyThreadsLoseNothing) {
  auto store = std::make_shared<InMemorySettingsStore>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([store] {
      SharedSetting<int> counter("counter", 0, store);
      for (int i = 0; i < 500; ++i) counter.withLock([](int& v) { ++v; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(SharedSetting<int>("counter", 0, store).get(), 2000);
}

TEST(SharedSetting, AReduceStepThatWritesIsAChangeOfState) {
  auto settings = std::make_shared<InMemorySettingsStore>();
  DependencyRegistry registry;
  registry.set<SettingsStoreRef>(settings);
  auto initial = withDependencies(registry, [] { return ToggleFeature::State(); });

  Store<ToggleFeature> store(initial, std::make_shared<ManualExecutor>(), registry);
  int changes = 0;
  store.observe([&](const ToggleFeature::State&) { ++changes; });
  store.send({});
  EXPECT_EQ(changes, 1);
  EXPECT_NE(store.state(), initial);

  // The test states the same toggle; it describes the write without making it again.
  settings = std::make_shared<InMemorySettingsStore>();
  registry.set<SettingsStoreRef>(settings);
  initial = withDependencies(registry, [] { return ToggleFeature::State(); });
  TestStore<ToggleFeature> test(initial, [&](DependencyRegistry& r) { r = registry; });
  test.send({}, [](ToggleFeature::State& s) { s.enabled.withLock([](bool& v) { v = !v; }); });
  EXPECT_EQ(settings->value("autoUploadEnabled"), nlohmann::json(false));
  test.send({}, [](ToggleFeature::State& s) { s.enabled.withLock([](bool& v) { v = !v; }); });
  EXPECT_EQ(settings->value("autoUploadEnabled"), nlohmann::json(true));
}

TEST(SharedSetting, ATestThatForgetsTheWriteFails) {
  IssueCollector issues;
  {
    TestStore<ToggleFeature> test(ToggleFeature::State{});
    test.send({});
  }
  ASSERT_EQ(issues.messages().size(), 1u);
  EXPECT_NE(issues.messages()[0].find("differs from the expected state"), std::string::npos);
}

}  // namespace
}  // namespace trevio
