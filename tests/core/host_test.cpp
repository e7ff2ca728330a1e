#include "core/host.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace {

TEST(FreeDiskBytes, MeasuresAFolderOrItsNearestExistingParent) {
  testing_support::TempDir dir;
  const auto here = host::free_disk_bytes(dir.path());
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(*here, 0u);
  EXPECT_TRUE(host::free_disk_bytes(dir / "not/yet/made").has_value());
}

TEST(FreeDiskBytes, EmptyPathIsUnknown) { EXPECT_FALSE(host::free_disk_bytes({}).has_value()); }

}  // namespace
