// Telemetry start-up and the live analytics client, reporting to a fake analytics and
// crash-reporting host on loopback.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "app/api/EventLog.h"
#include "app/shell/Telemetry.h"
#include "tests/app/shell/TelemetryWorld.h"
#include "tests/support/app/RecordingSystemLog.h"

namespace trevio {
namespace {

using nlohmann::json;
using testing::TelemetryWorld;

// Each case starts from the world's configured values and changes at most the endpoint and the
// analytics key before bootstrapping. It then checks which of the two services came up. For
// example, "an ftp endpoint" keeps the configured analytics key, so analytics is set up while no
// crash-reporting options exist.
TEST(TelemetryStartTest, EachServiceStartsOnlyWhenConfiguredAndNeverUnderTests) {
  struct Case {
    const char* name;
    bool runningTests;
    std::optional<json> dsn;  // none: the world's own
    // This field works as dsn does: nullopt keeps the configured key, a JSON null removes it, and
    // any other value replaces it.
    std::optional<json> analyticsKey;
    bool crashReporting;
    bool analytics;
  };
  const Case cases[] = {
      {"configured", false, std::nullopt, std::nullopt, true, true},
      {"under the test runner", true, std::nullopt, std::nullopt, false, false},
      {"an ftp endpoint", false, "ftp://pk@127.0.0.1/42", std::nullopt, false, true},
      {"an endpoint that is not a string", false, 42, std::nullopt, false, true},
      {"no endpoint", false, json(), std::nullopt, false, true},
      {"an empty analytics key", false, std::nullopt, "", true, false},
      {"no analytics key", false, std::nullopt, json(), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelemetryWorld world;
    json values = world.configured().values();
    // The lambda tells an absent optional apart from a JSON null. Nullopt leaves the configured
    // entry alone, null erases the key so bootstrap finds it missing, and anything else is written
    // in as is, even 42 or an empty string.
    auto replace = [&](const char* key, const std::optional<json>& value) {
      if (!value) return;
      if (value->is_null()) {
        values.erase(key);
      } else {
        values[key] = *value;
      }
    };
    replace("TrevioCrashReportingDSN", c.dsn);
    replace("TrevioAnalyticsKey", c.analyticsKey);
    // The second argument says whether tests are running. With true, neither service starts,
    // although both keys are configured.
    world.telemetry.bootstrap(InfoDictionary(values), c.runningTests);
    EXPECT_EQ(world.crashReporter.options().has_value(), c.crashReporting);
    EXPECT_EQ(world.analytics.isSetUp(), c.analytics);
    // Set-up sends the launch event; nothing else is sent.
    if (c.analytics) EXPECT_EQ(world.events(1).size(), 1u);
    // Settling lets queued telemetry work finish before requests are counted, so an in-flight
    // launch event is included. Exactly one capture POST is expected when analytics started, and
    // none otherwise.
    world.settle();
    EXPECT_EQ(world.service.requestsTo("POST", "/capture/").size(), c.analytics ? 1u : 0u);
  }
}

// The release name is "trevio-macos@", the short version, "+" and the build. When both keys are
// missing, each part falls back to 0, giving "trevio-macos@0+0".
TEST(TelemetryStartTest, TheCrashReporterStartsWithTheReleaseAndPrivacyOptions) {
  struct Case {
    json versions;
    std::string release;
  };
  const Case cases[] = {
      {{{"CFBundleShortVersionString", "2.1.0"}, {"CFBundleVersion", "57"}},
       "trevio-macos@2.1.0+57"},
      {json::object(), "trevio-macos@0+0"},
  };
  for (const auto& c : cases) {
    TelemetryWorld world;
    json values = c.versions;
    values["TrevioCrashReportingDSN"] = world.dsn();
    world.telemetry.bootstrap(InfoDictionary(values), false);
    // The options are compared whole: production environment, no trace sampling, stack traces
    // attached, session tracking on, and no default personal data.
    EXPECT_EQ(world.crashReporter.options(), (CrashReporter::Options{
                                                 .dsn = world.dsn(),
                                                 .releaseName = c.release,
                                                 .environment = "production",
                                                 .tracesSampleRate = 0,
                                                 .attachStacktrace = true,
                                                 .enableAutoSessionTracking = true,
                                                 .sendDefaultPii = false,
                                             }));
    EXPECT_TRUE(world.crashReporter.isStarted());
  }
  // Any value that begins with "http" starts it; one that names no key or project sends
  // nothing.
  TelemetryWorld world;
  // This dictionary holds only an endpoint, with no version keys and no analytics key.
  world.telemetry.bootstrap(InfoDictionary({{"TrevioCrashReportingDSN", "http-not-an-address"}}),
                            false);
  EXPECT_TRUE(world.crashReporter.options().has_value());
  // Options exist but the reporter never starts, because the value names no key or project. A
  // later captureFailure therefore produces no request at all.
  EXPECT_FALSE(world.crashReporter.isStarted());
  world.telemetry.captureFailure("Nothing to send to", std::nullopt, {});
  world.settle();
  EXPECT_TRUE(world.service.requests().empty());
}

// Only the presence of TREVIO_TEST_RUNNER counts, not its value, so an empty value still marks a
// test run. The overload without arguments reads this process's own environment.
TEST(TelemetryStartTest, TheTestRunnerIsKnownByItsVariableWhateverItsValue) {
  QProcessEnvironment environment;
  EXPECT_FALSE(isRunningTests(environment));
  environment.insert("TREVIO_TEST_RUNNER", "");
  EXPECT_TRUE(isRunningTests(environment));
  EXPECT_TRUE(isRunningTests());  // this process runs under the test runner
}

// Every test here begins with a bootstrapped, configured world. anonymousID keeps the distinct id
// that the launch event went out under, so tests can compare later identities against it.
struct AnalyticsClientTest : ::testing::Test {
  void SetUp() override {
    world.telemetry.bootstrap(world.configured(), false);
    // Set-up sends the launch event, after which the default properties are registered.
    const auto opened = world.eventsNamed("Application Opened", 1);
    ASSERT_EQ(opened.size(), 1u);
    anonymousID = opened[0].at("distinct_id").get<std::string>();
  }

  TelemetryWorld world;
  // The world is declared before the client, so it is already constructed when liveAnalyticsClient
  // takes its telemetry. Reversing these fields would hand the client an unconstructed world.
  AnalyticsClient client = liveAnalyticsClient(world.telemetry);
  std::string anonymousID;
};

// Registered super properties join every later event, but an event's own key wins over a super
// property of the same name. The defaults platform and environment are added to each event.
TEST_F(AnalyticsClientTest, EventsCarryTheirPropertiesTheSuperPropertiesAndTheDefaults) {
  client.registerProperties({{"auto_upload_enabled", true}, {"daw", "logic_pro"}});
  client.capture("macos_bounce_detected",
                 {{"daw", "ableton_live"},
                  {"environment", "staging"},
                  {"bpm", std::int64_t{128}},
                  {"duration", 3.5},
                  {"plugins", std::vector<std::string>{"Serum", "Valhalla"}}});
  client.capture("macos_menu_opened", {});

  // The first event is the launch event, sent before registerProperties ran, so it carries only
  // the defaults.
  const auto events = world.events(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].at("event"), "Application Opened");
  EXPECT_EQ(events[0].at("properties"),
            (json{{"platform", "macos"}, {"environment", "production"}}));
  // The event's "environment" of "staging" replaces the default "production", just as its "daw"
  // replaces the registered one.
  EXPECT_EQ(events[1], (json{{"api_key", "phc_test"},
                             {"event", "macos_bounce_detected"},
                             {"distinct_id", anonymousID},
                             {"properties",
                              {{"daw", "ableton_live"},  // the event's own value wins
                               {"environment", "staging"},
                               {"bpm", 128},
                               {"duration", 3.5},
                               {"plugins", {"Serum", "Valhalla"}},
                               {"auto_upload_enabled", true},
                               {"platform", "macos"}}},
                             {"timestamp", "2024-05-01T12:00:00Z"}}));
  // An event sent with no properties of its own gets both super properties plus the defaults.
  EXPECT_EQ(events[2].at("properties"), (json{{"auto_upload_enabled", true},
                                              {"daw", "logic_pro"},
                                              {"platform", "macos"},
                                              {"environment", "production"}}));
  const auto request = world.service.requestsTo("POST", "/capture/").at(1);
  EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
  // Plain captures create no crash reports.
  EXPECT_TRUE(world.reports(0).empty());
}

// identify hands the crash reporter only the id, synchronously, and sends "$identify" linking the
// new id to the anonymous one. identify(nullopt) clears the reporter's user and moves events to a
// fresh anonymous id, different from both earlier ones.
TEST_F(AnalyticsClientTest, IdentifyPassesOnlyTheUsersIdAndNoUserMakesEventsAnonymousAgain) {
  client.identify(SignedInUser{"user-7", "Ada Lovelace", "ada@example.com", 3});
  EXPECT_EQ(world.crashReporter.userID(), "user-7");  // at once, before the analytics call
  client.capture("macos_signed_in", {});
  client.identify(std::nullopt);
  EXPECT_EQ(world.crashReporter.userID(), std::nullopt);
  client.capture("macos_signed_out", {});

  const auto events = world.events(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].at("event"), "$identify");
  EXPECT_EQ(events[1].at("distinct_id"), "user-7");
  EXPECT_EQ(events[1].at("properties").at("$anon_distinct_id"), anonymousID);
  EXPECT_EQ(events[2].at("distinct_id"), "user-7");
  const std::string anonymousAgain = events[3].at("distinct_id");
  EXPECT_NE(anonymousAgain, "user-7");
  EXPECT_NE(anonymousAgain, anonymousID);
  EXPECT_EQ(events[3].at("properties").at("platform"), "macos");  // super properties stay
  // The name and the email must appear in no request body sent to either service.
  for (const auto& request : world.service.requests()) {
    EXPECT_FALSE(request.body.contains("Ada") || request.body.contains("ada@"))
        << request.body.toStdString();
  }
}

// The eventLogBreadcrumbs hook turns each event-log entry into a breadcrumb carrying its category.
// captureFailure produces an error report and no analytics event.
TEST_F(AnalyticsClientTest, AFailureIsOneErrorMessageWithItsBreadcrumbsAndNoEvent) {
  EventLog eventLog(std::make_shared<testing::RecordingSystemLog>());
  eventLog.onEntry = world.telemetry.eventLogBreadcrumbs();
  eventLog.log(EventLog::Category::app, "applicationDidFinishLaunching");
  eventLog.log(EventLog::Category::ableton, "[capture] export of \xff\xfe.wav started");
  client.identify(SignedInUser{"user-7", "Ada", std::nullopt, 0});

  // The error argument overrides an "error" key in the extras. With nullopt, as in the second
  // call, the extras keep their own "error".
  client.captureFailure("macos_upload_failed", "HTTP 500: down",
                        {{"error", "replaced"}, {"daw", "ableton_live"}});
  client.captureFailure("macos_form_failed", std::nullopt, {{"error", "kept"}});

  const auto reports = world.reports(2);
  ASSERT_EQ(reports.size(), 2u);
  const json& report = reports[0];
  EXPECT_EQ(report.at("level"), "error");
  EXPECT_EQ(report.at("message"), (json{{"formatted", "macos_upload_failed"}}));
  EXPECT_EQ(report.at("extra"), (json{{"error", "HTTP 500: down"}, {"daw", "ableton_live"}}));
  // The fingerprint is the failure name alone, so reports group by name whatever their error text.
  EXPECT_EQ(report.at("fingerprint"), (json{"macos_upload_failed"}));
  EXPECT_EQ(report.at("release"), "trevio-macos@2.1.0+57");
  EXPECT_EQ(report.at("environment"), "production");
  EXPECT_EQ(report.at("timestamp"), "2024-05-01T12:00:00Z");
  EXPECT_EQ(report.at("user"), (json{{"id", "user-7"}}));
  EXPECT_EQ(report.at("event_id").get<std::string>().size(), 32u);
  EXPECT_FALSE(report.at("stacktrace").at("frames").empty());
  // Event-log lines became breadcrumbs; bytes that are not UTF-8 did not stop the report.
  EXPECT_EQ(report.at("breadcrumbs").at("values"),
            (json{{{"timestamp", "2024-05-01T12:00:00Z"},
                   {"level", "info"},
                   {"category", "App"},
                   {"message", "applicationDidFinishLaunching"}},
                  {{"timestamp", "2024-05-01T12:00:00Z"},
                   {"level", "info"},
                   {"category", "Ableton"},
                   {"message", "[capture] export of \xEF\xBF\xBD\xEF\xBF\xBD.wav started"}}}));
  EXPECT_EQ(reports[1].at("extra"), (json{{"error", "kept"}}));
  EXPECT_EQ(reports[1].at("fingerprint"), (json{"macos_form_failed"}));

  // The store request targets the project number from the endpoint, and its auth header carries
  // the endpoint's key.
  const auto request = world.service.requestsTo("POST", "/api/42/store/").at(0);
  EXPECT_EQ(
      request.header("X-Sentry-Auth"),
      QByteArray("Sentry sentry_version=7, sentry_client=trevio-desktop/1.0, sentry_key=pk_test"));
  // After settling, only the launch and identify events exist; the two failures added no analytics
  // events.
  world.settle();
  for (const auto& event : world.events(0)) {
    EXPECT_TRUE(event.at("event") == "Application Opened" || event.at("event") == "$identify");
  }
}

TEST_F(AnalyticsClientTest, OnlyTheNewestHundredBreadcrumbsAreKept) {
  for (int i = 0; i < 105; ++i) {
    world.crashReporter.addBreadcrumb(CrashLevel::info, "App", "line " + std::to_string(i));
  }
  const auto crumbs = world.crashReporter.breadcrumbs();
  ASSERT_EQ(crumbs.size(), 100u);
  EXPECT_EQ(crumbs.front().message, "line 5");
  EXPECT_EQ(crumbs.back().message, "line 104");
}

// dispatch queues jobs that run in submission order on a thread other than the main one. Client
// calls made before bootstrap are dropped: they send no request and set no crash-reporter user.
TEST(TelemetryDispatchTest, AnalyticsCallsRunInOrderOffTheMainThreadAndAreIgnoredBeforeSetUp) {
  TelemetryWorld world;
  const auto client = liveAnalyticsClient(world.telemetry);
  std::vector<int> order;
  bool offMain = true;
  for (int i = 0; i < 20; ++i) {
    world.telemetry.dispatch([&, i](TelemetryAnalytics&) {
      order.push_back(i);
      // offMain stays true only if every one of the 20 jobs ran away from the application's main
      // thread.
      offMain = offMain && QThread::currentThread() != QCoreApplication::instance()->thread();
    });
  }
  client.capture("macos_ignored", {{"x", 1}});
  client.registerProperties({{"y", 2}});
  client.identify(SignedInUser{"user-1", "A", std::nullopt, 0});
  client.captureFailure("macos_ignored_failure", std::nullopt, {});
  // Settling drains the queue, so all 20 jobs and the ignored client calls have been processed
  // before the checks.
  world.settle();
  EXPECT_EQ(order.size(), 20u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_TRUE(offMain);
  EXPECT_TRUE(world.service.requests().empty());
  EXPECT_EQ(world.crashReporter.userID(), std::nullopt);
}

}  // namespace
}  // namespace trevio
