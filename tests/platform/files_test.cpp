#include "platform/files.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

TEST(Files, ReadMissingFileIsNothing) {
  TempDir dir;
  auto r = platform::files::read_file(dir / "absent");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

TEST(Files, WrittenFileReadsBackAndRenameReplaces) {
  TempDir dir;
  const std::vector<std::uint8_t> a{1, 2, 3}, b{9};
  ASSERT_TRUE(platform::files::write_file_flushed(dir / "x.writing", a).has_value());
  ASSERT_TRUE(platform::files::write_file_flushed(dir / "x", b).has_value());
  ASSERT_TRUE(platform::files::rename_replacing(dir / "x.writing", dir / "x").has_value());
  auto r = platform::files::read_file(dir / "x");
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ(**r, a);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.writing"));
}

TEST(Files, ReadingAFolderIsAnError) {
  TempDir dir;
  auto r = platform::files::read_file(dir.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("os error"), std::string::npos);
}

}  // namespace
