#pragma once

#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/SharedSetting.h"

class QSettings;

namespace trevio {

// The application's user defaults on QSettings: one INI file, each value kept as its JSON
// text so that every type comes back as it was written (an INI file would hand a Boolean
// back as the word "true"). Any thread; every update is written to the file at once.
class QSettingsStore : public SettingsStore {
 public:
  explicit QSettingsStore(const QString& path);
  ~QSettingsStore() override;

  // "trevio-macos/settings.ini" in the per-user configuration folder ($XDG_CONFIG_HOME, else
  // ~/.config).
  static QString standardPath();

  std::optional<nlohmann::json> value(const std::string& key) const override;
  void update(const std::string& key, const Change& change) override;

 private:
  std::optional<nlohmann::json> read(const std::string& key) const;

  mutable std::mutex mutex_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace trevio
