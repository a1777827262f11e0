#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QWebEnginePage;

namespace trevio {

// The name under which the form's height reaches the application.
inline constexpr const char* kHeightHandlerName = "trevioHeight";

// The form's height as a script expression: from the top of the page to the bottom of the
// body's margin, so a form with body margins keeps its last row in view. The body alone (its
// bounding rectangle) leaves the margins out; the top margin (also one that collapsed with the
// first child's) is part of the rectangle's top.
inline constexpr const char* kFormHeightExpression =
    "Math.ceil(document.body.getBoundingClientRect().bottom + window.scrollY + "
    "(parseFloat(getComputedStyle(document.body).marginBottom) || 0))";

// A height as a page of the form posted it, with the number of the load that page came from.
struct PostedHeight {
  double height = 0;
  int load = 0;
  bool operator==(const PostedHeight&) const = default;
};

// Receives the heights the height-sync script posts over the page's web channel.
class WebViewHeightBridge : public QObject {
  Q_OBJECT

 public:
  explicit WebViewHeightBridge(std::function<void(PostedHeight)> onHeight,
                               QObject* parent = nullptr);

  // A number greater than 0, as the page posted it; anything else is not a height.
  static std::optional<double> heightOf(const QVariant& value);
  // {height, load} with a height as above and a whole load number; anything else is not one.
  static std::optional<PostedHeight> postedHeightOf(const QVariant& body);

  Q_INVOKABLE void postMessage(const QVariant& body);

 private:
  std::function<void(PostedHeight)> onHeight_;
};

// The script injected into every page of the form: it posts the height of the document's body
// whenever it changes, and observes the new body after each page render of the form's own
// navigation ("turbo:load", "turbo:render"). It runs in a world of its own, apart from the
// page's scripts, with the web channel's client in front of it. Each height carries `load`, the
// number of the load whose pages the script is injected into.
QString heightSyncScript(int load);

// Gives `page` the web channel with `bridge` and the height-sync script, numbering its pages'
// heights as load 0.
void installHeightSync(QWebEnginePage& page, WebViewHeightBridge& bridge);

// Pages `page` opens from now on post their heights as those of `load`. A page already open keeps
// the number it had: a page left behind, which stays in the view until another replaces it, is
// told from the one loaded after it.
void numberHeightSync(QWebEnginePage& page, int load);

}  // namespace trevio
