#pragma once

#include <iosfwd>
#include <string>
#include <variant>

#include "core/models/DAWProfile.h"

namespace trevio {

// What the Accessibility observer of one workstation sees.
struct AXEvent {
  // The name field of the armed export dialog now holds `name`.
  struct SaveNameChanged {
    std::string name;
    bool operator==(const SaveNameChanged&) const = default;
  };
  // A custom export dialog recognised only in part; `title` is empty for an untitled window.
  struct DialogRecognitionDrift {
    DAWProfile::CustomDialogAssessment::Drift drift{};
    std::string title;
    bool operator==(const DialogRecognitionDrift&) const = default;
  };
  struct SavePanelAppeared {
    bool operator==(const SavePanelAppeared&) const = default;
  };
  struct MainWindowChanged {
    bool operator==(const MainWindowChanged&) const = default;
  };
  struct TitleChanged {
    bool operator==(const TitleChanged&) const = default;
  };
  // Never reported by the live observer.
  struct ElementInvalidated {
    bool operator==(const ElementInvalidated&) const = default;
  };
  struct SavePanelDismissed {
    bool operator==(const SavePanelDismissed&) const = default;
  };
  struct ProgressWindowAppeared {
    bool operator==(const ProgressWindowAppeared&) const = default;
  };
  struct ProgressWindowVanished {
    bool operator==(const ProgressWindowVanished&) const = default;
  };
  struct RenderWindowVanished {
    bool operator==(const RenderWindowVanished&) const = default;
  };
  std::variant<SaveNameChanged, DialogRecognitionDrift, SavePanelAppeared, MainWindowChanged,
               TitleChanged, ElementInvalidated, SavePanelDismissed, ProgressWindowAppeared,
               ProgressWindowVanished, RenderWindowVanished>
      value;

  bool operator==(const AXEvent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const AXEvent& value);

}  // namespace trevio
