/*
 * Checks how a picture's kind is told from its first bytes or its Content-Type, and how a folder
 * is read into a map from picture name to the file to use. The kind tests run tables through plain
 * functions. The folder tests create real files in a temporary directory, call images::scan_folder
 * and compare the whole map, so an entry too many fails as surely as one missing.
 */
#include "sync/picture_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "sync/picture_kinds.hpp"
#include "tests/support/temp_dir.hpp"

namespace picture_folder_test {

namespace {

namespace fs = std::filesystem;
using images::FileKind;
using namespace std::string_literals;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// The s suffix or an explicit length keeps zero bytes, at which a plain literal would end. WebP
// needs twelve bytes: "RIFF", four size bytes and "WEB" make eleven and give no kind. The AVIF
// literals are split after \x1c because the f of ftyp would be read as another hex digit.
TEST(PictureKinds, FirstBytesTellTheKind) {
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string_view> kind;
  } cases[] = {
      {"png signature", std::string("\x89PNG\r\n\x1a\n", 8), "png"},
      {"png signature cut short", std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
      {"jpeg start of image", "\xff\xd8\xff", "jpg"},
      {"two bytes", "\xff\xd8", std::nullopt},
      {"empty", "", std::nullopt},
      {"webp", "RIFF\x10\0\0\0WEBPVP8 "s, "webp"},
      {"riff without room for webp", "RIFF\x10\0\0\0WEB"s, std::nullopt},
      {"riff of another kind", "RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
      {"gif 87a", "GIF87a", "gif"},
      {"gif 89a", "GIF89a\x01\0"s, "gif"},
      {"gif of an unknown version", "GIF88a", std::nullopt},
      {"five bytes of a gif", "GIF89", std::nullopt},
      {"avif", "\0\0\0\x1c" "ftypavif"s, "avif"},
      {"avif sequence", "\0\0\0\x1c" "ftypavis"s, "avif"},
      {"other brand", "\0\0\0\x1c" "ftypavix"s, std::nullopt},
      {"heic", "\0\0\0\x1c" "ftypheic"s, std::nullopt},
      {"avif cut short", "\0\0\0\x1c" "ftypavi"s, std::nullopt},
      {"text", "<html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(images::sniff_kind(bytes_of(c.bytes)), c.kind) << c.name;
}

// The text before the semicolon is trimmed and compared whole, so " image/webp ;q=1" matches while
// "image/jpeg2" and "; image/png" do not.
TEST(PictureKinds, ContentTypeIsMatchedWithoutParametersOrCase) {
  const struct {
    const char* value;
    std::optional<std::string_view> kind;
  } cases[] = {
      {"image/png", "png"},
      {"IMAGE/JPEG; name=a", "jpg"},
      {"image/jpg", "jpg"},
      {" image/webp ;q=1", "webp"},
      {"image/gif", "gif"},
      {"Image/Avif", "avif"},
      {"", std::nullopt},
      {"image/svg+xml", std::nullopt},
      {"image/jpeg2", std::nullopt},
      {"image/png2; x", std::nullopt},
      {"; image/png", std::nullopt},
      {"text/html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(images::kind_from_content_type(c.value), c.kind) << c.value;
}

// For "a" the tile-640 file wins, and the older tile and full copies are listed beside it in name
// order. The directory g.jpg and the symbolic link h.png are left out although their names fit.
TEST(PictureFolderListing, PrefersTheSmallTileAndLeavesOutOtherNames) {
  testing_support::TempDir dir;
  for (const char* name : {"a.tile-640.jpg", "a.jpg", "a.tile.png", "a.png", "b.tile.webp", "c.avif", "d.gif",
                           "a.TILE-640.jpg", "a.x.jpg", "a.b.c.jpg", "a.jpeg", "a.jpg.part", "e.JPG", "f"})
    touch(dir / name);
  fs::create_directory(dir / "g.jpg");
  fs::create_symlink(dir / "c.avif", dir / "h.png");

  auto listing = images::scan_folder(dir.path());
  ASSERT_TRUE(listing.has_value()) << listing.error().message();
  const std::map<std::string, images::KeptFile> expected = {
      {"a", {dir / "a.tile-640.jpg", FileKind::Tile640, {dir / "a.jpg", dir / "a.png", dir / "a.tile.png"}}},
      {"b", {dir / "b.tile.webp", FileKind::Tile, {}}},
      {"c", {dir / "c.avif", FileKind::Full, {}}},
      {"d", {dir / "d.gif", FileKind::Full, {}}},
  };
  EXPECT_EQ(*listing, expected);
}

// A folder that does not exist counts as one without pictures and is no error.
TEST(PictureFolderListing, MissingFolderListsEmptyAndUnreadableOneFails) {
  testing_support::TempDir dir;
  auto missing = images::scan_folder(dir / "images");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());

  // A file where the folder should be cannot be listed, whoever runs the test.
  touch(dir / "images");
  auto unreadable = images::scan_folder(dir / "images");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().is<images::image_error::Save>());
  EXPECT_TRUE(unreadable.error().message().starts_with("the picture could not be saved: "));
}

}  // namespace

}  // namespace picture_folder_test
