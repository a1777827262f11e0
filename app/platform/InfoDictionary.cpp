/*
 * Builds the application's information dictionary from the JSON resource compiled into the
 * executable, then lays the prefixed environment variables over it. main loads it once, on first
 * use, and hands out the same instance afterwards. A missing or malformed resource still yields a
 * dictionary holding only the overrides.
 */
#include "app/platform/InfoDictionary.h"

#include <QFile>
#include <utility>

#include "core/models/JSONParse.h"

// The resource lives in a static library: naming its initialiser keeps it linked in.
static void initInfoResource() {
  Q_INIT_RESOURCE(info);
}

namespace trevio {

InfoDictionary::InfoDictionary(nlohmann::json values) {
  // Anything but an object leaves values_ as the default empty object.
  if (values.is_object()) values_ = std::move(values);
}

const InfoDictionary& InfoDictionary::main() {
  // A function-local static is initialised once, even when several threads call main at the same
  // time.
  static const InfoDictionary info = [] {
    initInfoResource();
    QFile file(":/Info.json");
    // An unreadable resource gives empty bytes, which parse to nothing and leave only the
    // overrides.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return load(bytes, QProcessEnvironment::systemEnvironment());
  }();
  return info;
}

InfoDictionary InfoDictionary::load(const QByteArray& json,
                                    const QProcessEnvironment& environment) {
  nlohmann::json values = parseJSONOrDiscarded(json.begin(), json.end());
  if (!values.is_object()) values = nlohmann::json::object();
  const QString prefix = QString::fromUtf8(kEnvironmentPrefix.data(),
                                           static_cast<qsizetype>(kEnvironmentPrefix.size()));
  for (const QString& name : environment.keys()) {
    // Names without the prefix, and the bare prefix itself, are skipped.
    // "TREVIO_INFO_TrevioAnalyticsHost" sets the key TrevioAnalyticsHost, always to a string,
    // replacing whatever type the JSON held.
    if (!name.startsWith(prefix) || name.size() == prefix.size()) continue;
    values[name.mid(prefix.size()).toStdString()] = environment.value(name).toStdString();
  }
  return InfoDictionary(std::move(values));
}

std::optional<std::string> InfoDictionary::string(std::string_view key) const {
  const auto it = values_.find(key);
  // A key holding a number or any other non-string counts as absent.
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string InfoDictionary::shortVersion() const {
  return string(kShortVersion).value_or("0");
}

std::string InfoDictionary::build() const {
  return string(kBuild).value_or("0");
}

}  // namespace trevio
