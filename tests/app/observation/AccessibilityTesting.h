#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/observation/AXThread.h"
#include "app/observation/LiveAccessibilityClient.h"
#include "app/platform/QtMainExecutor.h"
#include "app/platform/Workspace.h"
#include "tests/app/observation/ObservationTesting.h"
#include "tests/support/app/InMemoryAccessibility.h"

namespace trevio::testing {

using Node = InMemoryAccessibility::Node;

inline Node window(std::string title, std::vector<Node> children) {
  return {{{"AXRole", std::string("AXWindow")}, {"AXTitle", std::move(title)}},
          std::move(children)};
}
inline Node group(std::vector<Node> children) {
  return {{{"AXRole", std::string("AXGroup")}}, std::move(children)};
}
inline Node textField(std::string identifier, std::string value) {
  return {{{"AXRole", std::string("AXTextField")},
           {"AXIdentifier", std::move(identifier)},
           {"AXValue", std::move(value)}},
          {}};
}
inline Node progressIndicator() {
  return {{{"AXRole", std::string("AXProgressIndicator")}}, {}};
}
// `node` placed `depth` levels below the window that holds the result (1 = a direct child).
inline Node nested(Node node, int depth) {
  for (int level = 1; level < depth; ++level) node = group({std::move(node)});
  return node;
}

// The live accessibility client over an in-memory tree with one running workstation.
class AccessibilityTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t pid = 4242;

  void SetUp() override { ax->addApplication(pid); }

  // Lets the AX thread run everything queued so far (starts, callbacks) and the consumers on
  // the main executor take what it yielded.
  void settle() {
    runToEnd(AXThread::shared().run([] { return 0; }), executor);
    while (executor->drain() > 0) {
    }
  }

  std::shared_ptr<QtMainExecutor> executor = mainExecutor();
  std::shared_ptr<InMemoryAccessibility> ax = std::make_shared<InMemoryAccessibility>();
  std::shared_ptr<InMemoryWorkspace> workspace = std::make_shared<InMemoryWorkspace>(executor);
  AccessibilityClient client =
      makeLiveAccessibilityClient(ax, workspace, executor, executor, std::make_shared<LiveClock>());
};

}  // namespace trevio::testing
