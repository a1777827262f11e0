/*
 * Checks that Duration keeps a span as whole seconds plus attoseconds (10^18 per second), as the
 * parts() values show, so that sums and products stay exact. It also checks that a negative span
 * keeps a non-negative attosecond part, that printing drops trailing zeros, and that converting to
 * nanoseconds never rounds down.
 */
#include "core/runtime/Duration.h"

#include <gtest/gtest.h>

#include <sstream>

namespace trevio {
namespace {

TEST(Duration, SubSecondValuesAreExact) {
  // Four 0.1 s steps are exactly 0.4 s: no floating-point drift in timer arithmetic.
  const Duration tenth = Duration::milliseconds(100);
  EXPECT_EQ(tenth + tenth + tenth + tenth, Duration::milliseconds(400));
  // 400 ms × 3 = 1.2 s, which is 1 second plus 0.2 × 10^18 attoseconds.
  EXPECT_EQ(Duration::milliseconds(400) * 3, Duration::parts(1, 200'000'000'000'000'000));
  EXPECT_EQ(Duration::seconds(900) - Duration::milliseconds(1),
            Duration::parts(899, 999'000'000'000'000'000));
  EXPECT_LT(Duration::milliseconds(4999), Duration::seconds(5));
}

TEST(Duration, NegativeSpansNormalise) {
  // -500 ms normalises to -1 s plus 5 × 10^17 attoseconds, so the attosecond part stays
  // non-negative.
  const Duration d = Duration::milliseconds(-500);
  EXPECT_EQ(d.secondsPart(), -1);
  EXPECT_EQ(d.attosecondsPart(), 500'000'000'000'000'000);
  EXPECT_EQ(d + Duration::milliseconds(500), Duration::zero());
  EXPECT_EQ(-Duration::milliseconds(500), d);
}

TEST(Duration, PrintsSecondsWithoutTrailingZeros) {
  struct Case {
    Duration value;
    const char* text;
  };
  const Case cases[] = {
      {Duration::seconds(900), "900s"},
      {Duration::milliseconds(400), "0.4s"},
      {Duration::attoseconds(1), "0.000000000000000001s"},
      {Duration::milliseconds(-1500), "-1.5s"},
  };
  for (const auto& c : cases) {
    std::ostringstream os;
    os << c.value;
    EXPECT_EQ(os.str(), c.text);
  }
}

TEST(Duration, NanosecondConversionRoundsUp) {
  // One attosecond becomes one whole nanosecond, not zero.
  EXPECT_EQ(Duration::attoseconds(1).toNanosecondsCeil().count(), 1);
  EXPECT_EQ(Duration::milliseconds(400).toNanosecondsCeil().count(), 400'000'000);
}

}  // namespace
}  // namespace trevio
