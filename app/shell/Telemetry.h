#pragma once

#include <QProcessEnvironment>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/EventLog.h"
#include "app/platform/InfoDictionary.h"
#include "app/platform/SerialQueue.h"
#include "app/shell/CrashReporter.h"
#include "app/shell/ProductAnalytics.h"
#include "core/clients/AnalyticsClient.h"

namespace trevio {

// The analytics backend as the application's own reports reach it.
class TelemetryAnalytics {
 public:
  virtual ~TelemetryAnalytics() = default;
  virtual void identify(const std::string& distinctID) = 0;
  virtual void reset() = 0;
  virtual void capture(const std::string& event, const PlainProperties& properties) = 0;
  virtual void registerProperties(const PlainProperties& properties) = 0;
};

// The one backend: straight calls into the analytics client.
class AnalyticsBackend : public TelemetryAnalytics {
 public:
  explicit AnalyticsBackend(ProductAnalytics& analytics) : analytics_(analytics) {}
  void identify(const std::string& distinctID) override;
  void reset() override;
  void capture(const std::string& event, const PlainProperties& properties) override;
  void registerProperties(const PlainProperties& properties) override;

 private:
  ProductAnalytics& analytics_;
};

// The test runner sets "TREVIO_TEST_RUNNER" (any value, even empty) in the test executables'
// environment.
inline constexpr std::string_view kTestRunnerVariable = "TREVIO_TEST_RUNNER";
bool isRunningTests(const QProcessEnvironment& environment);
// This process's answer, read once.
bool isRunningTests();

// Analytics and crash reporting as the application starts and uses them. Analytics calls run
// one at a time, in order, on the telemetry queue; crash-reporter calls run on the caller's
// thread.
class Telemetry {
 public:
  Telemetry(ProductAnalytics& analytics, CrashReporter& crashReporter, SerialQueue& queue);
  // Waits for the analytics calls already dispatched: they use the analytics client, which may
  // go right after this.
  ~Telemetry();
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // Over the process's analytics client, crash reporter and the queue "app.trevio.telemetry".
  static Telemetry& shared();

  // At launch, on the main thread: starts each service configured in the main information
  // dictionary, nothing under the test runner.
  void bootstrap();
  void bootstrap(const InfoDictionary& info, bool runningTests);

  // Runs `work` on the telemetry queue with the current backend; returns at once.
  void dispatch(std::function<void(TelemetryAnalytics&)> work);
  void capture(std::string event, PlainProperties properties);
  // One error-level message to the crash reporter (none to analytics), on the caller's thread.
  void captureFailure(std::string message, std::optional<std::string> error,
                      PlainProperties properties);

  // The event log's entry hook: each entry becomes an info breadcrumb under its category's
  // label.
  std::function<void(const EventLog::Entry&)> eventLogBreadcrumbs();

  CrashReporter& crashReporter() { return crashReporter_; }
  ProductAnalytics& analytics() { return analytics_; }

  // {"platform": "macos", "environment": "production"}: the super properties registered at
  // start-up, and what the before-send hook adds to an event that lacks them.
  static const PlainProperties& defaultProperties();
  static AnalyticsEvent beforeSend(AnalyticsEvent event);
  static void applyErrorScope(CrashScope& scope, const std::string& message,
                              const std::optional<std::string>& error, PlainProperties properties);
  // "trevio-macos@<short version>+<build>".
  static std::string releaseName(const std::string& shortVersion, const std::string& build);

 private:
  ProductAnalytics& analytics_;
  CrashReporter& crashReporter_;
  SerialQueue& queue_;
  std::mutex backendMutex_;
  std::shared_ptr<TelemetryAnalytics> backend_;
};

// Text, Boolean, integer, double or list of texts, key for key.
PlainProperties plainProperties(const AnalyticsProperties& properties);

// The analytics client of the state machines. `identify` sets the crash reporter's user at
// once, then queues the analytics identity.
AnalyticsClient liveAnalyticsClient(Telemetry& telemetry);

}  // namespace trevio
