/*
 * Wires the process's telemetry together. One bundle, never destroyed, holds the serial queue, the
 * transport that posts over it, the analytics client and crash reporter built on that transport,
 * and the Telemetry facade over all of them; each shared() hands out a member of that bundle.
 * bootstrap starts the crash reporter and analytics only when each is configured. Analytics work
 * goes through dispatch onto the queue, while crash-reporter calls stay on the caller's thread.
 * liveAnalyticsClient adapts the state machines' client onto this facade.
 */
#include "app/shell/Telemetry.h"

#include <QCoreApplication>
#include <QThread>
#include <utility>

#include "core/models/RawValue.h"

namespace trevio {
namespace {

// Never destroyed: the services run until the process ends and are not flushed at exit.
struct SharedTelemetry {
  // Members are built in declaration order, each from those above it, so the queue must stay first
  // and the telemetry last.
  SerialQueue queue{"app.trevio.telemetry", QThread::LowPriority};
  TelemetryTransport transport{queue};
  ProductAnalytics analytics{transport};
  CrashReporter crashReporter{transport};
  Telemetry telemetry{analytics, crashReporter, queue};
};

SharedTelemetry& sharedTelemetry() {
  // The function-local static is initialised once, on the first call through any of the three
  // shared() accessors, under C++'s thread-safe static rule.
  static auto* shared = new SharedTelemetry;
  return *shared;
}

bool onMainThread() {
  const auto* app = QCoreApplication::instance();
  // Before a QCoreApplication exists no thread counts as main, so this answers false.
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

ProductAnalytics& ProductAnalytics::shared() {
  return sharedTelemetry().analytics;
}

CrashReporter& CrashReporter::shared() {
  return sharedTelemetry().crashReporter;
}

Telemetry& Telemetry::shared() {
  return sharedTelemetry().telemetry;
}

// Each backend call forwards unchanged to the ProductAnalytics it was built over.
void AnalyticsBackend::identify(const std::string& distinctID) {
  analytics_.identify(distinctID);
}

void AnalyticsBackend::reset() {
  analytics_.reset();
}

void AnalyticsBackend::capture(const std::string& event, const PlainProperties& properties) {
  analytics_.capture(event, properties);
}

void AnalyticsBackend::registerProperties(const PlainProperties& properties) {
  analytics_.registerProperties(properties);
}

bool isRunningTests(const QProcessEnvironment& environment) {
  // Presence alone decides, so an empty value still marks a test run.
  return environment.contains(QString::fromUtf8(
      kTestRunnerVariable.data(), static_cast<qsizetype>(kTestRunnerVariable.size())));
}

bool isRunningTests() {
  // The environment is read on the first call only; later changes in this process are not seen.
  static const bool running = isRunningTests(QProcessEnvironment::systemEnvironment());
  return running;
}

Telemetry::Telemetry(ProductAnalytics& analytics, CrashReporter& crashReporter, SerialQueue& queue)
    : analytics_(analytics), crashReporter_(crashReporter), queue_(queue) {}

Telemetry::~Telemetry() {
  // An empty job run synchronously returns only after every job posted before it has run.
  queue_.sync([] {});
}

void Telemetry::bootstrap() {
  bootstrap(InfoDictionary::main(), isRunningTests());
}

void Telemetry::bootstrap(const InfoDictionary& info, bool runningTests) {
  if (runningTests) return;
  const std::string shortVersion = info.shortVersion();
  const std::string build = info.build();

  // Any other value, or no value, leaves the crash reporter unstarted, while analytics below may
  // still be set up.
  if (const auto dsn = info.string(InfoDictionary::kCrashReportingDSN);
      dsn && dsn->starts_with("http")) {
    crashReporter_.start({
        .dsn = *dsn,
        .releaseName = releaseName(shortVersion, build),
        .environment = "production",
        .tracesSampleRate = 0,
        .attachStacktrace = true,
        .enableAutoSessionTracking = true,
        .sendDefaultPii = false,
    });
  }

  const auto key = info.string(InfoDictionary::kAnalyticsKey);
  // A missing or empty key skips analytics entirely, including the default properties registered
  // at the end.
  if (!key || key->empty()) return;
  // value_or applies only when the key is absent; a present but empty host is used as it is.
  const std::string host = info.string(InfoDictionary::kAnalyticsHost)
                               .value_or(std::string(ProductAnalytics::kDefaultHost));
  analytics_.setup({
      .projectKey = *key,
      .host = QUrl(QString::fromStdString(host)),
      .captureApplicationLifecycleEvents = true,
      .beforeSend = &Telemetry::beforeSend,
  });
  // Registration goes through the queue like every analytics call, so it runs before any capture
  // dispatched after bootstrap returns.
  dispatch([](TelemetryAnalytics& backend) { backend.registerProperties(defaultProperties()); });
}

void Telemetry::dispatch(std::function<void(TelemetryAnalytics&)> work) {
  // The backend is created on the first dispatch and reused after that. The lock lets any thread
  // dispatch, and the job holds its own shared_ptr copy rather than reading backend_.
  std::shared_ptr<TelemetryAnalytics> backend;
  {
    std::lock_guard lock(backendMutex_);
    if (!backend_) backend_ = std::make_shared<AnalyticsBackend>(analytics_);
    backend = backend_;
  }
  queue_.post([backend = std::move(backend), work = std::move(work)] {
    // Debug builds check that analytics work never runs on the main thread.
    Q_ASSERT(!onMainThread());
    work(*backend);
  });
}

void Telemetry::capture(std::string event, PlainProperties properties) {
  dispatch([event = std::move(event), properties = std::move(properties)](
               TelemetryAnalytics& backend) { backend.capture(event, properties); });
}

void Telemetry::captureFailure(std::string message, std::optional<std::string> error,
                               PlainProperties properties) {
  crashReporter_.captureMessage(message, [&](CrashScope& scope) {
    // applyErrorScope also uses the message as the fingerprint, so every failure with the same
    // text shares one fingerprint.
    applyErrorScope(scope, message, error, std::move(properties));
  });
}

std::function<void(const EventLog::Entry&)> Telemetry::eventLogBreadcrumbs() {
  // The hook keeps the crash reporter's address, so it must not outlive this Telemetry.
  return [crash = &crashReporter_](const EventLog::Entry& entry) {
    crash->addBreadcrumb(CrashLevel::info, std::string(rawValue(entry.category)), entry.message);
  };
}

const PlainProperties& Telemetry::defaultProperties() {
  static const PlainProperties properties = {{"platform", "macos"}, {"environment", "production"}};
  return properties;
}

AnalyticsEvent Telemetry::beforeSend(AnalyticsEvent event) {
  // emplace leaves existing keys alone: an event already carrying "environment" keeps its own
  // value and gains only "platform".
  for (const auto& [key, value] : defaultProperties()) event.properties.emplace(key, value);
  return event;
}

void Telemetry::applyErrorScope(CrashScope& scope, const std::string& message,
                                const std::optional<std::string>& error,
                                PlainProperties properties) {
  scope.level = CrashLevel::error;
  // The error text overwrites any caller property that is also named "error".
  if (error) properties["error"] = *error;
  scope.extras = std::move(properties);
  scope.fingerprint = {message};
}

std::string Telemetry::releaseName(const std::string& shortVersion, const std::string& build) {
  return "trevio-macos@" + shortVersion + "+" + build;
}

PlainProperties plainProperties(const AnalyticsProperties& properties) {
  PlainProperties plain;
  for (const auto& [key, value] : properties) {
    // Whichever kind a property holds, its wrapped value is converted to JSON.
    plain[key] = std::visit([](const auto& v) { return nlohmann::json(v.value); }, value.value);
  }
  return plain;
}

AnalyticsClient liveAnalyticsClient(Telemetry& telemetry) {
  AnalyticsClient client;
  client.capture = [t = &telemetry](std::string event, AnalyticsProperties properties) {
    t->capture(std::move(event), plainProperties(properties));
  };
  client.registerProperties = [t = &telemetry](AnalyticsProperties properties) {
    // The conversion happens on the caller's thread; only the plain properties travel to the
    // queue.
    t->dispatch([plain = plainProperties(properties)](TelemetryAnalytics& backend) {
      backend.registerProperties(plain);
    });
  };
  client.captureFailure = [t = &telemetry](std::string failure, std::optional<std::string> message,
                                           AnalyticsProperties properties) {
    t->captureFailure(std::move(failure), std::move(message), plainProperties(properties));
  };
  client.identify = [t = &telemetry](std::optional<SignedInUser> user) {
    // A null user clears the crash reporter's user and resets the analytics identity. The reset
    // waits its turn on the queue behind earlier captures.
    t->crashReporter().setUser(user ? std::optional(user->id) : std::nullopt);
    if (user) {
      t->dispatch([id = user->id](TelemetryAnalytics& backend) { backend.identify(id); });
    } else {
      t->dispatch([](TelemetryAnalytics& backend) { backend.reset(); });
    }
  };
  return client;
}

}  // namespace trevio
