// A presence frame nested too deeply is ignored like any frame that is not a JSON object,
// instead of overflowing the stack. Each case runs in a child process with a small stack.
#include <gtest/gtest.h>

#include "app/daemon/PresenceFrames.h"
#include "tests/support/core/InChildProcess.h"

namespace trevio {
namespace {

using testing::expectInChildProcess;
using testing::nestedJSON;

TEST(NestedFramesTest, AFrameNestedTooDeeplyIsIgnored) {
  const std::string deep = nestedJSON(100'000);
  const std::string message = R"({"identifier":"{}","message":{"ring":)" + deep + "}}";
  const std::string confirmation =
      R"({"type":"confirm_subscription","identifier":"{}","extra":)" + deep + "}";
  expectInChildProcess(
      [&] { return !cableMessagePayload(message) && !isConfirmSubscription(confirmation, "{}"); });
}

}  // namespace
}  // namespace trevio
