/*
 * Stores settings as JSON text in an INI file through QSettings: update writes each value's dump
 * and syncs at once, and read parses it back, returning text that does not parse as a JSON string.
 * value and update both hold mutex_, so an update's read, change and write happen as one step.
 */
#include "app/platform/QSettingsStore.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "core/models/JSONParse.h"

namespace trevio {

QSettingsStore::QSettingsStore(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

QSettingsStore::~QSettingsStore() = default;

QString QSettingsStore::standardPath() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir(config).filePath("trevio-macos/settings.ini");
}

// Expects mutex_ held by the caller; a key with no stored value gives std::nullopt.
std::optional<nlohmann::json> QSettingsStore::read(const std::string& key) const {
  const QVariant stored = settings_->value(QString::fromStdString(key));
  if (!stored.isValid()) return std::nullopt;
  const std::string text = stored.toString().toStdString();
  nlohmann::json value = parseJSONOrDiscarded(text);
  // Not written by this store (edited by hand): the text itself.
  if (value.is_discarded()) return nlohmann::json(text);
  return value;
}

std::optional<nlohmann::json> QSettingsStore::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return read(key);
}

void QSettingsStore::update(const std::string& key, const Change& change) {
  std::lock_guard lock(mutex_);
  // For a missing key, change receives std::nullopt and decides the first value.
  const nlohmann::json next = change(read(key));
  settings_->setValue(QString::fromStdString(key), QString::fromStdString(next.dump()));
  settings_->sync();
}

}  // namespace trevio
