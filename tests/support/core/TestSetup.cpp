/*
 * Prepares a test process: flags the test runner in the environment, selects test dependency
 * values, and turns each runtime issue into a GoogleTest failure at its place.
 */
#include "tests/support/core/TestSetup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/runtime/Dependencies.h"
#include "core/runtime/IssueReporter.h"

namespace trevio::testing {

void installTestContext() {
  // Telemetry never starts under the test runner.
  setenv("TREVIO_TEST_RUNNER", "1", 1);
  setDependencyContext(DependencyContext::test);
  setIssueReporter([](const RuntimeIssue& issue) {
    ADD_FAILURE_AT(issue.file.c_str(), static_cast<int>(issue.line)) << issue.message;
  });
}

}  // namespace trevio::testing
