#pragma once

#include <QKeySequence>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/features/app/AppFeature.h"

class QMenu;

namespace trevio {

// How far the user is from a working set-up, as the icon's badge and the menu's first item
// show it.
enum class SetupState { needsOnboarding, needsAbletonConnection, ready };

// Not signed in, or accessibility access not granted.
bool needsOnboarding(const AppFeature::State& state);
SetupState setupState(const AppFeature::State& state);

// What a status-menu item does when chosen.
enum class MenuCommand {
  openWelcome,
  openAbletonSetup,
  remindRestartAbleton,
  signOut,
  uploadBounceManually,
  toggleAutoUpload,
  checkForUpdates,
  openDebugWindow,
  quit,
};

struct StatusMenuItem {
  // A separator has no title and no command.
  bool separator = false;
  QString title;
  std::optional<MenuCommand> command;  // none: shown disabled
  std::optional<bool> checked;         // a check mark, on or off
  QKeySequence shortcut;
  QString toolTip;  // why a disabled command does nothing here

  bool operator==(const StatusMenuItem&) const = default;
};

// What the status menu is built from at the moment it opens.
struct StatusMenuFacts {
  SetupState setup = SetupState::needsOnboarding;
  bool restartNeeded = false;
  std::optional<std::string> userName;  // none while signed out
  bool autoUploadEnabled = true;
  bool optionHeld = false;  // the Alt key, which stands in for Option
  std::optional<std::string> version;
  // Whether a workstation's bounces can be noticed at all on this system.
  bool bouncesDetected = true;
};

// The tooltip of the automatic-upload switch where no bounce is ever detected.
inline constexpr const char* kNoBounceDetectionTip =
    "No supported workstation can be observed on this system, so new bounces are not detected. "
    "Upload them with \"Upload a bounce…\".";

std::vector<StatusMenuItem> statusMenuItems(const StatusMenuFacts& facts);

// Replaces the menu's items with `items`; choosing one calls `perform` with its command, after
// the menu's own signal has returned (the command may rebuild this very menu).
void populateStatusMenu(QMenu& menu, const std::vector<StatusMenuItem>& items,
                        const std::function<void(MenuCommand)>& perform);

// While the menu is open: calls `optionChanged` when Alt is pressed or released, and keeps the
// menu open on it, so the Option items come and go with the key as the menu shows (window
// managers take Alt with a click on the tray, so holding it while clicking is no way in here);
// and a shortcut an item shows, pressed with Alt or without, closes the menu and runs the item.
void followMenuKeys(QMenu& menu, std::function<void(bool held)> optionChanged);

}  // namespace trevio
