/*
 * Checks which files the picture scheme hands to the page. A small tree of pictures, a link and
 * files outside is built for each test, and paths are sent through the address builder and then
 * the server, so both must agree on the escaping. Some malformed paths go to the server directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/webview_pages.hpp"
#include "tests/support/temp_dir.hpp"

namespace webview_pages_test {

namespace fs = std::filesystem;

class PictureScheme : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  fs::path folder = dir.path() / "images";
  // Shares its first letters with the picture folder, so comparing paths as bare text prefixes
  // would let its files through.
  fs::path outside = dir.path() / "images2";

  void SetUp() override {
    fs::create_directories(folder / "tenant one");
    fs::create_directories(outside);
    std::ofstream(folder / "item 1.png", std::ios::binary) << "png bytes";
    std::ofstream(folder / "tenant one" / "item 2.png", std::ios::binary) << "png bytes";
    std::ofstream(outside / "secret.png", std::ios::binary) << "not a picture of ours";
    std::ofstream(dir.path() / "till.db", std::ios::binary) << "database";
    fs::create_symlink(outside / "secret.png", folder / "link.png");
  }

  // Cuts the 17 characters of scheme and host off the address and keeps the slash after them,
  // which leaves the path that serve_picture takes.
  std::expected<app::Page, std::string> serve(const fs::path& file) const {
    const std::string address = app::picture_address(file);
    const std::string prefix = "asset://localhost";
    EXPECT_TRUE(address.starts_with(prefix + "/")) << address;
    const std::vector<fs::path> folders{folder};
    return app::serve_picture(std::string_view(address).substr(prefix.size()), folders);
  }
};

// The space in the name has to survive being escaped and decoded again.
TEST_F(PictureScheme, ServesFilesInsideThePictureFolders) {
  const auto page = serve(folder / "item 1.png");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->bytes, "png bytes");
  EXPECT_EQ(page->content_type, "image/png");
  EXPECT_TRUE(page->policy.empty());
}

// The link and the climbing paths begin inside the folder as written, so they are caught only once
// resolved. The sub-folder's file does exist inside, yet only files directly in a listed folder
// are served.
TEST_F(PictureScheme, RefusesEveryFileWhoseRealPathLiesOutside) {
  const fs::path refused[] = {
      outside / "secret.png",                        // a folder whose name begins like the picture folder's
      folder / "link.png",                           // a link inside pointing outside
      folder / ".." / "till.db",                     // a climb out of the folder
      folder / "tenant one" / ".." / ".." / "till.db",
      folder / "missing.png",
      folder,                                        // the folder itself
      folder / "tenant one" / "item 2.png",          // a sub-folder's file
  };
  for (const auto& file : refused) EXPECT_FALSE(serve(file).has_value()) << file;
  const std::vector<fs::path> folders{folder};
  // Broken or cut-off escapes, a zero byte and an escaped absolute path outside the folder must
  // each be refused, not served or thrown on.
  for (const std::string_view path : {"/", "/%zz", "/%2", "/relative.png", "/%2Fetc%2Fpasswd", "/%00"})
    EXPECT_FALSE(app::serve_picture(path, folders).has_value()) << path;
  // The same picture is served in the test above, so here the empty folder list alone refuses it.
  EXPECT_FALSE(app::serve_picture(std::string_view(app::picture_address(folder / "item 1.png"))
                                      .substr(std::string_view("asset://localhost").size()),
                                  {})
                   .has_value());
}

}  // namespace webview_pages_test
