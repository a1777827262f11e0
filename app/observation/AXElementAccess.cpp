/*
 * Reads typed attributes through AccessibilityService and searches an element's subtree by one
 * string attribute.
 */
#include "app/observation/AXElementAccess.h"

namespace trevio {

std::optional<std::string> stringAttribute(AccessibilityService& ax, const AXElement& element,
                                           const std::string& attribute) {
  auto value = ax.copyAttributeValue(element, attribute);
  if (!value) return std::nullopt;
  // A value of any other kind, such as a list, gives nothing, just as an absent value does.
  if (auto* text = std::get_if<std::string>(&*value)) return std::move(*text);
  return std::nullopt;
}

std::vector<AXElement> elementsAttribute(AccessibilityService& ax, const AXElement& element,
                                         const std::string& attribute) {
  auto value = ax.copyAttributeValue(element, attribute);
  if (!value) return {};
  if (auto* list = std::get_if<std::vector<AXElement>>(&*value)) return std::move(*list);
  return {};
}

std::optional<AXElement> findDescendant(AccessibilityService& ax, const AXElement& element,
                                        const std::string& attribute, const std::string& wanted,
                                        int depth, int depthLimit) {
  // An absent attribute is nullopt, which never equals `wanted`.
  if (stringAttribute(ax, element, attribute) == wanted) return element;
  // With depth 0 and depthLimit 2, the search checks the element, its children and its
  // grandchildren, depth-first, and returns the first match.
  if (depth >= depthLimit) return std::nullopt;
  for (const auto& child : elementsAttribute(ax, element, "AXChildren")) {
    if (auto hit = findDescendant(ax, child, attribute, wanted, depth + 1, depthLimit)) return hit;
  }
  return std::nullopt;
}

AXElement applicationElementWithTimeout(AccessibilityService& ax, std::int32_t pid) {
  const AXElement app = ax.applicationElement(pid);
  // The timeout is set on the application element before it is returned.
  ax.setMessagingTimeout(app, axMessagingTimeout);
  return app;
}

}  // namespace trevio
