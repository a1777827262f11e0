// The GoogleTest main of the core test executables.
#include <gtest/gtest.h>

#include "tests/support/core/TestSetup.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  trevio::testing::installTestContext();
  return RUN_ALL_TESTS();
}
