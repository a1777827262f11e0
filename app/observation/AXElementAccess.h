#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/platform/Accessibility.h"

namespace trevio {

// Every accessibility call the live client makes waits at most this long for the application.
inline constexpr float axMessagingTimeout = 0.5f;
// How far below a window the element searches look.
inline constexpr int axSearchDepthLimit = 8;

// The attribute's text; no value when the read fails, there is none or it is not text.
std::optional<std::string> stringAttribute(AccessibilityService& ax, const AXElement& element,
                                           const std::string& attribute);

// The attribute's elements; empty when the read fails or the value is not a list of elements.
std::vector<AXElement> elementsAttribute(AccessibilityService& ax, const AXElement& element,
                                         const std::string& attribute);

// Depth-first, pre-order search of `element` and its "AXChildren" for the first element whose
// text attribute equals `wanted`; children of elements at `depthLimit` are never fetched.
std::optional<AXElement> findDescendant(AccessibilityService& ax, const AXElement& element,
                                        const std::string& attribute, const std::string& wanted,
                                        int depth, int depthLimit);

// The application element of `pid` with the messaging time-out set, as every reader and
// subscription starts.
AXElement applicationElementWithTimeout(AccessibilityService& ax, std::int32_t pid);

}  // namespace trevio
