#pragma once

#include <QUrl>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/TelemetryTransport.h"
#include "core/runtime/Dependencies.h"

namespace trevio {

// Property values as the telemetry services take them: texts, Booleans, integers, doubles and
// lists of texts.
using PlainProperties = std::map<std::string, nlohmann::json>;

// One analytics event on its way out.
struct AnalyticsEvent {
  std::string name;
  PlainProperties properties;

  bool operator==(const AnalyticsEvent&) const = default;
};

// The product-analytics client: events with properties, super properties and the identified
// person, sent through the telemetry transport to the capture endpoint of the configured host
// ("<host>/capture/", the project key in each event). Every call before set-up is ignored.
// Any thread.
class ProductAnalytics {
 public:
  struct Configuration {
    std::string projectKey;
    QUrl host;
    // Captures "Application Opened" once, at set-up.
    bool captureApplicationLifecycleEvents = false;
    // Sees every event last, after the super properties were added; what it answers is sent.
    std::function<AnalyticsEvent(AnalyticsEvent)> beforeSend;
  };

  static constexpr std::string_view kDefaultHost = "https://us.i.posthog.com";

  explicit ProductAnalytics(TelemetryTransport& transport,
                            DateGenerator now = DependencyKey<DateGenerator>::liveValue());

  // The process's instance, on the shared telemetry queue.
  static ProductAnalytics& shared();

  // Only the first set-up counts.
  void setup(Configuration configuration);
  bool isSetUp() const;

  void capture(std::string event, PlainProperties properties);
  // Adds or replaces super properties; an event's own property of the same name wins.
  void registerProperties(PlainProperties properties);
  // Later events belong to `distinctID`.
  void identify(std::string distinctID);
  // Later events are anonymous again, under a new anonymous id. Super properties stay.
  void reset();

 private:
  // With the lock held; the body to post, or none before set-up.
  std::optional<TelemetryTransport::Post> prepare(AnalyticsEvent event);

  TelemetryTransport& transport_;
  DateGenerator now_;
  mutable std::mutex mutex_;
  std::optional<Configuration> configuration_;
  PlainProperties superProperties_;
  std::string anonymousID_;
  std::optional<std::string> identifiedID_;
};

}  // namespace trevio
