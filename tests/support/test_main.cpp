// The main of every test program. A run in which every test skipped (a test that needs root run without it, a
// tool missing) exits with VORLEK_SKIPPED_RUN, which CTest reports as skipped instead of passed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (failed == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
    return VORLEK_SKIPPED_RUN;
  return failed;
}
