#include "app/api/TrevioAPI.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <algorithm>

#include "app/api/SharedCookieJar.h"

namespace trevio {

TrevioAPI::TrevioAPI(EventLog& eventLog, APIConfig config, Options options)
    : eventLog_(eventLog),
      config_(std::move(config)),
      options_(std::move(options)),
      session_(std::make_unique<QNetworkAccessManager>()) {
  cookieJar_ = new SharedCookieJar;
  session_->setCookieJar(cookieJar_);  // the session owns it
}

TrevioAPI::~TrevioAPI() = default;

const QByteArray& TrevioAPI::appVersion() {
  static const QByteArray version = [] {
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QByteArray("0") : v.toUtf8();
  }();
  return version;
}

void TrevioAPI::log(const std::string& message) const {
  eventLog_.log(EventLog::Category::app, message);
}

QUrl TrevioAPI::apiURL(const std::string& path) const {
  return config_.endpoint(QString::fromStdString(path));
}

std::string TrevioAPI::pathSegment(const std::string& identifier) {
  // These would take the path up a level or leave it where it is; sent encoded, they fare no
  // better: QUrl decodes %2E and the network stack then resolves the dot segments.
  if (identifier.empty() || identifier == "." || identifier == "..") {
    throw Error(APIError{-1, "invalid id in request path: \"" + identifier + "\""});
  }
  return QUrl::toPercentEncoding(QString::fromStdString(identifier)).toStdString();
}

Outgoing TrevioAPI::apiRequest(const QUrl& url, QByteArray method,
                               std::optional<QByteArray> body) const {
  QNetworkRequest request(url);
  request.setRawHeader("X-Trevio-App-Version", appVersion());
  request.setRawHeader("Accept", "application/json");
  if (body) request.setRawHeader("Content-Type", "application/json");
  return Outgoing{request, std::move(method), std::move(body)};
}

QByteArray TrevioAPI::encodeBody(const nlohmann::json& body) {
  try {
    return QByteArray::fromStdString(body.dump());
  } catch (const nlohmann::json::exception& e) {
    throw Error(Error::Other{"NSCocoaErrorDomain", 4866, e.what()});
  }
}

Task<QByteArray> TrevioAPI::sendChecked(Outgoing request) {
  const QUrl url = request.request.url();
  const Incoming reply =
      co_await exchange(session_.get(), std::move(request), options_.inactivityTimeout);
  if (!reply.status) throw Error(APIError{-1, "no response"});
  const int status = *reply.status;
  if (status < 200 || status > 299) {
    const auto text = utf8Text(reply.body);
    const std::string path = url.isEmpty() ? "?" : url.path(QUrl::FullyDecoded).toStdString();
    log("API " + path + " → " + std::to_string(status) + " " + text.value_or(""));
    throw Error(APIError{status, text});
  }
  co_return reply.body;
}

namespace {

// A browser keeps no cookie whose name and value together are longer.
constexpr qsizetype kCookieLimit = 4096;

bool holdsControlCharacter(const QByteArray& bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool holdsControlCharacter(const QString& text) {
  return std::any_of(text.begin(), text.end(),
                     [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// A cookie a browser would neither keep nor send: its bytes would reach a request's head as
// they are, and a large one would go with every request.
bool isSendable(const QNetworkCookie& cookie) {
  return cookie.name().size() + cookie.value().size() <= kCookieLimit &&
         !holdsControlCharacter(cookie.name()) && !holdsControlCharacter(cookie.value()) &&
         !holdsControlCharacter(cookie.domain()) && !holdsControlCharacter(cookie.path());
}

// Fit for a log line whatever it holds.
std::string identifier(const QNetworkCookie& cookie) {
  return "name=" + cookie.name().left(64).toPercentEncoding().toStdString() +
         " domain=" + cookie.domain().left(64).toUtf8().toPercentEncoding(".").toStdString() +
         " path=" + cookie.path().left(64).toUtf8().toPercentEncoding("/").toStdString();
}

}  // namespace

Task<int> TrevioAPI::syncCookies() {
  const QList<QNetworkCookie> cookies = co_await options_.webDataStore->allCookies();
  QList<QNetworkCookie> sendable;
  sendable.reserve(cookies.size());
  qsizetype newlyRefused = 0;
  std::string first;
  for (const auto& cookie : cookies) {
    if (isSendable(cookie)) {
      sendable.append(cookie);
      continue;
    }
    if (refusedCookies_.contains(CookieIdentifier(cookie))) continue;
    refusedCookies_.insert(CookieIdentifier(cookie));
    if (newlyRefused++ == 0) first = identifier(cookie);
  }
  if (newlyRefused > 0) {
    log("Cookie sync: " + std::to_string(newlyRefused) +
        " not copied: a browser keeps no cookie with a control character or over " +
        std::to_string(kCookieLimit) + " bytes (the first: " + first + ")");
  }
  QList<QNetworkCookie> leftOut;
  const QList<QNetworkCookie> kept = SharedCookieJar::withinBrowserLimits(sendable, &leftOut);
  if (!leftOut.isEmpty() && leftOut.size() != leftOutSaid_) {
    log("Cookie sync: " + std::to_string(leftOut.size()) + " not copied: a browser keeps at most " +
        std::to_string(SharedCookieJar::kCookiesPerHost) + " cookies for one host and " +
        std::to_string(SharedCookieJar::kCookiesInAll) +
        " in all, those used last (the first: " + identifier(leftOut.front()) + ")");
  }
  leftOutSaid_ = leftOut.size();
  // The jar belongs to the session on this thread, so the copy is made here too.
  cookieJar_->insertCookies(kept);
  for (const auto& cookie : kept) {
    log("Cookie sync: " + cookie.name().toStdString() +
        "=…  domain=" + cookie.domain().toStdString() + " path=" + cookie.path().toStdString() +
        " httpOnly=" + (cookie.isHttpOnly() ? "true" : "false") +
        " secure=" + (cookie.isSecure() ? "true" : "false"));
  }
  co_return static_cast<int>(kept.size());
}

Task<> TrevioAPI::clearSession() {
  cookieJar_->clear();
  // All at once: one at a time, each deletion waits for the engine to apply it, which over a
  // profile of many cookies takes the sign-out past any wait.
  co_await options_.webDataStore->removeAllCookieData();
}

Task<TrevioAPI::DaemonCertBundle> TrevioAPI::fetchDaemonCert() {
  // The API's cookies live only as long as the process, and the local server asks for its
  // certificate as the application starts, before the first account check has copied them.
  co_await syncCookies();
  co_return co_await getJSON<DaemonCertBundle>(
      options_.certificateOrigin.endpoint("/api/v1/daemon-cert"));
}

}  // namespace trevio
