#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace trevio {

// The application's information dictionary: the version, the telemetry endpoints and the
// update feed. It ships inside the executable as the resource ":/Info.json" (a JSON object);
// an environment variable "TREVIO_INFO_<key>" replaces the value of <key> with its text, so a
// packager or a launcher supplies the private keys without touching the source.
class InfoDictionary {
 public:
  static constexpr std::string_view kShortVersion = "CFBundleShortVersionString";
  static constexpr std::string_view kBuild = "CFBundleVersion";
  static constexpr std::string_view kCrashReportingDSN = "TrevioCrashReportingDSN";
  static constexpr std::string_view kAnalyticsKey = "TrevioAnalyticsKey";
  static constexpr std::string_view kAnalyticsHost = "TrevioAnalyticsHost";
  static constexpr std::string_view kUpdateFeedURL = "TrevioUpdateFeedURL";
  static constexpr std::string_view kUpdaterToken = "TrevioUpdaterToken";
  static constexpr std::string_view kEnvironmentPrefix = "TREVIO_INFO_";

  InfoDictionary() = default;
  // `values` must be a JSON object; anything else makes an empty dictionary.
  explicit InfoDictionary(nlohmann::json values);

  // The shipped dictionary with this process's overrides, read on first use.
  static const InfoDictionary& main();
  // `json` that is not a JSON object counts as an empty dictionary.
  static InfoDictionary load(const QByteArray& json, const QProcessEnvironment& environment);

  // The value of `key` when it is a string.
  std::optional<std::string> string(std::string_view key) const;
  const nlohmann::json& values() const { return values_; }

  // The short version and the build, "0" for each when absent or not a string.
  std::string shortVersion() const;
  std::string build() const;

 private:
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace trevio
