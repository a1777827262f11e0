/*
 * Lets a gtest test run itself again in a child process of the same executable, which learns its
 * part from an environment variable. runTestAgain builds the child's environment from this
 * process's own plus the caller's, then adds the part. It starts the executable filtered to the
 * current test and turns the child's exit into an assertion result that carries its merged output.
 */
#include "tests/support/app/TestAgain.h"

#include <QCoreApplication>
#include <QProcess>

namespace trevio::testing {
namespace {

constexpr char kPartVariable[] = "TREVIO_TEST_PART";

}  // namespace

QString testPart() {
  return qEnvironmentVariable(kPartVariable);
}

QStringList thisTestArguments() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no name to filter by, so the list is empty.
  if (test == nullptr) return {};
  // A filter of the form suite.name selects only the test that is running now.
  return {QStringLiteral("--gtest_filter=%1.%2")
              .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))};
}

QProcessEnvironment asPart(const QString& part, QProcessEnvironment environment) {
  environment.insert(QString::fromLatin1(kPartVariable), part);
  return environment;
}

::testing::AssertionResult runTestAgain(const QString& part, const QProcessEnvironment& environment,
                                        std::chrono::milliseconds timeout) {
  if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) {
    return ::testing::AssertionFailure() << "no test is running";
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Values from `environment` override same-named ones from this process. The part, inserted last,
  // overrides both.
  env.insert(environment);
  QProcess process;
  process.setProcessEnvironment(asPart(part, env));
  // Standard output and standard error are merged, so a failure message carries both in the order
  // they were written.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QCoreApplication::applicationFilePath(), thisTestArguments());
  // On timeout the child is killed and waited for, so it does not outlive the call, and whatever
  // it wrote is then read.
  if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
    process.kill();
    process.waitForFinished();
    return ::testing::AssertionFailure()
           << "the part \"" << part.toStdString() << "\" did not end in time:\n"
           << process.readAll().toStdString();
  }
  // A crash counts as a failure, and so does any nonzero exit code.
  if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the part \"" << part.toStdString() << "\" failed:\n"
                                       << process.readAll().toStdString();
}

}  // namespace trevio::testing
