#pragma once

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>

namespace trevio::testing {

// What outlives a process is tested across two: the running test starts itself again in a new
// process, which plays an earlier part of the story (a first run of the application, say) and
// ends the way the application ends, and this process goes on with the rest.

// The part this process plays: empty in the process the test runner started.
QString testPart();

// What starts the current test again as `part`, for a test that talks with that process while
// it runs: the arguments, and `environment` with the part added.
QStringList thisTestArguments();
QProcessEnvironment asPart(const QString& part, QProcessEnvironment environment);

// Runs the current test again in a new process whose testPart() is `part`, with `environment`
// added to this process's own, and waits for it to end. Success when that test passed there;
// otherwise the message carries the process's output.
::testing::AssertionResult runTestAgain(
    const QString& part, const QProcessEnvironment& environment = {},
    std::chrono::milliseconds timeout = std::chrono::minutes(3));

}  // namespace trevio::testing
