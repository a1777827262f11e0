/*
 * Builds capture requests for product analytics under one mutex and hands them to the telemetry
 * transport only after releasing it. Each event gets the super properties, then passes through
 * beforeSend. It is sent under the identified id, or else under the per-instance anonymous id.
 */
#include "app/shell/ProductAnalytics.h"

#include <utility>

#include "app/api/ExportHistory.h"
#include "core/models/UUID.h"

namespace trevio {
namespace {

std::string newAnonymousID() {
  return UUID::random().uuidString();
}

QUrl captureURL(QUrl host) {
  QString path = host.path();
  while (path.endsWith('/')) path.chop(1);
  host.setPath(path + "/capture/");
  return host;
}

}  // namespace

ProductAnalytics::ProductAnalytics(TelemetryTransport& transport, DateGenerator now)
    : transport_(transport), now_(std::move(now)), anonymousID_(newAnonymousID()) {}

void ProductAnalytics::setup(Configuration configuration) {
  {
    std::lock_guard lock(mutex_);
    if (configuration_) return;
    configuration_ = std::move(configuration);
    if (!configuration_->captureApplicationLifecycleEvents) return;
  }
  // Called after the lock is released, since capture takes the same non-recursive mutex.
  capture("Application Opened", {});
}

bool ProductAnalytics::isSetUp() const {
  std::lock_guard lock(mutex_);
  return configuration_.has_value();
}

std::optional<TelemetryTransport::Post> ProductAnalytics::prepare(AnalyticsEvent event) {
  if (!configuration_) return std::nullopt;
  // emplace leaves an existing key alone, which is how an event's own property wins over a super
  // property of the same name.
  for (const auto& [key, value] : superProperties_) event.properties.emplace(key, value);
  if (configuration_->beforeSend) event = configuration_->beforeSend(std::move(event));
  const nlohmann::json body = {
      {"api_key", configuration_->projectKey},
      {"event", event.name},
      {"distinct_id", identifiedID_.value_or(anonymousID_)},
      {"properties", event.properties},
      {"timestamp", iso8601(now_())},
  };
  return TelemetryTransport::Post{
      captureURL(configuration_->host), TelemetryTransport::jsonBody(body), {}};
}

void ProductAnalytics::capture(std::string event, PlainProperties properties) {
  std::unique_lock lock(mutex_);
  auto post = prepare({std::move(event), std::move(properties)});
  // The transport is called without the lock, so a slow or re-entrant send does not run under the
  // mutex.
  lock.unlock();
  if (post) transport_.send(std::move(*post));
}

void ProductAnalytics::registerProperties(PlainProperties properties) {
  std::lock_guard lock(mutex_);
  if (!configuration_) return;
  for (auto& [key, value] : properties) superProperties_[key] = std::move(value);
}

void ProductAnalytics::identify(std::string distinctID) {
  std::unique_lock lock(mutex_);
  if (!configuration_) return;
  const std::string previous = identifiedID_.value_or(anonymousID_);
  identifiedID_ = std::move(distinctID);
  // The id in use before this call, anonymous or an earlier identified one, goes out as
  // $anon_distinct_id. The event itself is already sent under the new id.
  auto post = prepare({"$identify", {{"$anon_distinct_id", previous}}});
  lock.unlock();
  if (post) transport_.send(std::move(*post));
}

void ProductAnalytics::reset() {
  std::lock_guard lock(mutex_);
  if (!configuration_) return;
  identifiedID_.reset();
  // A fresh random id, so events after the reset are not linked to the earlier anonymous ones.
  anonymousID_ = newAnonymousID();
}

}  // namespace trevio
