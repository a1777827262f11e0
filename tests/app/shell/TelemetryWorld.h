#pragma once

#include <QThread>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/platform/InfoDictionary.h"
#include "app/platform/SerialQueue.h"
#include "app/shell/Telemetry.h"
#include "tests/support/app/EventLoop.h"
#include "tests/support/app/FakeWebService.h"

namespace trevio::testing {

// Telemetry of the test's own (queue, transport, analytics client and crash reporter, with a
// fixed clock) reporting to a fake analytics and crash-reporting host on loopback.
struct TelemetryWorld {
  static constexpr Date kNoon{1'714'564'800.0};  // 2024-05-01T12:00:00Z

  TelemetryWorld() {
    service.start();
    service.script("POST", "/capture/", ScriptedReply::json(200, {{"status", 1}}), -1);
    service.script("POST", "/api/42/store/", ScriptedReply::json(200, {{"id", "e1"}}), -1);
  }

  std::string host() const { return service.baseURL().toString().toStdString(); }
  std::string dsn() const {
    return "http://pk_test@" + service.baseURL().authority().toStdString() + "/42";
  }

  // A dictionary configuring both services at the fake host.
  InfoDictionary configured() const {
    return InfoDictionary({{"CFBundleShortVersionString", "2.1.0"},
                           {"CFBundleVersion", "57"},
                           {"TrevioCrashReportingDSN", dsn()},
                           {"TrevioAnalyticsKey", "phc_test"},
                           {"TrevioAnalyticsHost", host()}});
  }

  // The bodies of the analytics events and crash reports received, oldest first, once at least
  // `count` have arrived (fewer when they do not come in time).
  std::vector<nlohmann::json> events(std::size_t count) { return bodies("/capture/", count); }
  std::vector<nlohmann::json> reports(std::size_t count) { return bodies("/api/42/store/", count); }
  std::vector<nlohmann::json> bodies(const QByteArray& path, std::size_t count) {
    runEventLoopUntil([&] { return service.requestsTo("POST", path).size() >= count; },
                      std::chrono::seconds(10));
    std::vector<nlohmann::json> out;
    for (const auto& request : service.requestsTo("POST", path)) out.push_back(request.json());
    return out;
  }
  // The events named `name`.
  std::vector<nlohmann::json> eventsNamed(const std::string& name, std::size_t count) {
    std::vector<nlohmann::json> out;
    runEventLoopUntil(
        [&] {
          out.clear();
          for (const auto& request : service.requestsTo("POST", "/capture/")) {
            if (request.json().value("event", "") == name) out.push_back(request.json());
          }
          return out.size() >= count;
        },
        std::chrono::seconds(10));
    return out;
  }

  // Lets everything already handed to telemetry reach the host.
  void settle() {
    queue.sync([] {});
    queue.sync([] {});
    runEventLoopFor(std::chrono::milliseconds(150));
  }

  FakeWebService service;
  SerialQueue queue{"test.telemetry"};
  TelemetryTransport transport{queue};
  ProductAnalytics analytics{transport, DateGenerator::constant(kNoon)};
  CrashReporter crashReporter{transport, DateGenerator::constant(kNoon)};
  Telemetry telemetry{analytics, crashReporter, queue};
};

}  // namespace trevio::testing
