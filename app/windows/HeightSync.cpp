/*
 * Lets the application learn the height of the form a web page shows. heightSyncScript builds a
 * script from the web channel's client code and the fixed pieces below, filling in the channel
 * object's name and a load number. installHeightSync registers a WebViewHeightBridge on the page's
 * web channel under that name and injects the script. numberHeightSync swaps in a script with a
 * new load number. In the page, the script posts {height, load} to the bridge, whose postMessage
 * checks it and passes a valid PostedHeight to its callback.
 */
#include "app/windows/HeightSync.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cmath>
#include <limits>
#include <utility>

#include "core/runtime/IssueReporter.h"

namespace trevio {
namespace {

// Qt WebChannel ships its client script as this resource. A read failure is reported and yields an
// empty string, which leaves the client out of every assembled script.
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

constexpr const char* kScriptLoad = R"JS(";
  var load = )JS";

constexpr const char* kScriptTail = R"JS(;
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
    if (h > 0) target.postMessage({ height: h, load: load });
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

constexpr const char* kScriptName = "trevio-height-sync";

// A number as the web channel hands a page's number over: whole ones as integers, others as
// doubles.
std::optional<double> numberOf(const QVariant& value) {
  // Bool and string values are rejected, so "5" or true is never taken as a height or a load.
  switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return value.toDouble();
    default:
      return std::nullopt;
  }
}

// DocumentReady runs the script once the document is parsed. The application world matches the one
// installHeightSync sets the channel for, so the script sees qt.webChannelTransport and stays
// apart from the page's own scripts. Subframes are skipped, so only the top document posts
// heights.
QWebEngineScript scriptFor(int load) {
  QWebEngineScript script;
  script.setName(QString::fromUtf8(kScriptName));
  script.setSourceCode(heightSyncScript(load));
  script.setInjectionPoint(QWebEngineScript::DocumentReady);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace

WebViewHeightBridge::WebViewHeightBridge(std::function<void(PostedHeight)> onHeight,
                                         QObject* parent)
    : QObject(parent), onHeight_(std::move(onHeight)) {}

std::optional<double> WebViewHeightBridge::heightOf(const QVariant& value) {
  const auto height = numberOf(value);
  // Zero, negative and NaN values all fail the > 0 test.
  if (height && *height > 0) return height;
  return std::nullopt;
}

std::optional<PostedHeight> WebViewHeightBridge::postedHeightOf(const QVariant& body) {
  if (body.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap fields = body.toMap();
  const auto height = heightOf(fields.value(QStringLiteral("height")));
  // A load is a whole number the application gave.
  const auto load = numberOf(fields.value(QStringLiteral("load")));
  // The load must hold a whole number from 0 to INT_MAX: 3 or 3.0 gives load 3, while 2.5, −1 or
  // NaN rejects the whole message. The range check also keeps the int conversion below in range.
  if (!height || !load || !(*load >= 0 && *load <= std::numeric_limits<int>::max()) ||
      *load != std::floor(*load)) {
    return std::nullopt;
  }
  return PostedHeight{*height, int(*load)};
}

void WebViewHeightBridge::postMessage(const QVariant& body) {
  // Invalid messages are dropped silently; the callback sees only checked heights.
  if (const auto posted = postedHeightOf(body)) onHeight_(*posted);
}

// Pieces are joined in order, giving source such as var name = "trevioHeight"; var load = 3; … var
// h = <height expression>; after the client code.
QString heightSyncScript(int load) {
  // The client script is read once per process and reused for every later script.
  static const QString channelClient = webChannelClient();
  return channelClient + QString::fromUtf8(kScriptHead) + QString::fromUtf8(kHeightHandlerName) +
         QString::fromUtf8(kScriptLoad) + QString::number(load) + QString::fromUtf8(kScriptTail) +
         QString::fromUtf8(kFormHeightExpression) + QString::fromUtf8(kScriptPostTail);
}

void installHeightSync(QWebEnginePage& page, WebViewHeightBridge& bridge) {
  // The channel is parented to the page, which deletes it. The bridge is only registered, so it
  // must stay alive as long as the page can post to it.
  auto* channel = new QWebChannel(&page);
  channel->registerObject(QString::fromUtf8(kHeightHandlerName), &bridge);
  page.setWebChannel(channel, QWebEngineScript::ApplicationWorld);
  page.scripts().insert(scriptFor(0));
}

void numberHeightSync(QWebEnginePage& page, int load) {
  QWebEngineScriptCollection& scripts = page.scripts();
  // Every script with the sync's name is removed first, so later pages get exactly one copy.
  // Documents already loaded keep the script they were given.
  for (const QWebEngineScript& old : scripts.find(QString::fromUtf8(kScriptName))) {
    scripts.remove(old);
  }
  scripts.insert(scriptFor(load));
}

}  // namespace trevio
