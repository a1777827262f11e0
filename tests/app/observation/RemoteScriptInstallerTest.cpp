/*
 * Tests the remote script installer: parsing a script's version from its text, telling permission
 * errors apart from other failures, and copying the shipped script folder into the user library
 * with a version marker, where the marker decides whether a copy is needed. The fixture writes a
 * shipped folder with version 4 before each test. The live client is built on the same folders, an
 * in-memory workspace and the main executor, so client and installer see the same disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/observation/RemoteScriptInstaller.h"
#include "tests/app/observation/ObservationTesting.h"
#include "tests/support/app/LockedFolder.h"

namespace trevio {
namespace {

using namespace trevio::testing;
namespace fs = std::filesystem;

// Truncates and makes the parent folders, so it can replace a file anywhere in the tree.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A missing file reads as an empty string.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const InstallOutcome success{InstallOutcome::Success{}};

TEST(ParseScriptVersionTest, TheFirstValidAssignmentLineGivesItsDigits) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  // Traced: a commented line is skipped, quotes, a sign or a leading letter before the digits are
  // passed over, 3.5 gives 3, a line without '=' is skipped, and a number too large for 64 bits
  // gives nothing.
  const std::vector<Case> cases{
      {"import os\n# SCRIPT_VERSION = 1\nSCRIPT_VERSION = 7\n", 7},
      {"SCRIPT_VERSION=7", 7},
      {"\t  SCRIPT_VERSION = '7'  # shipped\n", 7},
      {"SCRIPT_VERSION = v7", 7},
      {"SCRIPT_VERSION_MAJOR = 2\nSCRIPT_VERSION = 5\n", 5},
      {"SCRIPT_VERSION = none\nSCRIPT_VERSION = 6\n", 6},
      {"SCRIPT_VERSION = -4", 4},
      {"SCRIPT_VERSION = 3.5", 3},
      {"SCRIPT_VERSION 7\nSCRIPT_VERSION = 99999999999999999999\n", std::nullopt},
      {"SCRIPT_VERSION = 8\r\n", 8},
      {"VERSION = 7", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseScriptVersion(c.text), c.expected) << c.text;
  }
}

TEST(IsPermissionDeniedTest, RecognisesTheSystemRefusingTheWrite) {
  const auto posix = [](int code) { return std::system_error(code, std::generic_category()); };
  // Wraps the error inside a runtime_error with throw_with_nested, so the check must look at the
  // nested cause.
  const auto nestedIn = [](const std::system_error& inner) -> std::exception_ptr {
    try {
      throw inner;
    } catch (...) {
      try {
        std::throw_with_nested(std::runtime_error("copy failed"));
      } catch (...) {
        return std::current_exception();
      }
    }
  };
  // Rethrows to get the exception as std::exception for isPermissionDenied.
  auto check = [](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return isPermissionDenied(e);
    }
  };
  EXPECT_TRUE(isPermissionDenied(posix(EPERM)));
  EXPECT_TRUE(isPermissionDenied(posix(EACCES)));
  EXPECT_TRUE(isPermissionDenied(
      fs::filesystem_error("copy", "/a", std::error_code(EACCES, std::system_category()))));
  EXPECT_TRUE(check(nestedIn(posix(EACCES))));
  EXPECT_FALSE(isPermissionDenied(posix(ENOSPC)));
  // The message text alone does not count; only the error code does.
  EXPECT_FALSE(isPermissionDenied(std::runtime_error("permission denied")));
  EXPECT_FALSE(check(nestedIn(posix(EROFS))));
}

// A shipped script folder and a User Library in a temporary folder.
class RemoteScriptInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(shipped + "/trevio_surface.py", "import os\n\nSCRIPT_VERSION = 4\n");
    write(shipped + "/__init__.py", "from .trevio_surface import *\n");
    // A nested file checks that install copies subfolders too.
    write(shipped + "/lib/helper.py", "x = 1\n");
  }

  // Made anew on each call so it reads the disk as it is now.
  std::optional<RemoteScriptInstaller> installer() const {
    return RemoteScriptInstaller::make(folders);
  }
  std::string target() const { return folders.userLibrary + "/Remote Scripts/TREVIO"; }
  // stale.py shows afterwards whether install replaced the folder or left it.
  void installMarker(const std::string& text) {
    write(target() + "/stale.py", "old\n");
    write(target() + "/.trevio-version", text);
  }
  InstallOutcome install() { return runToEnd(client.install(), executor); }

  TempFolder folder;
  std::string shipped = folder / "resources/TREVIO";
  SystemFolders folders{.applications = folder / "Applications",
                        .userLibrary = folder / "Music/Ableton/User Library",
                        .resources = folder / "resources"};
  std::shared_ptr<QtMainExecutor> executor = mainExecutor();
  std::shared_ptr<InMemoryWorkspace> workspace = std::make_shared<InMemoryWorkspace>(executor);
  RemoteScriptInstallerClient client =
      makeLiveRemoteScriptInstallerClient(folders, workspace, executor);
};

TEST_F(RemoteScriptInstallerTest, TheMarkerHoldsAPlainInteger) {
  struct Case {
    std::string marker;
    std::optional<std::int64_t> expected;
  };
  // Whitespace around the number and one sign are accepted; trailing letters, inner spaces or two
  // signs give nothing.
  const std::vector<Case> cases{{"12", 12},
                                {" 12\n", 12},
                                {"+12", 12},
                                {"-3", -3},
                                {"12a", std::nullopt},
                                {"", std::nullopt},
                                {"+-1", std::nullopt},
                                {"1 2", std::nullopt}};
  EXPECT_EQ(installer()->installedVersion(), std::nullopt);
  for (const auto& c : cases) {
    installMarker(c.marker);
    EXPECT_EQ(installer()->installedVersion(), c.expected) << c.marker;
    EXPECT_EQ(client.installedVersion(), c.expected) << c.marker;
  }
}

TEST_F(RemoteScriptInstallerTest, OnlyAnOlderOrUnreadableInstalledCopyNeedsAResync) {
  // With no installed folder there is nothing to resync; a folder without a marker needs one.
  EXPECT_FALSE(installer()->needsResync(4));
  fs::create_directories(target());
  EXPECT_TRUE(installer()->needsResync(4));
  // Only a marker older than the bundled 4 asks for a resync; a newer one does not.
  const std::vector<std::pair<std::string, bool>> cases{{"3", true}, {"4", false}, {"5", false}};
  for (const auto& [marker, expected] : cases) {
    installMarker(marker);
    EXPECT_EQ(installer()->needsResync(4), expected) << marker;
    EXPECT_EQ(client.needsResync(), expected) << marker;
  }
}

TEST_F(RemoteScriptInstallerTest, InstallCopiesTheShippedFolderAndRecordsItsVersion) {
  EXPECT_EQ(client.bundledVersion(), 4);
  EXPECT_EQ(install(), success);
  EXPECT_EQ(read(target() + "/trevio_surface.py"), read(shipped + "/trevio_surface.py"));
  EXPECT_EQ(read(target() + "/lib/helper.py"), "x = 1\n");
  // The marker holds only the digits, with no newline.
  EXPECT_EQ(read(target() + "/.trevio-version"), "4");
  EXPECT_EQ(client.installedVersion(), 4);
}

TEST_F(RemoteScriptInstallerTest, InstallReplacesEveryCopyButTheShippedVersion) {
  struct Case {
    std::string marker;
    bool copies;
  };
  // Install copies unless the marker equals the shipped version, so a newer 5 is still replaced,
  // although needsResync does not ask for it.
  for (const auto& c : std::vector<Case>{{"4", false}, {"5", true}, {"3", true}, {"junk", true}}) {
    SCOPED_TRACE(c.marker);
    installMarker(c.marker);
    EXPECT_EQ(install(), success);
    EXPECT_EQ(fs::exists(target() + "/stale.py"), !c.copies);
    EXPECT_EQ(fs::exists(target() + "/trevio_surface.py"), c.copies);
    EXPECT_EQ(read(target() + "/.trevio-version"), c.copies ? "4" : c.marker);
    fs::remove_all(target());
  }

  // A plain file in place of the target folder is replaced by the folder.
  write(target(), "a plain file in the way");
  EXPECT_EQ(install(), success);
  EXPECT_TRUE(fs::is_directory(target()));
}

TEST_F(RemoteScriptInstallerTest, AShippedScriptWithoutVersionInstallsAsVersionZero) {
  write(shipped + "/trevio_surface.py", "print('no version')\n");
  EXPECT_EQ(client.bundledVersion(), 0);
  EXPECT_EQ(install(), success);
  EXPECT_EQ(read(target() + "/.trevio-version"), "0");
}

TEST_F(RemoteScriptInstallerTest, AnApplicationWithoutItsScriptCannotInstall) {
  // Without the shipped folder the bundled version is 0, the installed folder is ignored, no
  // resync is asked for and install fails.
  fs::remove_all(shipped);
  EXPECT_EQ(client.bundledVersion(), 0);
  fs::create_directories(target());
  EXPECT_EQ(client.installedVersion(), std::nullopt);
  EXPECT_FALSE(client.needsResync());
  EXPECT_EQ(install(), (InstallOutcome{InstallOutcome::Failed{bundledScriptMissingMessage}}));
}

TEST_F(RemoteScriptInstallerTest, AFailedCopyTellsWhy) {
  // A plain file where the Remote Scripts folder should be makes the copy fail with that error's
  // own message.
  write(folders.userLibrary + "/Remote Scripts", "not a folder");
  EXPECT_EQ(install(), (InstallOutcome{InstallOutcome::Failed{
                           std::make_error_code(std::errc::not_a_directory).message()}}));
}

TEST_F(RemoteScriptInstallerTest, ARefusedWriteIsReportedAsBlocked) {
  LockedFolder scripts(folders.userLibrary + "/Remote Scripts");
  // Skipped where the file system does not refuse writes into the locked folder.
  if (!scripts.locked()) GTEST_SKIP() << "this file system cannot lock a folder";
  EXPECT_EQ(install(), InstallOutcome{InstallOutcome::Blocked{}});
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(RemoteScriptInstallerTest, AppManagementSettingsOpenLaterOnTheMainThread) {
  client.openAppManagementSettings();
  // Nothing opens during the call itself; it opens only once the event loop runs.
  EXPECT_TRUE(workspace->opened().empty());
  ASSERT_TRUE(runEventLoopUntil([&] { return !workspace->opened().empty(); }));
  EXPECT_EQ(workspace->opened(),
            (std::vector<InMemoryWorkspace::Opened>{{appManagementSettingsURL, true}}));
}

// Checks the real resources folder of the source tree, not a temporary copy.
TEST(ShippedRemoteScriptTest, TheApplicationShipsAVersionedScriptFolder) {
  const SystemFolders shipped{.resources = TREVIO_SOURCE_DIR "/resources"};
  const auto installer = RemoteScriptInstaller::make(shipped);
  ASSERT_TRUE(installer);
  EXPECT_GE(readBundledScriptVersion(shipped), 1);
  for (const char* file : {"__init__.py", "trevio_surface.py", "trevio_bridge.py"}) {
    EXPECT_TRUE(fs::exists(installer->bundledScriptDir + "/" + file)) << file;
  }
}

}  // namespace
}  // namespace trevio
