#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

class QAbstractButton;
class QWidget;

namespace trevio {

// Return and Escape for the buttons of a window: Return presses the first shown default
// button, Escape the first shown cancel button. A shown default button that is disabled takes
// Return and does nothing with it. Keys a focused control uses itself (a text field, the web
// form) never get here.
class KeyActions : public QObject {
 public:
  explicit KeyActions(QWidget* scope);

  void addDefault(QAbstractButton* button);
  void addCancel(QAbstractButton* button);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static bool press(const std::vector<QPointer<QAbstractButton>>& buttons);

  std::vector<QPointer<QAbstractButton>> defaults_;
  std::vector<QPointer<QAbstractButton>> cancels_;
};

}  // namespace trevio
