#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include "core/models/URL.h"

namespace trevio {

// What the upload panel's web form reports.
struct WebEvent {
  // The form finished the import; the song page when the form named one.
  struct ImportDone {
    std::optional<URL> songURL;
    bool operator==(const ImportDone&) const = default;
  };
  // The form's content height in points.
  struct HeightChanged {
    double height = 0;
    bool operator==(const HeightChanged&) const = default;
  };
  // The form failed to load; `message` is shown to the user.
  struct NavigationFailed {
    std::string message;
    bool operator==(const NavigationFailed&) const = default;
  };
  struct ImportSaved {
    bool operator==(const ImportSaved&) const = default;
  };
  struct ImportCancelled {
    bool operator==(const ImportCancelled&) const = default;
  };
  std::variant<ImportDone, HeightChanged, NavigationFailed, ImportSaved, ImportCancelled> value;

  bool operator==(const WebEvent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const WebEvent& value);

}  // namespace trevio
