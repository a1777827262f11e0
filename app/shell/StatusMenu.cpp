#include "app/shell/StatusMenu.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <variant>

namespace trevio {
namespace {

// The open menu's keyboard: Alt shows and hides the Option items, and the shortcuts the items
// show run them. Qt gives a menu outside a menu bar no shortcut context, so it matches none of
// them, and a menu left alone closes on a bare Alt.
class MenuKeys : public QObject {
 public:
  MenuKeys(QMenu& menu, std::function<void(bool)> optionChanged)
      : QObject(&menu), menu_(menu), optionChanged_(std::move(optionChanged)) {
    menu.installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    const bool press = event->type() == QEvent::KeyPress;
    if (!press && event->type() != QEvent::KeyRelease) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Alt) {
      if (!key->isAutoRepeat()) optionChanged_(press);
      return true;
    }
    QAction* chosen = press ? shortcutTarget(*key) : nullptr;
    if (!chosen) return false;
    // As when the item is clicked: the menu closes, then the item runs.
    menu_.hide();
    chosen->trigger();
    return true;
  }

 private:
  // Alt may be held for the Option items, so it is no part of a shortcut here.
  QAction* shortcutTarget(const QKeyEvent& key) const {
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    const auto pressed = [&](Qt::KeyboardModifiers held) {
      return QKeySequence(QKeyCombination(held, Qt::Key(key.key())));
    };
    for (QAction* action : menu_.actions()) {
      if (action->shortcut().isEmpty() || !action->isEnabled() || !action->isVisible()) continue;
      if (action->shortcut() == pressed(modifiers) ||
          action->shortcut() == pressed(modifiers & ~Qt::AltModifier)) {
        return action;
      }
    }
    return nullptr;
  }

  QMenu& menu_;
  std::function<void(bool)> optionChanged_;
};

StatusMenuItem item(const QString& title, std::optional<MenuCommand> command) {
  return StatusMenuItem{false, title, command, std::nullopt, {}, {}};
}

StatusMenuItem separator() {
  return StatusMenuItem{true, {}, std::nullopt, std::nullopt, {}, {}};
}

std::optional<StatusMenuItem> setupItem(const StatusMenuFacts& facts) {
  switch (facts.setup) {
    case SetupState::needsOnboarding:
      return item("Finish setting up TREVIO…", MenuCommand::openWelcome);
    case SetupState::needsAbletonConnection:
      return item("Connect Ableton…", MenuCommand::openAbletonSetup);
    case SetupState::ready:
      break;
  }
  if (facts.restartNeeded) {
    return item("Restart Ableton Live to update TREVIO", MenuCommand::remindRestartAbleton);
  }
  return std::nullopt;
}

}  // namespace

bool needsOnboarding(const AppFeature::State& state) {
  return !state.auth.isSignedIn() || !state.environment.accessibilityTrusted;
}

SetupState setupState(const AppFeature::State& state) {
  const auto& environment = state.environment;
  if (needsOnboarding(state)) return SetupState::needsOnboarding;
  if (std::holds_alternative<AbletonInstallStatus::Missing>(
          environment.detector.installStatus.value)) {
    return SetupState::ready;
  }
  if (!environment.bridgeConfigured.get()) return SetupState::needsAbletonConnection;
  const bool healthy =
      std::holds_alternative<BridgeConnectionState::Healthy>(environment.bridge.state.value);
  if (environment.detector.isRunning && !healthy) return SetupState::needsAbletonConnection;
  if (environment.bridge.scriptInstalled) return SetupState::ready;
  return SetupState::needsAbletonConnection;
}

std::vector<StatusMenuItem> statusMenuItems(const StatusMenuFacts& facts) {
  std::vector<StatusMenuItem> items;
  if (auto setup = setupItem(facts)) {
    items.push_back(std::move(*setup));
    items.push_back(separator());
  }
  if (facts.userName) {
    items.push_back(item("Logged in as " + QString::fromStdString(*facts.userName), std::nullopt));
    items.push_back(item("Sign out", MenuCommand::signOut));
    items.push_back(separator());
    items.push_back(item("Upload a bounce…", MenuCommand::uploadBounceManually));
    items.push_back(separator());
    auto autoUpload = item("Automatically upload new bounces", MenuCommand::toggleAutoUpload);
    autoUpload.checked = facts.autoUploadEnabled;
    if (!facts.bouncesDetected) {
      autoUpload.command.reset();
      autoUpload.toolTip = QString::fromUtf8(kNoBounceDetectionTip);
    }
    items.push_back(std::move(autoUpload));
  }
  items.push_back(separator());
  items.push_back(item("Check for updates…", MenuCommand::checkForUpdates));
  if (facts.optionHeld) {
    auto debug = item("Show debug log…", MenuCommand::openDebugWindow);
    debug.shortcut = QKeySequence(Qt::CTRL | Qt::Key_D);
    items.push_back(std::move(debug));
  }
  items.push_back(
      item("Version " + QString::fromStdString(facts.version.value_or("?")), std::nullopt));
  items.push_back(separator());
  auto quit = item("Quit TREVIO", MenuCommand::quit);
  quit.shortcut = QKeySequence(Qt::CTRL | Qt::Key_Q);
  items.push_back(std::move(quit));
  return items;
}

void populateStatusMenu(QMenu& menu, const std::vector<StatusMenuItem>& items,
                        const std::function<void(MenuCommand)>& perform) {
  menu.setToolTipsVisible(true);
  const QList<QAction*> old = menu.actions();
  for (const auto& entry : items) {
    if (entry.separator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(entry.title);
    action->setShortcut(entry.shortcut);
    action->setToolTip(entry.toolTip);
    action->setEnabled(entry.command.has_value());
    if (entry.checked) {
      action->setCheckable(true);
      action->setChecked(*entry.checked);
    }
    if (!entry.command) continue;
    QObject::connect(action, &QAction::triggered, &menu,
                     [perform, command = *entry.command, menu = QPointer<QMenu>(&menu)] {
                       QMetaObject::invokeMethod(
                           menu, [perform, command] { perform(command); }, Qt::QueuedConnection);
                     });
  }
  // The old items leave only now: Qt hides a window that has no size, and on X11 an open menu
  // whose window hides, even for a moment, loses the keyboard and closes. The action being
  // triggered may be among them: they go once its signal returned.
  for (QAction* action : old) {
    menu.removeAction(action);
    if (action->parent() == &menu) action->deleteLater();
  }
}

void followMenuKeys(QMenu& menu, std::function<void(bool held)> optionChanged) {
  new MenuKeys(menu, std::move(optionChanged));
}

}  // namespace trevio
