#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/runtime/Dependencies.h"

namespace trevio {

// The persisted key–value store behind the small settings: the platform's settings in the
// application, memory in tests and previews. Values travel as JSON so that one store serves
// settings of every type.
class SettingsStore {
 public:
  using Change = std::function<nlohmann::json(const std::optional<nlohmann::json>& current)>;

  virtual ~SettingsStore() = default;

  // The stored value, or nothing when the key was never written.
  virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
  // Reads the value of `key`, stores what `change` makes of it and persists it at once, as one
  // step that no other update of this store interleaves with.
  virtual void update(const std::string& key, const Change& change) = 0;
};

using SettingsStoreRef = std::shared_ptr<SettingsStore>;

class InMemorySettingsStore : public SettingsStore {
 public:
  InMemorySettingsStore() = default;
  explicit InMemorySettingsStore(std::map<std::string, nlohmann::json> values)
      : values_(std::move(values)) {}

  std::optional<nlohmann::json> value(const std::string& key) const override;
  void update(const std::string& key, const Change& change) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, nlohmann::json> values_;
};

// Tests and previews get a fresh store in memory for each setting that does not find one in
// its registry, so nothing they do reaches the user's settings. The application registers the
// live store at start-up.
template <>
struct DependencyKey<SettingsStoreRef> {
  static constexpr std::string_view name = "settingsStore";
  static SettingsStoreRef testValue();
  static SettingsStoreRef previewValue();
};

// While a test store applies a test's expected change to its copy of the state, a setting's
// withLock changes only that copy: the expectation describes the write the reduce step made, it
// does not make it again (a toggle stated as `v = !v` would otherwise undo the real one).
class SharedSettingExpectation {
 public:
  SharedSettingExpectation() { ++depth(); }
  ~SharedSettingExpectation() { --depth(); }
  SharedSettingExpectation(const SharedSettingExpectation&) = delete;
  SharedSettingExpectation& operator=(const SharedSettingExpectation&) = delete;

  static bool active() { return depth() > 0; }

 private:
  static int& depth() {
    thread_local int d = 0;
    return d;
  }
};

// One persisted setting held in a state: not a copy of the stored value, so reading goes to the
// store and a write (only through withLock) is stored at once and survives restarts.
//
// Equality compares the value each copy of the state last saw: when it was built or copied, or
// at its own last write. A store therefore notices a reduce step that wrote the setting (its
// state before the step compares unequal), and a test store asks the test to state the write
// with the same call (`s.flag.withLock([](bool& v) { v = !v; })` in the expected update).
template <class T>
class SharedSetting {
 public:
  // Takes the store from the registry current at construction.
  SharedSetting(std::string key, T defaultValue)
      : SharedSetting(std::move(key), std::move(defaultValue), currentStore()) {}

  SharedSetting(std::string key, T defaultValue, SettingsStoreRef store)
      : key_(std::move(key)), default_(std::move(defaultValue)), store_(std::move(store)) {
    seen_ = get();
  }

  // The persisted value; the default when the key was never written or holds no `T`.
  T get() const { return decode(store_->value(key_)); }

  // Reads, changes and stores the value in one locked step: `change(T&)`.
  template <class Change>
  void withLock(Change&& change) {
    if (SharedSettingExpectation::active()) {
      change(seen_);
      return;
    }
    store_->update(key_, [&](const std::optional<nlohmann::json>& current) {
      T value = decode(current);
      change(value);
      seen_ = value;
      return nlohmann::json(value);
    });
  }

  const std::string& key() const { return key_; }
  const T& lastSeen() const { return seen_; }

  bool operator==(const SharedSetting& other) const {
    return key_ == other.key_ && seen_ == other.seen_;
  }

  friend void to_json(nlohmann::json& json, const SharedSetting& setting) { json = setting.seen_; }

 private:
  T decode(const std::optional<nlohmann::json>& stored) const {
    if (!stored) return default_;
    try {
      return stored->template get<T>();
    } catch (const nlohmann::json::exception&) {
      return default_;
    }
  }

  static SettingsStoreRef currentStore() {
    if (auto* audit = DependencyAudit::current()) audit->note<SettingsStoreRef>();
    return DependencyRegistry::current().get<SettingsStoreRef>();
  }

  std::string key_;
  T default_;
  SettingsStoreRef store_;
  T seen_{};
};

}  // namespace trevio
