#include "app/api/TrevioAPI.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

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

Task<int> TrevioAPI::syncCookies() {
  const QList<QNetworkCookie> cookies = co_await options_.webDataStore->allCookies();
  // The jar belongs to the session on this thread, so the copy is made here too.
  for (const auto& cookie : cookies) cookieJar_->insertCookie(cookie);
  for (const auto& cookie : cookies) {
    log("Cookie sync: " + cookie.name().toStdString() +
        "=…  domain=" + cookie.domain().toStdString() + " path=" + cookie.path().toStdString() +
        " httpOnly=" + (cookie.isHttpOnly() ? "true" : "false") +
        " secure=" + (cookie.isSecure() ? "true" : "false"));
  }
  co_return static_cast<int>(cookies.size());
}

Task<> TrevioAPI::clearSession() {
  for (const auto& cookie : cookieJar_->cookies()) cookieJar_->deleteCookie(cookie);
  auto& store = *options_.webDataStore;
  const QList<QNetworkCookie> cookies = co_await store.allCookies();
  for (const auto& cookie : cookies) co_await store.deleteCookie(cookie);
  co_await store.removeAllCookieData();
}

Task<TrevioAPI::DaemonCertBundle> TrevioAPI::fetchDaemonCert() {
  // The API's cookies live only as long as the process, and the local server asks for its
  // certificate as the application starts, before the first account check has copied them.
  co_await syncCookies();
  co_return co_await getJSON<DaemonCertBundle>(
      options_.certificateOrigin.endpoint("/api/v1/daemon-cert"));
}

}  // namespace trevio
