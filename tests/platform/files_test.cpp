#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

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

TEST(Files, RenameWithoutReplacingRefusesATakenName) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    bool target_file;
    bool target_dangling_link;
  } cases[] = {{"free", false, false}, {"a file", true, false}, {"a dangling link", false, true}};
  const std::vector<std::uint8_t> moved{1, 2, 3}, there{9};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(platform::files::write_file_flushed(dir / "copy", moved).has_value());
    if (c.target_file) {
      ASSERT_TRUE(platform::files::write_file_flushed(dir / "backup", there).has_value());
    }
    if (c.target_dangling_link) fs::create_symlink(dir / "nowhere", dir / "backup");
    const bool taken = c.target_file || c.target_dangling_link;
    auto r = platform::files::rename_no_replace(dir / "copy", dir / "backup");
    EXPECT_EQ(r.has_value(), !taken);
    if (taken) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, std::errc::file_exists);
      EXPECT_EQ(platform::files::read_file(dir / "copy").value(), std::optional(moved));
    } else {
      EXPECT_FALSE(fs::exists(dir / "copy"));
    }
    if (c.target_dangling_link) {
      EXPECT_TRUE(fs::is_symlink(dir / "backup"));
    } else {
      EXPECT_EQ(platform::files::read_file(dir / "backup").value(), std::optional(taken ? there : moved));
    }
  }
}

TEST(Files, ReadingAFolderIsAnError) {
  TempDir dir;
  auto r = platform::files::read_file(dir.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("os error"), std::string::npos);
}

TEST(Files, OverwriteInPlaceOnlyWhenTheFileHasTheSameSize) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> before;
    bool written;
  };
  const std::vector<std::uint8_t> bytes{7, 8, 9};
  const Case cases[] = {
      {"same size", std::vector<std::uint8_t>{1, 2, 3}, true},
      {"shorter", std::vector<std::uint8_t>{1, 2}, false},
      {"longer", std::vector<std::uint8_t>{1, 2, 3, 4}, false},
      {"missing", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.before) { ASSERT_TRUE(platform::files::write_file_flushed(dir / "x", *c.before).has_value()); }
    auto r = platform::files::overwrite_flushed(dir / "x", bytes);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.written);
    auto after = platform::files::read_file(dir / "x");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, c.written ? std::optional(bytes) : c.before);
  }
  TempDir dir;
  EXPECT_FALSE(platform::files::overwrite_flushed(dir.path(), bytes).has_value());
}

// A file of /proc says it holds 0 bytes and reads as more: a source whose size is not what it was when the copy
// began, which is the source's doing and must not read as a failing disk (EIO).
TEST(Files, ACopyIsWholeOrSaysWhyNot) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::vector<std::uint8_t> bytes(200'000, 0x5a);
  ASSERT_TRUE(platform::files::write_file_flushed(dir / "source", bytes).has_value());
  const struct {
    const char* name;
    fs::path from;
    std::optional<std::error_condition> error;
  } cases[] = {
      {"a file", dir / "source", std::nullopt},
      {"a file that changes size", "/proc/self/status", platform::files::source_changed().default_error_condition()},
      {"a folder", dir.path(), std::make_error_condition(std::errc::invalid_argument)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto copied = platform::files::copy_file_flushed(c.from, dir / "copy");
    EXPECT_EQ(copied.has_value(), !c.error);
    if (c.error) {
      ASSERT_FALSE(copied.has_value());
      EXPECT_EQ(copied.error().code, *c.error) << copied.error().message();
      EXPECT_NE(copied.error().code, std::errc::io_error);
    } else {
      EXPECT_EQ(platform::files::read_file(dir / "copy").value(), std::optional(bytes));
    }
  }
  EXPECT_EQ(platform::files::source_changed().message(), "the file changed while it was copied");
}

}  // namespace
