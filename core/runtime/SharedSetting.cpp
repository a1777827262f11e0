/*
 * Keeps settings in a mutex-guarded map, so value and update never interleave; each test or
 * preview store starts empty.
 */
#include "core/runtime/SharedSetting.h"

namespace trevio {

std::optional<nlohmann::json> InMemorySettingsStore::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void InMemorySettingsStore::update(const std::string& key, const Change& change) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  const std::optional<nlohmann::json> current =
      it == values_.end() ? std::nullopt : std::optional<nlohmann::json>(it->second);
  // The change runs while the lock is held, so it must not call back into this store.
  values_[key] = change(current);
}

SettingsStoreRef DependencyKey<SettingsStoreRef>::testValue() {
  return std::make_shared<InMemorySettingsStore>();
}
SettingsStoreRef DependencyKey<SettingsStoreRef>::previewValue() {
  return std::make_shared<InMemorySettingsStore>();
}

}  // namespace trevio
