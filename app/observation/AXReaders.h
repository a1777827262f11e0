#pragma once

#include <cstdint>
#include <optional>

#include "app/platform/Accessibility.h"
#include "core/models/DAWProfile.h"
#include "core/models/SaveAnchor.h"

namespace trevio {

// One look into a workstation's windows; both run on the AX thread.

// The folder and file name of the first window (in "AXWindows" order) that is an export dialog
// by the strategy and holds a non-empty file name.
std::optional<SaveAnchor> readSaveAnchor(AccessibilityService& ax, std::int32_t pid,
                                         const DAWProfile::DialogStrategy& dialog);

// The project document and title of the main window; with `windowTitle` and no main window,
// the first non-empty window title alone.
std::optional<SessionInfo> readSession(AccessibilityService& ax, std::int32_t pid,
                                       DAWProfile::ProjectIdentityStrategy identity);

}  // namespace trevio
