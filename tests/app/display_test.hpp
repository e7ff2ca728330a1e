#pragma once
// The tests that open a real web view: each runs itself again under xvfb-run (see virtual_display.hpp).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/app/virtual_display.hpp"

namespace display_test {

enum class Display { Here, RanElsewhere, NoXvfb };

// Outside the virtual display: runs the current test again on one, with the toolkit's own leaks and type-check
// misses suppressed; answers RanElsewhere (a failed run is reported) or NoXvfb. On it (`child_flag` set):
// answers Here. `asan_options` are added to the address sanitizer's options there.
inline Display on_virtual_display(const char* child_flag, std::string_view asan_options = {}) {
  if (std::getenv(child_flag)) return Display::Here;
  const auto xvfb = find_program("xvfb-run");
  if (!xvfb) return Display::NoXvfb;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string folder(VORLEK_APP_TEST_DIR);
  const std::string asan = asan_options.empty() ? std::string() : sanitizer_options("ASAN_OPTIONS", asan_options);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string env =
      "-u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + std::string(child_flag) + "=1 " +
      "LSAN_OPTIONS=" + shell_quoted("suppressions=" + folder + "/lsan.supp:print_suppressions=0") + " " +
      "UBSAN_OPTIONS=" + shell_quoted(sanitizer_options("UBSAN_OPTIONS", "suppressions=" + folder + "/ubsan.supp")) +
      (asan.empty() ? std::string() : " ASAN_OPTIONS=" + shell_quoted(asan));
  const std::string command = virtual_display_command(
      *xvfb, env,
      shell_quoted(self) + " --gtest_filter=" + shell_quoted(std::string(test->test_suite_name()) + "." + test->name()));
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return Display::RanElsewhere;
}

}  // namespace display_test
