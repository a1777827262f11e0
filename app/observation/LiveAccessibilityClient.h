#pragma once

#include <memory>

#include "app/platform/Accessibility.h"
#include "app/platform/Workspace.h"
#include "core/clients/AccessibilityClient.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Executor.h"

namespace trevio {

// The live accessibility client over the system's accessibility service. Building it starts
// the AX thread. The trust streams poll on `clock`, their tasks run on `tasks`; the settings
// pane opens through `workspace` on `main`.
AccessibilityClient makeLiveAccessibilityClient(std::shared_ptr<AccessibilityService> ax,
                                                std::shared_ptr<WorkspaceService> workspace,
                                                ExecutorRef main, ExecutorRef tasks,
                                                ClockRef clock);

// Where the Accessibility permission is granted.
inline constexpr const char* accessibilitySettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

}  // namespace trevio
