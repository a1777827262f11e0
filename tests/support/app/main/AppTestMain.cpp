// The GoogleTest main of the live-side test executables: a Qt application object owns the
// main thread's event loop, which the tests spin while the code under test talks to real
// sockets and files.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/support/core/TestSetup.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  trevio::testing::installTestContext();
  return RUN_ALL_TESTS();
}
