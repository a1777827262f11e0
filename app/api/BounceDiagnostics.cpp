/*
 * Converts BounceDiagnostics to and from JSON under either of two key spellings, and renders the
 * compact snake_case text sent with imports. One template writes the fields for both
 * nlohmann::json and nlohmann::ordered_json. Decode reads the same spellings back, so encode and
 * decode must be given the same Keys value.
 */
#include "app/api/BounceDiagnostics.h"

#include <nlohmann/json.hpp>

#include "app/api/JSONReading.h"

namespace trevio {
namespace {

// Example: Keys::snakeCase with ("liveRunning", "live_running") gives "live_running".
const char* key(BounceDiagnostics::Keys keys, const char* fieldName, const char* snakeCase) {
  return keys == BounceDiagnostics::Keys::fieldNames ? fieldName : snakeCase;
}

// Both JSON flavours: plain (sorted keys) for the history file, ordered for the import text.
template <class Json>
Json encodeAs(const BounceDiagnostics& d, BounceDiagnostics::Keys k) {
  Json out = Json::object();
  out[key(k, "liveRunning", "live_running")] = d.liveRunning;
  // Absent optionals are skipped rather than written as null, and decode reads them back as
  // absent.
  if (d.liveVersion) out[key(k, "liveVersion", "live_version")] = *d.liveVersion;
  out[key(k, "bridgeResponded", "bridge_responded")] = d.bridgeResponded;
  if (d.loadedScriptVersion) {
    out[key(k, "loadedScriptVersion", "loaded_script_version")] = *d.loadedScriptVersion;
  }
  if (d.installedScriptVersion) {
    out[key(k, "installedScriptVersion", "installed_script_version")] = *d.installedScriptVersion;
  }
  out[key(k, "restartNeeded", "restart_needed")] = d.restartNeeded;
  out[key(k, "capturedBpm", "captured_bpm")] = d.capturedBpm;
  out[key(k, "capturedKey", "captured_key")] = d.capturedKey;
  out[key(k, "capturedPlugins", "captured_plugins")] = d.capturedPlugins;
  out[key(k, "metadataSource", "metadata_source")] = d.metadataSource;
  return out;
}

}  // namespace

// Plain nlohmann::json keeps object keys sorted, so this output lists them alphabetically whatever
// order encodeAs writes them in.
nlohmann::json BounceDiagnostics::encode(Keys keys) const {
  return encodeAs<nlohmann::json>(*this, keys);
}

// The arguments follow the struct's member order, as aggregate initialisation needs. Six bools and
// metadataSource use the required readers, and the three optionals use the optional ones.
BounceDiagnostics BounceDiagnostics::decode(const nlohmann::json& object, Keys k) {
  using namespace jsonreading;
  const auto& o = jsonreading::object(object, "diagnostics");
  return BounceDiagnostics{
      requiredBool(o, key(k, "liveRunning", "live_running")),
      optionalString(o, key(k, "liveVersion", "live_version")),
      requiredBool(o, key(k, "bridgeResponded", "bridge_responded")),
      optionalInteger(o, key(k, "loadedScriptVersion", "loaded_script_version")),
      optionalInteger(o, key(k, "installedScriptVersion", "installed_script_version")),
      requiredBool(o, key(k, "restartNeeded", "restart_needed")),
      requiredBool(o, key(k, "capturedBpm", "captured_bpm")),
      requiredBool(o, key(k, "capturedKey", "captured_key")),
      requiredBool(o, key(k, "capturedPlugins", "captured_plugins")),
      requiredString(o, key(k, "metadataSource", "metadata_source")),
  };
}

std::optional<std::string> diagnosticsJSONString(const BounceDiagnostics& diagnostics) {
  try {
    // ordered_json keeps the keys in insertion order, with live_running first, and dump() with no
    // indent gives the compact form.
    return encodeAs<nlohmann::ordered_json>(diagnostics, BounceDiagnostics::Keys::snakeCase).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8
  }
}

}  // namespace trevio
