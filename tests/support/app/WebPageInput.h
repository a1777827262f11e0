#pragma once

// A web view used the way a test needs it: a script's value, and a click as the pointer gives
// it, so the browser's own process decides what the click does.
#include <QString>
#include <QVariant>
#include <optional>

class QWebEngineView;

namespace trevio::testing {

// What `script` evaluates to in the view's page; nothing where no answer came.
std::optional<QVariant> evaluate(QWebEngineView& view, const QString& script);

// Presses and releases the left button over the middle of the page's element `id`; false where
// the page has no such element.
bool clickElement(QWebEngineView& view, const QString& id);

}  // namespace trevio::testing
