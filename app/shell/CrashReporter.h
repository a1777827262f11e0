#pragma once

#include <QUrl>
#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/ProductAnalytics.h"
#include "app/shell/TelemetryTransport.h"
#include "core/models/RawValue.h"
#include "core/runtime/Date.h"
#include "core/runtime/Dependencies.h"

namespace trevio {

enum class CrashLevel { debug, info, warning, error, fatal };

template <>
struct RawValues<CrashLevel> {
  static constexpr std::array<std::pair<CrashLevel, std::string_view>, 5> table{{
      {CrashLevel::debug, "debug"},
      {CrashLevel::info, "info"},
      {CrashLevel::warning, "warning"},
      {CrashLevel::error, "error"},
      {CrashLevel::fatal, "fatal"},
  }};
};

struct Breadcrumb {
  Date timestamp;
  CrashLevel level = CrashLevel::info;
  std::string category;
  std::string message;

  bool operator==(const Breadcrumb&) const = default;
};

// What one captured message carries besides its text.
struct CrashScope {
  CrashLevel level = CrashLevel::info;
  PlainProperties extras;
  std::vector<std::string> fingerprint;

  bool operator==(const CrashScope&) const = default;
};

// The crash and error reporting client: messages with a scope, each sent with the
// breadcrumbs left before it and the current user, to the store endpoint that the DSN
// ("<scheme>://<public key>@<host>[:<port>]/<project id>") names. Until it is started, or
// when the DSN names no key or project, every call is ignored. Any thread: calls run on the
// caller's thread, only the post waits on the telemetry queue.
class CrashReporter {
 public:
  struct Options {
    std::string dsn;
    std::string releaseName;
    std::string environment;
    double tracesSampleRate = 0;
    bool attachStacktrace = false;
    bool enableAutoSessionTracking = false;
    bool sendDefaultPii = false;

    bool operator==(const Options&) const = default;
  };

  // The newest breadcrumbs kept; older ones are dropped.
  static constexpr std::size_t kMaxBreadcrumbs = 100;

  explicit CrashReporter(TelemetryTransport& transport,
                         DateGenerator now = DependencyKey<DateGenerator>::liveValue());

  // The process's instance, on the shared telemetry queue.
  static CrashReporter& shared();

  // Only the first start counts.
  void start(Options options);
  bool isStarted() const;
  std::optional<Options> options() const;

  void addBreadcrumb(CrashLevel level, std::string category, std::string message);
  // Only the id is ever sent: no name, no e-mail address.
  void setUser(std::optional<std::string> id);
  void captureMessage(std::string message, const std::function<void(CrashScope&)>& configure);

  std::vector<Breadcrumb> breadcrumbs() const;
  std::optional<std::string> userID() const;

 private:
  struct Endpoint {
    QUrl storeURL;
    std::string publicKey;
  };
  static std::optional<Endpoint> endpointOf(const std::string& dsn);

  TelemetryTransport& transport_;
  DateGenerator now_;
  mutable std::mutex mutex_;
  std::optional<Options> options_;
  std::optional<Endpoint> endpoint_;
  std::deque<Breadcrumb> breadcrumbs_;
  std::optional<std::string> userID_;
};

}  // namespace trevio
