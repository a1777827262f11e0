/*
 * Lets a test use a web view as a user would. evaluate runs a script in the page and spins the
 * event loop until the callback has stored a value. clickElement uses evaluate to find an
 * element's centre, then sends a left-button press and release to the view's focus proxy, so the
 * page's own input handling decides the outcome.
 */
#include "tests/support/app/WebPageInput.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>

#include "tests/support/app/EventLoop.h"

namespace trevio::testing {

std::optional<QVariant> evaluate(QWebEngineView& view, const QString& script) {
  // Shared with the callback, which may come after a wait that gave up.
  auto result = std::make_shared<std::optional<QVariant>>();
  view.page()->runJavaScript(script, [result](const QVariant& value) { *result = value; });
  runEventLoopUntil([&] { return result->has_value(); });
  return *result;
}

bool clickElement(QWebEngineView& view, const QString& id) {
  // The script answers null when no element has that id. With no answer at all, value_or gives an
  // empty variant. Either way toList yields a list without two entries, so the size check below
  // returns false.
  const QVariantList centre =
      evaluate(view, QStringLiteral("(() => { const e = document.getElementById('%1');"
                                    " if (!e) return null; const r = e.getBoundingClientRect();"
                                    " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                         .arg(id))
          .value_or(QVariant())
          .toList();
  QWidget* target = view.focusProxy();
  if (centre.size() != 2 || target == nullptr) return false;
  const QPointF at(centre[0].toDouble(), centre[1].toDouble());
  QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
  return true;
}

}  // namespace trevio::testing
