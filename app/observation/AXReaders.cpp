/*
 * Reads, in one pass over the application's "AXWindows", either the name typed into an export
 * dialog or the identity of the open project. Both readers start from the application element with
 * the messaging time-out set. Every search below a window goes through findDescendant with the
 * shared depth limit. The profile picks which dialog counts: a custom strategy assesses each
 * window by title and identifiers, and the stock one looks for the save panel's name field.
 */
#include "app/observation/AXReaders.h"

#include "app/observation/AXElementAccess.h"
#include "core/models/URL.h"

namespace trevio {
namespace {

std::optional<AXElement> findIdentifier(AccessibilityService& ax, const AXElement& window,
                                        const std::string& identifier) {
  return findDescendant(ax, window, "AXIdentifier", identifier, 0, axSearchDepthLimit);
}

// An empty name field counts as a missing one, so a dialog whose name was cleared gives no anchor
// and the search moves on to the next window.
std::optional<std::string> nonEmptyValue(AccessibilityService& ax,
                                         const std::optional<AXElement>& field) {
  if (!field) return std::nullopt;
  auto text = stringAttribute(ax, *field, "AXValue");
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<SaveAnchor> customAnchor(AccessibilityService& ax,
                                       const std::vector<AXElement>& windows,
                                       const DAWProfile::DialogStrategy& dialog,
                                       const DAWProfile::DialogStrategy::Custom& custom) {
  for (const auto& window : windows) {
    const auto title = stringAttribute(ax, window, "AXTitle");
    const auto assessment = dialog.assess(title, [&](const std::string& identifier) {
      return findIdentifier(ax, window, identifier).has_value();
    });
    // A drift does not matter here: an armable dialog is read as it is.
    if (!assessment || !assessment->armable) continue;
    if (auto name = nonEmptyValue(ax, findIdentifier(ax, window, custom.nameFieldIdentifier))) {
      // A custom dialog is not read for a folder, so the directory stays empty and only the name
      // is reported.
      return SaveAnchor{"", std::move(*name)};
    }
  }
  return std::nullopt;
}

std::optional<SaveAnchor> stockAnchor(AccessibilityService& ax,
                                      const std::vector<AXElement>& windows) {
  for (const auto& window : windows) {
    auto name = nonEmptyValue(ax, findIdentifier(ax, window, "saveAsNameTextField"));
    if (!name) continue;
    std::string directory;
    // The folder popup is optional: without it, or without text in it, the anchor still carries
    // the name with an empty directory.
    if (auto popup = findIdentifier(ax, window, "where popup")) {
      directory = stringAttribute(ax, *popup, "AXValue").value_or("");
    }
    return SaveAnchor{std::move(directory), std::move(*name)};
  }
  return std::nullopt;
}

// A document that parses as a URL becomes its decoded path; text that does not parse is passed on
// unchanged.
std::optional<std::string> documentPath(const std::optional<std::string>& document) {
  if (!document) return std::nullopt;
  if (auto url = URL::parse(*document)) return url->decodedPath();
  return document;
}

}  // namespace

std::optional<SaveAnchor> readSaveAnchor(AccessibilityService& ax, std::int32_t pid,
                                         const DAWProfile::DialogStrategy& dialog) {
  const AXElement app = applicationElementWithTimeout(ax, pid);
  const auto windows = elementsAttribute(ax, app, "AXWindows");
  if (const auto* custom = std::get_if<DAWProfile::DialogStrategy::Custom>(&dialog.value)) {
    return customAnchor(ax, windows, dialog, *custom);
  }
  return stockAnchor(ax, windows);
}

std::optional<SessionInfo> readSession(AccessibilityService& ax, std::int32_t pid,
                                       DAWProfile::ProjectIdentityStrategy identity) {
  const AXElement app = applicationElementWithTimeout(ax, pid);
  const auto windows = elementsAttribute(ax, app, "AXWindows");
  for (const auto& window : windows) {
    // Only a window whose "AXMain" reads as the boolean true is taken; a failed read or a
    // non-boolean value skips it. The first such window answers even when it has neither document
    // nor title.
    const auto main = ax.copyAttributeValue(window, "AXMain");
    const auto* isMain = main ? std::get_if<bool>(&*main) : nullptr;
    if (isMain == nullptr || !*isMain) continue;
    return SessionInfo{documentPath(stringAttribute(ax, window, "AXDocument")),
                       stringAttribute(ax, window, "AXTitle")};
  }
  // Without a main window, only the window-title strategy falls back to the first non-empty title,
  // and that answer carries no document path.
  if (identity == DAWProfile::ProjectIdentityStrategy::windowTitle) {
    for (const auto& window : windows) {
      auto title = stringAttribute(ax, window, "AXTitle");
      if (title && !title->empty()) return SessionInfo{std::nullopt, std::move(title)};
    }
  }
  return std::nullopt;
}

}  // namespace trevio
