#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace trevio {

// The web-service client's error: a refused reply (its HTTP status and body) or a failure
// found on this side (status -1, the body says what).
struct APIError {
  std::int64_t status = -1;
  std::optional<std::string> body;

  // "HTTP <status>", then ": <body>" whenever a body is present, even an empty one.
  std::string description() const;

  bool operator==(const APIError&) const = default;
};

// The web service's rejection of an attach, built from its JSON error body. Shown to the
// user as `message`.
struct AttachServerError {
  std::string message;
  std::optional<std::string> code;
  std::optional<bool> retryable;

  bool operator==(const AttachServerError&) const = default;
};

std::ostream& operator<<(std::ostream& os, const APIError& value);
std::ostream& operator<<(std::ostream& os, const AttachServerError& value);

// The codes of URL-loading errors (the platform's NSURLErrorDomain values, which the network
// layer maps its own failures onto).
namespace urlErrorCode {
inline constexpr std::int64_t cancelled = -999;
inline constexpr std::int64_t badURL = -1000;
inline constexpr std::int64_t timedOut = -1001;
inline constexpr std::int64_t cannotFindHost = -1003;
inline constexpr std::int64_t cannotConnectToHost = -1004;
inline constexpr std::int64_t networkConnectionLost = -1005;
inline constexpr std::int64_t dnsLookupFailed = -1006;
inline constexpr std::int64_t notConnectedToInternet = -1009;
inline constexpr std::int64_t badServerResponse = -1011;
inline constexpr std::int64_t internationalRoamingOff = -1018;
inline constexpr std::int64_t dataNotAllowed = -1020;
inline constexpr std::int64_t secureConnectionFailed = -1200;
}  // namespace urlErrorCode

// The one error value of the core: what a client call throws or a stream ends with, and what
// a state machine keeps in its actions. Every error has a domain, a code and a localized
// description (for analytics and log lines); its kind tells the connectivity test what it is.
// Throw it by value; Error::from() turns any caught exception into one.
class Error : public std::exception {
 public:
  // An error of the URL-loading system, with its code (urlErrorCode).
  struct URLLoading {
    std::int64_t code = 0;
    std::string description;
    bool operator==(const URLLoading&) const = default;
  };
  // The task was cancelled.
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  // Anything else: a decoding failure, a file error, an unimplemented endpoint.
  struct Other {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    bool operator==(const Other&) const = default;
  };
  using Kind = std::variant<URLLoading, APIError, AttachServerError, Cancelled, Other>;

  Error(URLLoading e) : Error(Kind(std::move(e))) {}         // NOLINT(google-explicit-constructor)
  Error(APIError e) : Error(Kind(std::move(e))) {}           // NOLINT(google-explicit-constructor)
  Error(AttachServerError e) : Error(Kind(std::move(e))) {}  // NOLINT(google-explicit-constructor)
  Error(Cancelled e) : Error(Kind(e)) {}                     // NOLINT(google-explicit-constructor)
  Error(Other e) : Error(Kind(std::move(e))) {}              // NOLINT(google-explicit-constructor)
  explicit Error(Kind kind);

  // A failure to decode data (malformed JSON, a value of the wrong type).
  static Error decoding(std::string description);
  bool isDecoding() const;
  // The error a caught exception stands for: an Error as it is, a task cancellation as
  // Cancelled, any other exception as Other with its type name and message.
  static Error from(std::exception_ptr error);

  const Kind& kind() const { return kind_; }
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&kind_);
  }

  // The domain and code of the error as the platform would report it: "NSURLErrorDomain" and
  // the URL error code; "TrevioAPI.APIError", "AttachServerError" and "CancellationError"
  // with code 1; an Other's own.
  std::string domain() const;
  std::int64_t code() const;
  const std::string& localizedDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const Error& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
  std::string description_;
};

std::ostream& operator<<(std::ostream& os, const Error& error);

}  // namespace trevio
