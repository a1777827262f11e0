#pragma once

namespace trevio::testing {

// What every test executable sets up before running its tests: dependencies resolve to their
// test values and a runtime issue fails the running test at the place it names.
void installTestContext();

}  // namespace trevio::testing
