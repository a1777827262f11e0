#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime/Clock.h"
#include "core/runtime/Duration.h"
#include "core/runtime/Task.h"

namespace trevio {

// Polls the file until three successful reads in a row see the same positive size and
// answers the path it then has, which is a sibling in another audio format when the file
// vanished after being seen. Nothing once no change was seen for longer than `idleLimit`, and
// in any case after the larger of 600 s and `idleLimit`. File reads run off the caller's
// thread; sleeps are on `clock`.
Task<std::optional<std::string>> pollUntilStable(std::string path, Duration idleLimit,
                                                 Duration pollInterval, ClockRef clock);

// The most recently modified existing sibling of `path` with another audio extension (the
// same folder and base name); among equal dates the first in audioExtensions() order.
std::optional<std::string> relocateRenamedAudio(const std::string& path);

// The size of the item at the path; nothing when it cannot be inspected.
std::optional<std::int64_t> fileSizeAt(const std::string& path);

}  // namespace trevio
