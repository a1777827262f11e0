#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/models/RawValue.h"

namespace trevio {

// One supported music workstation: everything that differs between workstations lives here,
// so capture, observation and upload never test a workstation by name.
struct DAWProfile {
  enum class ID { abletonLive, logicPro, flStudio, proTools };

  struct CustomDialogAssessment {
    enum class Drift { title, structure };

    bool armable = false;
    std::optional<Drift> drift;

    bool operator==(const CustomDialogAssessment&) const = default;
  };

  struct DialogStrategy {
    // The standard save panel of the system.
    struct StockSavePanel {
      bool operator==(const StockSavePanel&) const = default;
    };
    // A dialog the workstation draws itself, recognised by its title and element identifiers.
    struct Custom {
      std::string windowTitle;
      std::string nameFieldIdentifier;
      std::vector<std::string> signatureIdentifiers;
      bool operator==(const Custom&) const = default;
    };
    std::variant<StockSavePanel, Custom> value;

    // Whether the window with `title` is this workstation's export dialog; `hasElement` tells
    // whether the window contains an element with the given accessibility identifier. No
    // value for the stock panel (recognised by its name field instead).
    std::optional<CustomDialogAssessment> assess(
        const std::optional<std::string>& title,
        const std::function<bool(const std::string&)>& hasElement) const;

    bool operator==(const DialogStrategy&) const = default;
  };

  enum class MetadataStrategy { abletonBridge, none };
  enum class ProjectIdentityStrategy { axDocument, windowTitle };
  enum class EarlyFormTrigger { aadFile, progressWindow, fileAppearance };

  struct Stabilization {
    enum class Arrival { atomicRename, growInPlace };

    Arrival arrival = Arrival::atomicRename;
    std::int64_t stableHits = 0;
    std::int64_t capSeconds = 0;

    // What the web-service client's own file wait uses, whatever the workstation.
    static Stabilization atomicRenameStandard() { return {Arrival::atomicRename, 2, 600}; }

    bool operator==(const Stabilization&) const = default;
  };

  struct RenderEndWitness {
    // A window whose title contains the text is the render window.
    struct RenderWindow {
      std::string titleContains;
      bool operator==(const RenderWindow&) const = default;
    };
    struct None {
      bool operator==(const None&) const = default;
    };
    std::variant<RenderWindow, None> value;

    bool operator==(const RenderEndWitness&) const = default;
  };

  ID id = ID::abletonLive;
  std::string displayName;
  std::vector<std::string> bundlePrefixes;
  DialogStrategy dialogStrategy;
  MetadataStrategy metadata = MetadataStrategy::none;
  ProjectIdentityStrategy projectIdentity = ProjectIdentityStrategy::axDocument;
  Stabilization stabilization;
  EarlyFormTrigger earlyFormTrigger = EarlyFormTrigger::fileAppearance;
  bool quietFlipEnabled = false;
  RenderEndWitness renderEndWitness;

  bool operator==(const DAWProfile&) const = default;

  // The four profiles, built once on first use (safe from any thread).
  static const DAWProfile& abletonLive();
  static const DAWProfile& logicPro();
  static const DAWProfile& flStudio();
  static const DAWProfile& proTools();
  // Ableton Live, Logic Pro, FL Studio, Pro Tools: also the search order of the bundle lookup.
  static const std::array<DAWProfile, 4>& all();

  static const DAWProfile& profile(ID id);
  // The first profile with a prefix that the lower-cased bundle identifier begins with; null
  // when none has.
  static const DAWProfile* profileForBundleID(std::string_view bundleID);
};

template <>
struct RawValues<DAWProfile::ID> {
  static constexpr std::array<std::pair<DAWProfile::ID, std::string_view>, 4> table{{
      {DAWProfile::ID::abletonLive, "ableton_live"},
      {DAWProfile::ID::logicPro, "logic_pro"},
      {DAWProfile::ID::flStudio, "fl_studio"},
      {DAWProfile::ID::proTools, "pro_tools"},
  }};
};

template <>
struct RawValues<DAWProfile::CustomDialogAssessment::Drift> {
  using Drift = DAWProfile::CustomDialogAssessment::Drift;
  static constexpr std::array<std::pair<Drift, std::string_view>, 2> table{{
      {Drift::title, "title"},
      {Drift::structure, "structure"},
  }};
};

// Readable forms for test failures and runtime issues.
std::ostream& operator<<(std::ostream& os, DAWProfile::MetadataStrategy value);
std::ostream& operator<<(std::ostream& os, DAWProfile::ProjectIdentityStrategy value);
std::ostream& operator<<(std::ostream& os, DAWProfile::EarlyFormTrigger value);
std::ostream& operator<<(std::ostream& os, DAWProfile::Stabilization::Arrival value);
std::ostream& operator<<(std::ostream& os, const DAWProfile::Stabilization& value);
std::ostream& operator<<(std::ostream& os, const DAWProfile::DialogStrategy& value);
std::ostream& operator<<(std::ostream& os, const DAWProfile::RenderEndWitness& value);
std::ostream& operator<<(std::ostream& os, const DAWProfile::CustomDialogAssessment& value);
std::ostream& operator<<(std::ostream& os, const DAWProfile& value);

}  // namespace trevio
