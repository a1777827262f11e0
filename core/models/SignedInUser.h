#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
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

std::ostream& operator<<(std::ostream& os, const SignedInUser& user);

}  // namespace trevio
