#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace trevio {

// The account signed in to the web service.
struct SignedInUser {
  std::string id;
  std::string name;
  std::optional<std::string> email;
  std::int64_t projectCount = 0;

  bool operator==(const SignedInUser&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SignedInUser& value);

}  // namespace trevio
