/*
 * Implements an error-reporting client that sends each captured message as a JSON event to a store
 * URL derived from a DSN. start records the options once and derives the endpoint from them; until
 * an endpoint exists, breadcrumbs, the user and captured messages are dropped. Breadcrumbs build
 * up in a bounded deque, and each captured message carries all of them, the user id and, if
 * enabled, the capturing thread's stack. One mutex guards all state; captureMessage builds the
 * post under the lock and releases the lock before handing the post to the transport.
 */
#include "app/shell/CrashReporter.h"

#include <execinfo.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/api/ExportHistory.h"
#include "core/models/UUID.h"

namespace trevio {
namespace {

constexpr std::string_view kClientName = "trevio-desktop/1.0";

// The text of a random UUID with its hyphens removed and its letters in lower case.
std::string eventID() {
  std::string id;
  for (char c : UUID::random().uuidString()) {
    if (c != '-') id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

// The calling thread's frames, outermost first, as the store endpoint reads them.
nlohmann::json stacktrace() {
  // At most 64 frames are captured; because the loop below walks them backwards, the output starts
  // with the outermost frame.
  void* addresses[64];
  const int count = ::backtrace(addresses, 64);
  // backtrace_symbols returns one malloc'd block, so it is released with free. If it returns null,
  // the frames carry only addresses.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(addresses, count),
                                                       &std::free);
  nlohmann::json frames = nlohmann::json::array();
  for (int i = count - 1; i >= 0; --i) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", addresses[i]);
    nlohmann::json frame = {{"instruction_addr", address}};
    if (symbols) frame["function"] = symbols.get()[i];
    frames.push_back(std::move(frame));
  }
  return {{"frames", std::move(frames)}};
}

}  // namespace

CrashReporter::CrashReporter(TelemetryTransport& transport, DateGenerator now)
    : transport_(transport), now_(std::move(now)) {}

std::optional<CrashReporter::Endpoint> CrashReporter::endpointOf(const std::string& dsn) {
  const QUrl url(QString::fromStdString(dsn), QUrl::StrictMode);
  if (!url.isValid() || url.userName().isEmpty() || url.host().isEmpty()) return std::nullopt;
  QString path = url.path();
  const qsizetype slash = path.lastIndexOf('/');
  const QString project = path.mid(slash + 1);
  if (slash < 0 || project.isEmpty()) return std::nullopt;
  QUrl store;
  store.setScheme(url.scheme());
  store.setHost(url.host());
  store.setPort(url.port());
  store.setPath(path.left(slash) + "/api/" + project + "/store/");
  return Endpoint{store, url.userName().toStdString()};
}

void CrashReporter::start(Options options) {
  std::lock_guard lock(mutex_);
  // A later start is ignored even when the first DSN gave no endpoint, so in that case the
  // reporter stays inert.
  if (options_) return;
  endpoint_ = endpointOf(options.dsn);
  options_ = std::move(options);
}

bool CrashReporter::isStarted() const {
  std::lock_guard lock(mutex_);
  // Reflects the endpoint, not the options: a start with an unusable DSN reports false.
  return endpoint_.has_value();
}

std::optional<CrashReporter::Options> CrashReporter::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void CrashReporter::addBreadcrumb(CrashLevel level, std::string category, std::string message) {
  std::lock_guard lock(mutex_);
  if (!endpoint_) return;
  breadcrumbs_.push_back({now_(), level, std::move(category), std::move(message)});
  // Only the newest kMaxBreadcrumbs entries are kept; the oldest is dropped first.
  if (breadcrumbs_.size() > kMaxBreadcrumbs) breadcrumbs_.pop_front();
}

void CrashReporter::setUser(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  if (!endpoint_) return;
  userID_ = std::move(id);
}

void CrashReporter::captureMessage(std::string message,
                                   const std::function<void(CrashScope&)>& configure) {
  std::unique_lock lock(mutex_);
  if (!endpoint_) return;
  CrashScope scope;
  // configure runs while the non-recursive mutex is held, so calling back into this reporter from
  // it would deadlock.
  configure(scope);
  nlohmann::json crumbs = nlohmann::json::array();
  for (const auto& b : breadcrumbs_) {
    crumbs.push_back({{"timestamp", iso8601(b.timestamp)},
                      {"level", rawValue(b.level)},
                      {"category", b.category},
                      {"message", b.message}});
  }
  nlohmann::json event = {
      {"event_id", eventID()},
      {"timestamp", iso8601(now_())},
      {"platform", "native"},
      {"level", rawValue(scope.level)},
      {"release", options_->releaseName},
      {"environment", options_->environment},
      {"message", {{"formatted", message}}},
      {"extra", scope.extras},
      {"fingerprint", scope.fingerprint},
      {"breadcrumbs", {{"values", std::move(crumbs)}}},
  };
  if (userID_) event["user"] = {{"id", *userID_}};
  if (options_->attachStacktrace) event["stacktrace"] = stacktrace();
  const std::string auth = "Sentry sentry_version=7, sentry_client=" + std::string(kClientName) +
                           ", sentry_key=" + endpoint_->publicKey;
  TelemetryTransport::Post post{endpoint_->storeURL,
                                TelemetryTransport::jsonBody(event),
                                {{"X-Sentry-Auth", QByteArray::fromStdString(auth)}}};
  // The lock is released before sending, so a slow transport does not block other threads'
  // breadcrumbs or captures.
  lock.unlock();
  transport_.send(std::move(post));
}

std::vector<Breadcrumb> CrashReporter::breadcrumbs() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can read it without holding the lock.
  return {breadcrumbs_.begin(), breadcrumbs_.end()};
}

std::optional<std::string> CrashReporter::userID() const {
  std::lock_guard lock(mutex_);
  return userID_;
}

}  // namespace trevio
