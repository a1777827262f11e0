// The GoogleTest main of every test executable: dependencies resolve to their test values and
// a runtime issue fails the running test at the place it names.
#include <gtest/gtest.h>

#include "core/runtime/Dependencies.h"
#include "core/runtime/IssueReporter.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  trevio::setDependencyContext(trevio::DependencyContext::test);
  trevio::setIssueReporter([](const trevio::RuntimeIssue& issue) {
    ADD_FAILURE_AT(issue.file.c_str(), static_cast<int>(issue.line)) << issue.message;
  });
  return RUN_ALL_TESTS();
}
