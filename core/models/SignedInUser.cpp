/*
 * Writes a SignedInUser as compact JSON text and adds the email key only when an email is present.
 */
#include "core/models/SignedInUser.h"

#include <nlohmann/json.hpp>

namespace trevio {

std::ostream& operator<<(std::ostream& os, const SignedInUser& user) {
  nlohmann::json j = {{"id", user.id}, {"name", user.name}, {"projectCount", user.projectCount}};
  if (user.email) j["email"] = *user.email;
  return os << j.dump();
}

}  // namespace trevio
