/*
 * Builds the core's Error from one of its kind cases or from any caught exception, and derives the
 * domain, code and description that each case reports. The description is computed once in the
 * constructor and stored, so what() can return a pointer into it. A decoding error is an Other
 * with the platform's decoding domain and code, and isDecoding recognises it by that pair.
 */
#include "core/models/Error.h"

#include <typeinfo>
#include <utility>

#include "core/runtime/Describe.h"
#include "core/runtime/Task.h"

namespace trevio {
namespace {

// Errors of our own without a numeric code of their own report code 1, the way the platform
// bridges such errors.
constexpr std::int64_t kOwnErrorCode = 1;

// Each case's user-facing text; for example, APIError{404, "not found"} gives "HTTP 404: not
// found".
std::string describeKind(const Error::Kind& kind) {
  struct Visitor {
    std::string operator()(const Error::URLLoading& e) const { return e.description; }
    std::string operator()(const APIError& e) const { return e.description(); }
    std::string operator()(const AttachServerError& e) const { return e.message; }
    std::string operator()(const Error::Cancelled&) const { return "The operation was cancelled."; }
    std::string operator()(const Error::Other& e) const { return e.description; }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace

std::string APIError::description() const {
  std::string text = "HTTP " + std::to_string(status);
  if (body) text += ": " + *body;
  return text;
}

// kind_ is declared before description_, so it is initialised first and describeKind reads the
// moved-in value; passing `kind` instead would describe a moved-from variant.
Error::Error(Kind kind) : kind_(std::move(kind)), description_(describeKind(kind_)) {}

namespace {
// The platform's domain and code for data that is not in the expected format.
constexpr char kDecodingDomain[] = "NSCocoaErrorDomain";
constexpr std::int64_t kDecodingCode = 4864;
}  // namespace

Error Error::decoding(std::string description) {
  return Other{kDecodingDomain, kDecodingCode, std::move(description)};
}

bool Error::isDecoding() const {
  const auto* other = as<Other>();
  return other && other->domain == kDecodingDomain && other->code == kDecodingCode;
}

// Handlers are tried in order, so an Error, which derives from std::exception, is returned
// unchanged before the broader handler could wrap it as Other.
Error Error::from(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e;
  } catch (const APIError& e) {
    return e;
  } catch (const AttachServerError& e) {
    return e;
  } catch (const CancellationError&) {
    return Cancelled{};
  } catch (const std::exception& e) {
    // The demangled exception type becomes the domain, for example an invalid argument reports its
    // type name, code 1 and its what() text.
    return Other{demangle(typeid(e).name()), kOwnErrorCode, e.what()};
  } catch (...) {
    return Other{"unknown", kOwnErrorCode, "Unknown error"};
  }
}

std::string Error::domain() const {
  struct Visitor {
    std::string operator()(const URLLoading&) const { return "NSURLErrorDomain"; }
    std::string operator()(const APIError&) const { return "TrevioAPI.APIError"; }
    std::string operator()(const AttachServerError&) const { return "AttachServerError"; }
    std::string operator()(const Cancelled&) const { return "CancellationError"; }
    std::string operator()(const Other& e) const { return e.domain; }
  };
  return std::visit(Visitor{}, kind_);
}

// Only URLLoading and Other carry their own codes; APIError, AttachServerError and Cancelled
// report 1.
std::int64_t Error::code() const {
  if (const auto* e = as<URLLoading>()) return e->code;
  if (const auto* e = as<Other>()) return e->code;
  return kOwnErrorCode;
}

// For example, a timed-out request prints "NSURLErrorDomain -1001: " followed by its description.
std::ostream& operator<<(std::ostream& os, const Error& error) {
  return os << error.domain() << " " << error.code() << ": " << error.localizedDescription();
}

}  // namespace trevio
