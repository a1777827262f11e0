/*
 * Holds the fixed table of the four workstation profiles and the lookups into it, and decides
 * whether a window is a workstation's own export dialog. all() builds the table once as a
 * function-local static. The named accessors index it by position, so their indices must follow
 * the table's order, while profile(ID) and profileForBundleID search it front to back. assess only
 * acts on the Custom dialog strategy and probes the window's elements through the caller's
 * callback.
 */
#include "core/models/DAWProfile.h"

#include "core/models/Text.h"

namespace trevio {

std::optional<DAWProfile::CustomDialogAssessment> DAWProfile::DialogStrategy::assess(
    const std::optional<std::string>& title,
    const std::function<bool(const std::string&)>& hasElement) const {
  const auto* custom = std::get_if<Custom>(&value);
  if (custom == nullptr) return std::nullopt;
  using Drift = CustomDialogAssessment::Drift;

  // The name field is always tested first: the live observer arms itself on it.
  const bool nameFieldFound = hasElement(custom->nameFieldIdentifier);
  // The title matches only when one is given and is exactly equal, case included.
  const bool titleMatches = title.has_value() && *title == custom->windowTitle;

  // With no signature identifiers, a dialog is armable only when both the title and the name field
  // match, and no drift is ever reported.
  if (custom->signatureIdentifiers.empty()) {
    return CustomDialogAssessment{titleMatches && nameFieldFound, std::nullopt};
  }
  // Without the name field a dialog is never armable; if the title still matches, the dialog's
  // layout has changed, so structure drift is reported.
  if (!nameFieldFound) {
    return CustomDialogAssessment{false,
                                  titleMatches ? std::optional(Drift::structure) : std::nullopt};
  }
  bool allSignaturesPresent = true;
  // Stops at the first missing identifier, so hasElement is not called for the ones after it.
  for (const auto& identifier : custom->signatureIdentifiers) {
    if (!hasElement(identifier)) {
      allSignaturesPresent = false;
      break;
    }
  }
  if (allSignaturesPresent) {
    // A full element match is armable even under another title, which is reported as title drift.
    // For Pro Tools, a window titled "Bounce" that has Name, bncp and offl gives {true, title}.
    return CustomDialogAssessment{true, titleMatches ? std::nullopt : std::optional(Drift::title)};
  }
  // Some signature is missing: the dialog is armed only while the title still matches, flagged as
  // structure drift; otherwise the window is not this dialog.
  return titleMatches ? CustomDialogAssessment{true, Drift::structure}
                      : CustomDialogAssessment{false, std::nullopt};
}

const std::array<DAWProfile, 4>& DAWProfile::all() {
  using Arrival = Stabilization::Arrival;
  // Stabilization reads {arrival, stableHits, capSeconds}. Entries 0 to 3 are what the four named
  // accessors below return.
  static const std::array<DAWProfile, 4> profiles{{
      {
          .id = ID::abletonLive,
          .displayName = "Ableton Live",
          .bundlePrefixes = {"com.ableton.live"},
          .dialogStrategy = {DialogStrategy::StockSavePanel{}},
          .metadata = MetadataStrategy::abletonBridge,
          .projectIdentity = ProjectIdentityStrategy::axDocument,
          .stabilization = {Arrival::atomicRename, 2, 600},
          .earlyFormTrigger = EarlyFormTrigger::aadFile,
          .quietFlipEnabled = false,
          .renderEndWitness = {RenderEndWitness::None{}},
      },
      {
          .id = ID::logicPro,
          .displayName = "Logic Pro",
          .bundlePrefixes = {"com.apple.logic10"},
          .dialogStrategy = {DialogStrategy::StockSavePanel{}},
          .metadata = MetadataStrategy::none,
          .projectIdentity = ProjectIdentityStrategy::axDocument,
          .stabilization = {Arrival::growInPlace, 6, 3600},
          .earlyFormTrigger = EarlyFormTrigger::progressWindow,
          .quietFlipEnabled = true,
          .renderEndWitness = {RenderEndWitness::None{}},
      },
      {
          .id = ID::flStudio,
          .displayName = "FL Studio",
          .bundlePrefixes = {"com.image-line.flstudio"},
          .dialogStrategy = {DialogStrategy::StockSavePanel{}},
          .metadata = MetadataStrategy::none,
          .projectIdentity = ProjectIdentityStrategy::windowTitle,
          .stabilization = {Arrival::growInPlace, 6, 3600},
          .earlyFormTrigger = EarlyFormTrigger::fileAppearance,
          .quietFlipEnabled = false,
          .renderEndWitness = {RenderEndWitness::RenderWindow{"Rendering"}},
      },
      {
          .id = ID::proTools,
          .displayName = "Pro Tools",
          .bundlePrefixes = {"com.avid.protools"},
          .dialogStrategy = {DialogStrategy::Custom{"Bounce Mix", "Name", {"bncp", "offl"}}},
          .metadata = MetadataStrategy::none,
          .projectIdentity = ProjectIdentityStrategy::axDocument,
          .stabilization = {Arrival::growInPlace, 6, 3600},
          .earlyFormTrigger = EarlyFormTrigger::fileAppearance,
          .quietFlipEnabled = true,
          .renderEndWitness = {RenderEndWitness::None{}},
      },
  }};
  return profiles;
}

const DAWProfile& DAWProfile::abletonLive() {
  return all()[0];
}
const DAWProfile& DAWProfile::logicPro() {
  return all()[1];
}
const DAWProfile& DAWProfile::flStudio() {
  return all()[2];
}
const DAWProfile& DAWProfile::proTools() {
  return all()[3];
}

const DAWProfile& DAWProfile::profile(ID id) {
  for (const auto& p : all()) {
    if (p.id == id) return p;
  }
  // Gives Ableton Live only if an ID had no entry in the table.
  return all()[0];  // unreachable: every ID has its profile
}

const DAWProfile* DAWProfile::profileForBundleID(std::string_view bundleID) {
  // Only the bundle identifier is lower-cased; the prefixes are compared as written, all of them
  // in lower case here.
  const std::string lowered = lowercased(bundleID);
  for (const auto& p : all()) {
    for (const auto& prefix : p.bundlePrefixes) {
      // The first match in table order wins, so an identifier starting with two prefixes resolves
      // to the earlier profile.
      if (lowered.starts_with(prefix)) return &p;
    }
  }
  return nullptr;
}

}  // namespace trevio
