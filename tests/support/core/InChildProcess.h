#pragma once

// Work that might crash (a stack overflow, memory running out) runs in a child process, so a
// regression fails its test instead of ending the whole suite.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace trevio::testing {

// A JSON text of `levels` nested arrays around `inner`: the shape a damaged file or a hostile
// peer uses to overflow a recursive decoder.
inline std::string nestedJSON(std::size_t levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TREVIO_ADDRESS_SANITIZER 1
#endif
#endif

// For a child process: lets the address space grow by 256 MiB at most, so a read without end
// fails fast instead of taking the machine's memory; not under the address sanitizer, whose
// shadow memory cannot live under a limit.
inline void limitAddressSpaceGrowth() {
#ifndef TREVIO_ADDRESS_SANITIZER
  std::uint64_t size = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) size = std::stoull(line.substr(7)) * 1024;
  }
  const rlimit limit{size + (256u << 20), size + (256u << 20)};
  ::setrlimit(RLIMIT_AS, &limit);
#endif
}

// Runs `work` in a child process whose stack may grow to `stackBytes` at most, and expects it
// to answer true there; a crash (or false) fails this test. The child is the test executable
// started again for this test alone, so the test's own set-up runs in it too; it ends without
// unwinding, so its temporary files go into a folder that this process removes afterwards.
inline void expectInChildProcess(const std::function<bool()>& work,
                                 std::size_t stackBytes = std::size_t{1} << 20) {
  const char* inherited = std::getenv("TMPDIR");
  const std::optional<std::string> previous =
      inherited ? std::optional<std::string>(inherited) : std::nullopt;
  std::string folder = (std::filesystem::temp_directory_path() / "child-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  ::setenv("TMPDIR", folder.c_str(), 1);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit limit{};
        ::getrlimit(RLIMIT_STACK, &limit);
        limit.rlim_cur = stackBytes;
        ::setrlimit(RLIMIT_STACK, &limit);
        std::_Exit(work() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  if (previous) {
    ::setenv("TMPDIR", previous->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace trevio::testing
