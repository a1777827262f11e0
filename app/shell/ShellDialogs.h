#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string_view>

#include "core/runtime/SharedSetting.h"

namespace trevio {

// The texts of the alert that asks the user to restart Ableton Live.
inline constexpr const char* kRestartAlertTitle = "Restart Ableton Live";
inline constexpr const char* kRestartAlertText =
    "TREVIO updated its Ableton bridge. Please quit and reopen Ableton Live so the new version "
    "loads — otherwise new bounces may miss tempo, key, and plugins.";

// The file patterns of every audio type the system knows ("*.wav", "*.flac", …), sorted.
QStringList audioFilePatterns();

// The user default holding the size the user last gave the bounce chooser ("width" and
// "height").
inline constexpr std::string_view kBounceChooserSizeKey = "bounceChooserSize";

// The open dialog of a manual upload, opened on `startFolder`: one existing audio file; none
// when cancelled. It opens at the size the user last gave it (kept in `settings`), within the
// screen; the first time, at a size that shows its columns whole. The size, type and date
// columns always show whole; the name takes the rest of the width.
std::optional<QString> chooseBounceFile(const QString& startFolder, SettingsStore& settings);

// The restart alert, run modally with its one "OK" button.
void runRestartAlert();

// A warning with `title` and `text` and an "OK" button, above every other window; returns at
// once and goes away when closed.
void showAlert(const QString& title, const QString& text);

}  // namespace trevio
