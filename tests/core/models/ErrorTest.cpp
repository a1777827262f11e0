// The core error value: descriptions, domains and codes, and what caught exceptions become.
#include "core/models/Error.h"

#include <gtest/gtest.h>

#include "core/runtime/Endpoint.h"
#include "core/runtime/Task.h"

namespace trevio {
namespace {

// Checks the Error value's domain, code and description for each kind, equality by kind and
// payload, and Error::from, which turns a caught exception pointer back into an Error.
TEST(ErrorTest, EachKindDescribesItself) {
  struct Case {
    Error error;
    const char* domain;
    std::int64_t code;
    const char* description;
  };
  // APIError reports code 1 whatever the HTTP status; its text is HTTP and the status, followed by
  // a colon and the message only when one is present, even an empty one.
  const Case cases[] = {
      {APIError{500, "boom"}, "TrevioAPI.APIError", 1, "HTTP 500: boom"},
      {APIError{404, ""}, "TrevioAPI.APIError", 1, "HTTP 404: "},
      {APIError{502, std::nullopt}, "TrevioAPI.APIError", 1, "HTTP 502"},
      {APIError{-1, "no response"}, "TrevioAPI.APIError", 1, "HTTP -1: no response"},
      {AttachServerError{"File too large", "too_large", false}, "AttachServerError", 1,
       "File too large"},
      {Error::URLLoading{urlErrorCode::notConnectedToInternet,
                         "The Internet connection appears "
                         "to be offline."},
       "NSURLErrorDomain", -1009, "The Internet connection appears to be offline."},
      {Error::Cancelled{}, "CancellationError", 1, "The operation was cancelled."},
      {Error::Other{"NSPOSIXErrorDomain", 13, "Permission denied"}, "NSPOSIXErrorDomain", 13,
       "Permission denied"},
      {Error::decoding("bad"), "NSCocoaErrorDomain", 4864, "bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.error.domain(), c.domain);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    // what() returns the same text as localizedDescription.
    EXPECT_STREQ(c.error.what(), c.description);
  }
}

TEST(ErrorTest, EqualityComparesTheKind) {
  EXPECT_EQ(Error(APIError{500, "x"}), Error(APIError{500, "x"}));
  EXPECT_NE(Error(APIError{500, "x"}), Error(APIError{500, std::nullopt}));
  // An empty optional flag differs from false, and an attach error never equals an API error with
  // matching text.
  EXPECT_NE(Error(AttachServerError{"x", {}, {}}), Error(AttachServerError{"x", {}, false}));
  EXPECT_NE(Error(AttachServerError{"HTTP 500", {}, {}}), Error(APIError{500, {}}));
}

TEST(ErrorTest, CaughtExceptionsBecomeErrors) {
  const auto from = [](auto thrown) {
    return Error::from(std::make_exception_ptr(std::move(thrown)));
  };
  EXPECT_EQ(from(Error(APIError{-1, "no response"})), Error(APIError{-1, "no response"}));
  EXPECT_EQ(from(APIError{401, {}}), Error(APIError{401, {}}));
  EXPECT_EQ(from(AttachServerError{"m", {}, {}}), Error(AttachServerError{"m", {}, {}}));
  // CancellationError maps to the Cancelled kind; an Error, APIError or AttachServerError thrown
  // directly comes back equal to itself.
  EXPECT_EQ(from(CancellationError{}), Error(Error::Cancelled{}));

  const Error unimplemented = from(UnimplementedEndpointError("TrevioAPIClient.createDraft"));
  EXPECT_EQ(unimplemented.domain(), "trevio::UnimplementedEndpointError");
  EXPECT_EQ(unimplemented.code(), 1);
  EXPECT_EQ(unimplemented.localizedDescription(), "Unimplemented: 'TrevioAPIClient.createDraft'");

  // A thrown value of no known error type falls back to Unknown error.
  EXPECT_EQ(from(42).localizedDescription(), "Unknown error");
}

}  // namespace
}  // namespace trevio
