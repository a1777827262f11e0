#include "app/windows/HeightSync.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <utility>

#include "core/runtime/IssueReporter.h"

namespace trevio {
namespace {

QString webChannelClient() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) {
    reportIssue("The web channel's client script is missing from the browser engine");
    return {};
  }
  return QString::fromUtf8(file.readAll());
}

// Every step of the handler lookup is guarded: an exception inside the resize observer's
// callback would end the height sync for the rest of the page's life.
constexpr const char* kScriptHead = R"JS(
(function () {
  var name = ")JS";

constexpr const char* kScriptTail = R"JS(";
  // The panel's own blank page is no form: its body fills the view (quirks mode), and that
  // height would pass for a form's.
  if (location.protocol === "about:") return;
  function handler() {
    try {
      var channel = window.__trevioChannel;
      if (!channel || !channel.objects) return null;
      return channel.objects[name] || null;
    } catch (e) {
      return null;
    }
  }
  function post() {
    var target = handler();
    if (!target || !document.body) return;
    var h = )JS";

constexpr const char* kScriptPostTail = R"JS(;
    if (h > 0) target.postMessage(h);
  }
  // A full-body render replaces document.body; the old observer would watch a detached element.
  function arm() {
    if (window.__trevioHeightObserver) window.__trevioHeightObserver.disconnect();
    if (!document.body) return;
    var observer = new ResizeObserver(post);
    observer.observe(document.body);
    window.__trevioHeightObserver = observer;
    post();
  }
  if (!window.__trevioHeightSync) {
    window.__trevioHeightSync = true;
    document.addEventListener("turbo:load", arm);
    document.addEventListener("turbo:render", arm);
  }
  if (!window.__trevioChannel && typeof qt !== "undefined" && qt.webChannelTransport) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      window.__trevioChannel = channel;
      post();
    });
  }
  arm();
})();
)JS";

}  // namespace

WebViewHeightBridge::WebViewHeightBridge(std::function<void(double)> onHeight, QObject* parent)
    : QObject(parent), onHeight_(std::move(onHeight)) {}

std::optional<double> WebViewHeightBridge::heightOf(const QVariant& body) {
  switch (body.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      const double height = body.toDouble();
      if (height > 0) return height;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

void WebViewHeightBridge::postMessage(const QVariant& body) {
  if (const auto height = heightOf(body)) onHeight_(*height);
}

const QString& heightSyncScript() {
  static const QString script =
      webChannelClient() + QString::fromUtf8(kScriptHead) + QString::fromUtf8(kHeightHandlerName) +
      QString::fromUtf8(kScriptTail) + QString::fromUtf8(kFormHeightExpression) +
      QString::fromUtf8(kScriptPostTail);
  return script;
}

void installHeightSync(QWebEnginePage& page, WebViewHeightBridge& bridge) {
  auto* channel = new QWebChannel(&page);
  channel->registerObject(QString::fromUtf8(kHeightHandlerName), &bridge);
  page.setWebChannel(channel, QWebEngineScript::ApplicationWorld);
  QWebEngineScript script;
  script.setName(QStringLiteral("trevio-height-sync"));
  script.setSourceCode(heightSyncScript());
  script.setInjectionPoint(QWebEngineScript::DocumentReady);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(false);
  page.scripts().insert(script);
}

}  // namespace trevio
